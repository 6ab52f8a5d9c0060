#include "model/time_event.h"

#include <gtest/gtest.h>

namespace orvane::model {
namespace {

TimeEventSchedule schedule_of(std::vector<TimeEvent> events) {
  auto schedule = TimeEventSchedule::from_events(std::move(events));
  EXPECT_TRUE(schedule.has_value());
  return schedule.value_or(TimeEventSchedule{});
}

TEST(TimeEventSchedule, FramesBetweenEvents) {
  struct Case {
    const char* name;
    std::vector<TimeEvent> events;
    std::uint32_t expected;
  };
  const Case kCases[] = {
      {"span", {{"voice_start", 30}, {"voice_end", 90}}, 60},
      {"same frame", {{"voice_start", 30}, {"voice_end", 30}}, 0},
      {"given out of frame order", {{"voice_end", 90}, {"voice_start", 0}}, 90},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const TimeEventSchedule schedule = schedule_of(c.events);
    EXPECT_EQ(schedule.frames_between("voice_start", "voice_end"), c.expected);
    EXPECT_EQ(schedule.events(), c.events);
  }
}

TEST(TimeEventSchedule, LookupFailures) {
  struct Case {
    const char* name;
    std::vector<TimeEvent> events;
    const char* first;
    const char* second;
    const char* message;
  };
  const Case kCases[] = {
      {"empty schedule",
       {},
       "voice_start",
       "voice_end",
       "time event 'voice_start' is missing from this schedule"},
      {"first missing wins",
       {{"voice_end", 90}},
       "voice_start",
       "voice_end",
       "time event 'voice_start' is missing from this schedule"},
      {"second missing",
       {{"voice_start", 90}},
       "voice_start",
       "voice_end",
       "time event 'voice_end' is missing from this schedule"},
      {"case-sensitive",
       {{"Voice_Start", 1}, {"voice_end", 2}},
       "voice_start",
       "voice_end",
       "time event 'voice_start' is missing from this schedule"},
      {"out of order",
       {{"voice_start", 90}, {"voice_end", 30}},
       "voice_start",
       "voice_end",
       "time event 'voice_end' at frame 30 precedes 'voice_start' at frame 90"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const TimeEventSchedule schedule = schedule_of(c.events);
    const auto result = schedule.frames_between(c.first, c.second);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(message(result.error()), c.message);
  }
}

TEST(TimeEventSchedule, FrameOf) {
  const TimeEventSchedule schedule = schedule_of({{"a", 5}, {"b", 0}});
  EXPECT_EQ(schedule.frame_of("a"), 5u);
  EXPECT_EQ(schedule.frame_of("b"), 0u);
  const auto missing = schedule.frame_of("");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), TimeEventError::missing(""));
  EXPECT_EQ(message(missing.error()), "time event '' is missing from this schedule");
}

TEST(TimeEventSchedule, RefusesEmptyAndRepeatedIds) {
  const auto empty = TimeEventSchedule::from_events({{"a", 1}, {"", 2}});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(message(empty.error()), "time event name cannot be empty");

  const auto repeated = TimeEventSchedule::from_events({{"a", 1}, {"b", 2}, {"a", 3}});
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(message(repeated.error()), "time event 'a' is duplicated");
}

TEST(TimeEventSchedule, EmptyScheduleIsEmpty) {
  EXPECT_TRUE(TimeEventSchedule{}.empty());
  EXPECT_EQ(schedule_of({}), TimeEventSchedule{});
}

}  // namespace
}  // namespace orvane::model

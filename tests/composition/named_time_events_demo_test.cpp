/*
 * Checks a progress bar whose fill is driven by two named events, voice_start and voice_end,
 * instead of by the length of the composition. Each test builds a schedule, hands it to the
 * renderer and reads the track and the fill, or the error. Bad event sets pass schedule building
 * and are reported by the frame render.
 */
#include <gtest/gtest.h>

#include "composition/builtin_designs.h"
#include "render_design.h"

namespace orvane::composition {
namespace {

using model::Rect;

model::TimeEventSchedule schedule(std::vector<model::TimeEvent> events) {
  auto built = model::TimeEventSchedule::from_events(std::move(events));
  // EXPECT is used because ASSERT needs a void function; on failure an empty schedule is returned
  // so the test can go on.
  EXPECT_TRUE(built.has_value());
  return built.value_or(model::TimeEventSchedule{});
}

TEST(NamedTimeEventsDemo, FillsBetweenTheEvents) {
  const model::VideoConfig config{30.0, 1920, 1080, 10};
  struct Case {
    std::uint32_t voice_start, voice_end, frame;
    float fill;
  };
  // The fill is the elapsed share of the span times 1536: frame 60 of 30-90 gives 30 / 60, so 768.
  // Frame 500 stays at full width although the config has 10 frames. With both events on frame 30
  // there is no span to divide by: the bar is empty up to frame 30 and full from 31.
  const Case kCases[] = {
      {30, 90, 0, 0.0f},      {30, 90, 30, 0.0f}, {30, 90, 60, 768.0f},  {30, 90, 90, 1536.0f},
      {30, 90, 500, 1536.0f}, {30, 30, 30, 0.0f}, {30, 30, 31, 1536.0f}, {30, 30, 0, 0.0f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.voice_start) + "-" + std::to_string(c.voice_end) + " @" +
                 std::to_string(c.frame));
    const model::NodeList nodes =
        render_design(kNamedTimeEventsDemo, c.frame, config, {},
                      schedule({{"voice_start", c.voice_start}, {"voice_end", c.voice_end}}));
    ASSERT_EQ(nodes.size(), 2u);
    const auto& track = std::get<Rect>(nodes[0]);
    EXPECT_FLOAT_EQ(track.x, 192.0f);
    EXPECT_FLOAT_EQ(track.y, 496.8f);
    EXPECT_FLOAT_EQ(track.width, 1536.0f);
    EXPECT_FLOAT_EQ(track.height, 86.4f);
    EXPECT_FLOAT_EQ(track.corner_radius, 43.2f);
    EXPECT_EQ(track.fill, rgb(0x1E293B));
    const auto& fill = std::get<Rect>(nodes[1]);
    EXPECT_FLOAT_EQ(fill.width, c.fill);
    EXPECT_EQ(fill.fill, rgb(0xF9733E));
  }
}

TEST(NamedTimeEventsDemo, BarIsAtLeastTwelveHigh) {
  const model::NodeList nodes =
      render_design(kNamedTimeEventsDemo, 0, model::VideoConfig{30.0, 200, 100, 10}, {},
                    schedule({{"voice_start", 0}, {"voice_end", 1}}));
  ASSERT_EQ(nodes.size(), 2u);
  // The 8% of the height that gives 86.4 at 1080 would be 8 here, so the minimum of 12 applies,
  // and y = (100 - 12) / 2 keeps the bar centred.
  EXPECT_EQ(std::get<Rect>(nodes[0]).height, 12.0f);
  EXPECT_EQ(std::get<Rect>(nodes[0]).y, 44.0f);
}

TEST(NamedTimeEventsDemo, FailsWithoutUsableEvents) {
  struct Case {
    const char* name;
    std::vector<model::TimeEvent> events;
    const char* message;
  };
  // An empty schedule names voice_start, so the start is looked up before the end. Frame 4 lies
  // before both misordered events, so the order is checked even when neither has been reached.
  const Case kCases[] = {
      {"empty",
       {},
       "Failed to render frame 4: time event 'voice_start' is missing from this schedule"},
      {"only end",
       {{"voice_end", 90}},
       "Failed to render frame 4: time event 'voice_start' is missing from this schedule"},
      {"only start",
       {{"voice_start", 90}},
       "Failed to render frame 4: time event 'voice_end' is missing from this schedule"},
      {"misordered",
       {{"voice_end", 10}, {"voice_start", 20}},
       "Failed to render frame 4: time event 'voice_end' at frame 10 precedes 'voice_start' at "
       "frame 20"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto nodes = try_render_design(
        kNamedTimeEventsDemo, 4, model::VideoConfig{30.0, 1920, 1080, 10}, {}, schedule(c.events));
    ASSERT_FALSE(nodes.has_value());
    EXPECT_EQ(nodes.error().kind, CompositionError::Kind::Render);
    EXPECT_EQ(nodes.error().frame, 4u);
    EXPECT_EQ(message(nodes.error()), c.message);
  }
}

}  // namespace
}  // namespace orvane::composition

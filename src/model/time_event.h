// Named time events: frame markers (for example where a voice-over starts and
// ends) that a render hands to its composition, so that the composition asks
// for "voice_start" instead of knowing a frame number. A schedule is made once
// per render, copied into the frame renderer and only read afterwards; lookups
// may run on several threads at once.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::model {

struct TimeEvent {
  std::string id{};
  std::uint32_t frame = 0;  // absolute composition frame

  friend bool operator==(const TimeEvent&, const TimeEvent&) = default;
};

struct TimeEventError {
  enum class Kind : std::uint8_t { EmptyName, Duplicate, Missing, OutOfOrder };

  Kind kind = Kind::Missing;
  // Duplicate and Missing: the event id. OutOfOrder: the event required to come
  // first (`first`) and the one found before it (`second`) with their frames.
  std::string first{};
  std::string second{};
  std::uint32_t first_frame = 0;
  std::uint32_t second_frame = 0;

  static TimeEventError empty_name() { return {Kind::EmptyName}; }
  static TimeEventError duplicate(std::string id) { return {Kind::Duplicate, std::move(id)}; }
  static TimeEventError missing(std::string id) { return {Kind::Missing, std::move(id)}; }
  static TimeEventError out_of_order(std::string first, std::string second,
                                     std::uint32_t first_frame, std::uint32_t second_frame) {
    return {Kind::OutOfOrder, std::move(first), std::move(second), first_frame, second_frame};
  }

  friend bool operator==(const TimeEventError&, const TimeEventError&) = default;
};

// The display text: "time event name cannot be empty", "time event '{}' is
// duplicated", "time event '{}' is missing from this schedule", "time event
// '{second}' at frame {second_frame} precedes '{first}' at frame {first_frame}".
[[nodiscard]] std::string message(const TimeEventError& error);

class TimeEventSchedule {
 public:
  // The empty schedule.
  TimeEventSchedule() = default;

  // A schedule of the given events, kept in the given order (not required to
  // be in frame order). Fails on the first event, in list order, whose id is
  // empty (EmptyName) or already seen (Duplicate).
  [[nodiscard]] static std::expected<TimeEventSchedule, TimeEventError> from_events(
      std::vector<TimeEvent> events);

  // The events in the order they were given.
  [[nodiscard]] const std::vector<TimeEvent>& events() const { return events_; }
  [[nodiscard]] bool empty() const { return events_.empty(); }

  // The frame of the event with exactly this id (bytewise, case-sensitive), or
  // Missing.
  [[nodiscard]] std::expected<std::uint32_t, TimeEventError> frame_of(std::string_view id) const;

  // frame(second) - frame(first), which may be 0. Missing for `first`, then for
  // `second`; OutOfOrder when `second` lies before `first`.
  [[nodiscard]] std::expected<std::uint32_t, TimeEventError> frames_between(
      std::string_view first, std::string_view second) const;

  friend bool operator==(const TimeEventSchedule&, const TimeEventSchedule&) = default;

 private:
  std::vector<TimeEvent> events_;
  std::map<std::string, std::uint32_t, std::less<>> index_;  // id -> frame, bytewise order
};

}  // namespace orvane::model

#include "model/time_event.h"


#include <utility>

namespace orvane::model {

std::string message(const TimeEventError& error) {
  using Kind = TimeEventError::Kind;
  switch (error.kind) {
    case Kind::EmptyName: return "time event name cannot be empty";
    case Kind::Duplicate: return "time event '" + error.first + "' is duplicated";
    case Kind::Missing: return "time event '" + error.first + "' is missing from this schedule";
    case Kind::OutOfOrder:
      // Reads as what was found: the event required to come later precedes
      // the one required to come first.
      return "time event '" + error.second + "' at frame " + std::to_string(error.second_frame) +
             " precedes '" + error.first + "' at frame " + std::to_string(error.first_frame);
  }
  std::unreachable();
}

std::expected<TimeEventSchedule, TimeEventError> TimeEventSchedule::from_events(
    std::vector<TimeEvent> events) {
  TimeEventSchedule schedule;
  for (const TimeEvent& event : events) {
    if (event.id.empty()) return std::unexpected(TimeEventError::empty_name());
    if (!schedule.index_.emplace(event.id, event.frame).second) {
      return std::unexpected(TimeEventError::duplicate(event.id));
    }
  }
  schedule.events_ = std::move(events);
  return schedule;
}

std::expected<std::uint32_t, TimeEventError> TimeEventSchedule::frame_of(
    std::string_view id) const {
  const auto it = index_.find(id);
  if (it == index_.end()) return std::unexpected(TimeEventError::missing(std::string(id)));
  return it->second;
}

std::expected<std::uint32_t, TimeEventError> TimeEventSchedule::frames_between(
    std::string_view first, std::string_view second) const {
  const auto first_frame = frame_of(first);
  if (!first_frame) return std::unexpected(first_frame.error());
  const auto second_frame = frame_of(second);
  if (!second_frame) return std::unexpected(second_frame.error());
  if (*second_frame < *first_frame) {
    return std::unexpected(TimeEventError::out_of_order(std::string(first), std::string(second),
                                                        *first_frame, *second_frame));
  }
  return *second_frame - *first_frame;
}

}  // namespace orvane::model

// Frame 0's nodes, produced once by the render driver (it needs them for the
// audio tracks before it picks the backend) and taken out by whichever writer
// draws frame 0, so the frame renderer is not asked for frame 0 twice.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "model/scene_node.h"

namespace orvane::render {

class FirstFrameSlot {
 public:
  explicit FirstFrameSlot(std::optional<model::NodeList> nodes = std::nullopt)
      : nodes_(std::move(nodes)) {}

  // The nodes, leaving the slot empty; nullopt when already taken or never set.
  std::optional<model::NodeList> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(nodes_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<model::NodeList> nodes_;
};

using SharedFirstFrameSlot = std::shared_ptr<FirstFrameSlot>;

}  // namespace orvane::render

// A damped spring that eases a value from `from` towards `to`.
//
// spring_value gives the spring's position at a frame. Stretching the motion to
// a duration, or playing it backwards, needs the spring's natural duration,
// which measure_spring finds by simulation and remembers in a per-thread
// SpringCache, so the frame jobs of a render share no lock. Everything else is
// a pure function of its arguments.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string_view>

namespace orvane::animation {

// The physics.
struct SpringConfig {
  double damping = 10.0;
  double mass = 1.0;
  double stiffness = 100.0;
  bool overshoot_clamping = false;
};

// The timing.
struct SpringOptions {
  std::optional<double> duration;  // [in frames]; none: the natural length
  double from = 0.0;
  double to = 1.0;
  double threshold = 0.005;  // settling tolerance on the 0..1 progress
  double delay = 0.0;        // [in frames]
  bool reverse = false;
};

// Numbered in the order in which spring_value checks them.
enum class SpringError {
  BadFps = 0,
  BadPhysics = 1,
  BadFrame = 2,
  BadEndpoints = 3,
  BadDelay = 4,
  BadDuration = 5,
  BadThreshold = 6,
  TooManyFrames = 7,
  NonFinite = 8,
};

std::string_view message(SpringError error);

// The value at `frame` of a spring released at rest at `from`.
[[nodiscard]] std::expected<double, SpringError> spring_value(const SpringConfig& config,
                                                              const SpringOptions& options,
                                                              double frame, double fps);

// The closed-form progress 0 -> 1 (overshooting when underdamped) at time `t`
// in frames, with every frame step capped at 64 ms. Fails with TooManyFrames
// beyond 100000 frames and NonFinite for a non-finite result.
[[nodiscard]] std::expected<double, SpringError> spring_progress(const SpringConfig& config,
                                                                 double t, double fps);

// The natural duration in whole frames: the first frame from which the
// simulated progress stays within `threshold` of 1 for 20 further frames.
// Called with validated arguments and 0 < threshold < 1; answers from, and
// fills, this thread's cache.
[[nodiscard]] std::expected<double, SpringError> measure_spring(const SpringConfig& config,
                                                                double fps, double threshold);

// Outcomes of measure_spring by their inputs, most recent first, at most 64.
// Keys compare bit for bit. A hit does not reorder entries, so the cache
// forgets in insertion order.
class SpringCache {
 public:
  static constexpr std::size_t kCapacity = 64;

  struct Key {
    double fps;
    double damping;
    double mass;
    double stiffness;
    double threshold;
  };
  using Outcome = std::expected<double, SpringError>;

  std::optional<Outcome> find(const Key& key) const;
  // Adds at the front, dropping the oldest entry when full.
  void insert(const Key& key, const Outcome& outcome);
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::array<std::uint64_t, 5> key_bits;
    Outcome outcome;
  };
  std::deque<Entry> entries_;
};

}  // namespace orvane::animation

/*
 * Evaluates a damped spring at a frame and maps its progress onto the range between two endpoints.
 * spring_value validates the inputs, turns the frame into a spring time and hands that to
 * spring_progress, which solves the motion in closed form. Only a requested duration or reverse
 * playback needs the natural length, so only then does measure_spring look in its thread's cache
 * and, on a miss, run simulate. Both routes take their constants from oscillator and cap frame
 * steps alike, so the measured length fits the curve that is drawn. Failures travel back as
 * SpringError values.
 */
#include "animation/spring.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

namespace orvane::animation {
namespace {

constexpr double kMaxFrames = 100000.0;
// The cap takes effect below 15.625 fps, where a frame lasts longer than 64 ms.
constexpr double kMaxStepMs = 64.0;
constexpr int kConfirmingFrames = 20;

bool positive_finite(double x) { return std::isfinite(x) && x > 0.0; }

// Constants of the damped oscillator m x'' + c x' + k x = 0.
struct Oscillator {
  double zeta;     // damping ratio
  double omega0;   // undamped angular frequency [rad/s]
  double omega_d;  // damped angular frequency, meaningful for zeta < 1
  bool underdamped() const { return zeta < 1.0; }
};

// With damping 10, mass 1 and stiffness 100 the root is 10, so zeta is 10 / 20 = 0.5 and omega0 is
// 10. For zeta above 1 the last square root is NaN, which does no harm as long as omega_d is read
// only after underdamped() holds.
Oscillator oscillator(const SpringConfig& config) {
  const double root = std::sqrt(config.mass * config.stiffness);
  const double zeta = config.damping / (root + root);
  const double omega0 = std::sqrt(config.stiffness / config.mass);
  return {zeta, omega0, omega0 * std::sqrt(1.0 - zeta * zeta)};
}

// Comparing bits makes 0.0 and -0.0 different keys. Both find and insert must build their keys
// here, so that the field order agrees.
std::array<std::uint64_t, 5> key_bits(const SpringCache::Key& key) {
  return {std::bit_cast<std::uint64_t>(key.fps), std::bit_cast<std::uint64_t>(key.damping),
          std::bit_cast<std::uint64_t>(key.mass), std::bit_cast<std::uint64_t>(key.stiffness),
          std::bit_cast<std::uint64_t>(key.threshold)};
}

// Steps the spring frame by frame from rest at displacement 1 until it has
// settled; see measure_spring.
SpringCache::Outcome simulate(const SpringConfig& config, double fps, double threshold) {
  const Oscillator osc = oscillator(config);
  double displacement = 1.0;
  double velocity = 0.0;  // rate of change of the progress 1 - displacement
  double last_ms = 0.0;
  double frame = 0.0;

  const auto advance = [&]() -> std::optional<SpringError> {
    // Frame 100000 itself may still be simulated; the step after it fails. This bounds the loops
    // below for springs that settle too slowly.
    if (frame >= kMaxFrames) return SpringError::TooManyFrames;
    frame += 1.0;
    // Time is recomputed from the frame count instead of being summed, so rounding errors do not
    // build up.
    const double t_ms = frame / fps * 1000.0;
    // At 10 fps a frame lasts 100 ms but moves the spring by only 64 ms. The other 36 ms are lost,
    // because last_ms below takes the uncapped time.
    const double dt = std::min(t_ms - last_ms, kMaxStepMs) / 1000.0;
    const double x0 = displacement;
    const double u0 = velocity;
    if (osc.underdamped()) {
      // Each step restarts the exact solution from the current state. Velocity has the opposite
      // sign to the displacement's derivative, hence the subtraction of u0.
      const double a = osc.zeta * osc.omega0 * x0 - u0;
      const double e = std::exp(-osc.zeta * osc.omega0 * dt);
      const double c = std::cos(osc.omega_d * dt);
      const double s = std::sin(osc.omega_d * dt);
      displacement = (x0 * c + a / osc.omega_d * s) * e;
      velocity = osc.zeta * osc.omega0 * displacement - (a * c - osc.omega_d * x0 * s) * e;
    } else {
      // Critically damped solution, used for every zeta of 1 or more; it reads omega0 alone, so
      // damping beyond critical changes nothing.
      const double e = std::exp(-osc.omega0 * dt);
      displacement = ((osc.omega0 * x0 - u0) * dt + x0) * e;
      velocity = (x0 * dt * osc.omega0 * osc.omega0 - (osc.omega0 * dt - 1.0) * u0) * e;
    }
    last_ms = t_ms;
    if (!std::isfinite(displacement) || !std::isfinite(velocity) || !std::isfinite(t_ms)) {
      return SpringError::NonFinite;
    }
    return std::nullopt;
  };
  // Landing exactly on the threshold still counts as outside. A threshold of 0 would therefore
  // never settle and would end in TooManyFrames.
  const auto outside = [&] { return std::abs((1.0 - displacement) - 1.0) >= threshold; };

  while (outside()) {
    if (const auto error = advance()) return std::unexpected(*error);
  }
  double candidate = frame;
  int inside_count = 0;
  while (inside_count < kConfirmingFrames) {
    if (const auto error = advance()) return std::unexpected(*error);
    if (outside()) {
      // An oscillating spring can leave the band again. If frame 30 is outside, the candidate
      // becomes 31, and if 31 is outside too, it becomes 32.
      candidate = frame + 1.0;
      inside_count = 1;
    } else {
      ++inside_count;
    }
  }
  return candidate;
}

}  // namespace

std::string_view message(SpringError error) {
  switch (error) {
    case SpringError::BadFps:
      return "spring fps must be finite and positive";
    case SpringError::BadPhysics:
      return "spring damping, mass and stiffness must be finite and positive";
    case SpringError::BadFrame:
      return "spring frame must be finite";
    case SpringError::BadEndpoints:
      return "spring endpoints and their difference must be finite";
    case SpringError::BadDelay:
      return "spring delay must be finite";
    case SpringError::BadDuration:
      return "spring duration must be finite and positive";
    case SpringError::BadThreshold:
      return "spring threshold must be finite and nonnegative; timing requires a value strictly "
             "between 0 and 1";
    case SpringError::TooManyFrames:
      return "spring calculation exceeded 100000 simulation frames";
    case SpringError::NonFinite:
      return "spring calculation produced a non-finite value";
  }
  // Reaching this point is undefined behaviour, so a new enumerator needs its own case above.
  std::unreachable();
}

// An empty optional means the key is unknown; a found outcome may itself hold an error.
std::optional<SpringCache::Outcome> SpringCache::find(const Key& key) const {
  const auto bits = key_bits(key);
  for (const Entry& entry : entries_) {
    if (entry.key_bits == bits) return entry.outcome;
  }
  return std::nullopt;
}

// Does not look for an existing entry, so call it only after find has missed, or duplicates take
// up slots.
void SpringCache::insert(const Key& key, const Outcome& outcome) {
  if (entries_.size() >= kCapacity) entries_.pop_back();
  entries_.push_front(Entry{key_bits(key), outcome});
}

// Expects fps and the physics to be validated already. Times before 0 hold the spring at its
// start, with progress 0.
std::expected<double, SpringError> spring_progress(const SpringConfig& config, double t,
                                                   double fps) {
  if (!std::isfinite(t)) return std::unexpected(SpringError::NonFinite);
  const double f = std::max(t, 0.0);
  if (f > kMaxFrames) return std::unexpected(SpringError::TooManyFrames);

  // Effective time: every whole frame advances by at most 64 ms, like the
  // simulation, and the last stretch of up to two frames by at most 64 ms.
  const double f_ms = f / fps * 1000.0;
  if (!std::isfinite(f_ms)) return std::unexpected(SpringError::NonFinite);
  // At 10 fps and t = 5.5, q is 4: the base is 4 * 64 = 256 ms, the remaining 150 ms are cut to
  // 64, and tau is 0.32 s. At a whole t of 1 or more the last stretch is exactly one frame, as in
  // simulate.
  const double q = std::max(std::floor(f) - 1.0, 0.0);
  const double q_ms = q / fps * 1000.0;
  const double last = std::min(f_ms - q_ms, kMaxStepMs);
  const double base = 1000.0 / fps > kMaxStepMs ? q * kMaxStepMs : q_ms;
  const double tau = (last + base) / 1000.0;

  const Oscillator osc = oscillator(config);
  double x = 0.0;
  double rate = 0.0;
  if (osc.underdamped()) {
    const double e = std::exp(-osc.zeta * osc.omega0 * tau);
    const double c = std::cos(osc.omega_d * tau);
    const double s = std::sin(osc.omega_d * tau);
    x = (osc.omega0 * osc.zeta / osc.omega_d * s + c) * e;
    rate = osc.omega0 * osc.zeta * x - (osc.omega0 * osc.zeta * c - osc.omega_d * s) * e;
  } else {
    const double e = std::exp(-osc.omega0 * tau);
    x = (tau * osc.omega0 + 1.0) * e;
    rate = osc.omega0 * osc.omega0 * tau * e;
  }
  const double progress = 1.0 - x;
  // The rate is not returned; it only takes part in this check, much as simulate checks its
  // velocity.
  if (!std::isfinite(rate) || !std::isfinite(progress)) {
    return std::unexpected(SpringError::NonFinite);
  }
  return progress;
}

std::expected<double, SpringError> measure_spring(const SpringConfig& config, double fps,
                                                  double threshold) {
  // Each thread measures on its own: frame jobs run in parallel without a lock.
  thread_local SpringCache cache;
  // overshoot_clamping is left out because simulate never reads it.
  const SpringCache::Key key{fps, config.damping, config.mass, config.stiffness, threshold};
  if (auto hit = cache.find(key)) return *hit;
  SpringCache::Outcome outcome = simulate(config, fps, threshold);
  // Errors are stored as well, so a spring that runs into the frame limit is not simulated again
  // while its entry lasts.
  cache.insert(key, outcome);
  return outcome;
}

std::expected<double, SpringError> spring_value(const SpringConfig& config,
                                                const SpringOptions& options, double frame,
                                                double fps) {
  if (!positive_finite(fps)) return std::unexpected(SpringError::BadFps);
  if (!positive_finite(config.damping) || !positive_finite(config.mass) ||
      !positive_finite(config.stiffness)) {
    return std::unexpected(SpringError::BadPhysics);
  }
  if (!std::isfinite(frame)) return std::unexpected(SpringError::BadFrame);
  // Two finite endpoints can still overflow when subtracted, as with -1e308 and 1e308.
  if (!std::isfinite(options.from) || !std::isfinite(options.to) ||
      !std::isfinite(options.to - options.from)) {
    return std::unexpected(SpringError::BadEndpoints);
  }
  if (!std::isfinite(options.delay)) return std::unexpected(SpringError::BadDelay);
  if (options.duration && !positive_finite(*options.duration)) {
    return std::unexpected(SpringError::BadDuration);
  }
  // Negative zero passes: it compares equal to zero.
  if (!std::isfinite(options.threshold) || options.threshold < 0.0) {
    return std::unexpected(SpringError::BadThreshold);
  }

  double t = frame - options.delay;
  if (options.duration || options.reverse) {
    if (!(options.threshold > 0.0 && options.threshold < 1.0)) {
      return std::unexpected(SpringError::BadThreshold);
    }
    const auto natural = measure_spring(config, fps, options.threshold);
    if (!natural) return std::unexpected(natural.error());
    if (options.reverse) {
      // With duration 60 and delay 5, frame 5 maps to t = 60 and frame 65 to t = 0.
      t = options.delay + (options.duration.value_or(*natural) - frame);
    }
    if (options.duration) {
      // Past the duration the result is exactly `to`, without the spring's small remaining error.
      // In reverse this covers the frames before the delay.
      if (t > *options.duration) return options.to;
      // With duration 60 and natural length 30, t = 20 becomes spring frame 10. The natural length
      // is at least 1, since a threshold below 1 puts frame 0 outside the band.
      t = t / (*options.duration / *natural);
    }
  }

  const auto progress = spring_progress(config, t, fps);
  if (!progress) return std::unexpected(progress.error());
  double p = *progress;
  if (config.overshoot_clamping) p = std::min(1.0, std::max(0.0, p));
  const double value = options.from + (options.to - options.from) * p;
  // An overshooting p above 1 can push very large endpoints beyond the range of double.
  if (!std::isfinite(value)) return std::unexpected(SpringError::NonFinite);
  return value;
}

}  // namespace orvane::animation

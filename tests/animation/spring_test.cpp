#include "animation/spring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>

namespace orvane::animation {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Default options changed by `edit`.
template <typename Edit>
SpringOptions options_with(Edit edit) {
  SpringOptions options;
  edit(options);
  return options;
}

double value_at(double frame, const SpringConfig& config = {}, const SpringOptions& options = {},
                double fps = 30.0) {
  const auto v = spring_value(config, options, frame, fps);
  EXPECT_TRUE(v.has_value()) << message(v.error());
  return v.value_or(kNaN);
}

TEST(SpringValue, FollowsTheDefaultSpring) {
  const SpringConfig clamped{10, 1, 100, true};
  const struct {
    const char* name;
    double frame;
    SpringConfig config;
    double expected;
    double tolerance;
  } kCases[] = {
      {"at rest", 0, {}, 0.0, 0.0},
      {"before the start", -12, {}, 0.0, 0.0},
      {"overshoot", 10, {}, 1.15529, 5e-6},
      {"settling", 30, {}, 1.00217, 5e-6},
      {"clamped overshoot", 10, clamped, 1.0, 0.0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(value_at(c.frame, c.config), c.expected, c.tolerance);
  }
}

TEST(SpringValue, CriticallyDampedNeverOvershoots) {
  const SpringConfig critical{20, 1, 100, false};
  double previous = 0.0;
  for (int frame = 1; frame <= 120; ++frame) {
    const double v = value_at(frame, critical);
    ASSERT_LE(v, 1.0) << "frame " << frame;
    ASSERT_GE(v, previous) << "frame " << frame;
    previous = v;
  }
  EXPECT_GT(previous, 0.999);
}

TEST(SpringValue, ChecksArgumentsInOrder) {
  const SpringConfig zero_mass{10, 0, 100, false};
  SpringOptions reversed;
  reversed.reverse = true;
  const struct {
    const char* name;
    SpringConfig config;
    SpringOptions options;
    double frame;
    double fps;
    SpringError expected;
  } kCases[] = {
      {"fps 0 before all else", zero_mass, options_with([](SpringOptions& o) { o.duration = -1; }), kNaN, 0, SpringError::BadFps},
      {"fps NaN", {}, {}, 1, kNaN, SpringError::BadFps},
      {"zero mass before NaN frame", zero_mass, {}, kNaN, 30, SpringError::BadPhysics},
      {"negative zero damping", {-0.0, 1, 100, false}, {}, 1, 30, SpringError::BadPhysics},
      {"infinite stiffness", {10, 1, kInf, false}, {}, 1, 30, SpringError::BadPhysics},
      {"NaN frame", {}, {}, kNaN, 30, SpringError::BadFrame},
      {"endpoint difference overflows", {}, options_with([](SpringOptions& o) { o.from = -1e308; o.to = 1e308; }), 1, 30,
       SpringError::BadEndpoints},
      {"delay", {}, options_with([](SpringOptions& o) { o.delay = kInf; }), 1, 30, SpringError::BadDelay},
      {"zero duration", {}, options_with([](SpringOptions& o) { o.duration = 0.0; }), 1, 30, SpringError::BadDuration},
      {"negative threshold", {}, options_with([](SpringOptions& o) { o.threshold = -0.1; }), 1, 30, SpringError::BadThreshold},
      {"zero threshold with duration", {}, options_with([](SpringOptions& o) { o.duration = 24.0; o.threshold = 0; }), 1, 30,
       SpringError::BadThreshold},
      {"threshold 1 reversed", {}, options_with([](SpringOptions& o) { o.threshold = 1.0; o.reverse = true; }), 1, 30,
       SpringError::BadThreshold},
      {"frame above 100000", {}, {}, 200000, 30, SpringError::TooManyFrames},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto v = spring_value(c.config, c.options, c.frame, c.fps);
    ASSERT_FALSE(v.has_value()) << *v;
    EXPECT_EQ(v.error(), c.expected) << message(v.error());
  }
}

TEST(SpringValue, AcceptsEdgeThresholdsWithoutTiming) {
  EXPECT_NEAR(value_at(10, {}, options_with([](SpringOptions& o) { o.threshold = 0.0; })), 1.15529, 5e-6);
  EXPECT_NEAR(value_at(10, {}, options_with([](SpringOptions& o) { o.threshold = -0.0; })), 1.15529, 5e-6);
  EXPECT_EQ(value_at(100000), value_at(100000));  // the last frame allowed
}

TEST(SpringError, MessagesAreFixedTexts) {
  const struct {
    SpringError error;
    const char* text;
  } kCases[] = {
      {SpringError::BadFps, "spring fps must be finite and positive"},
      {SpringError::BadPhysics, "spring damping, mass and stiffness must be finite and positive"},
      {SpringError::BadFrame, "spring frame must be finite"},
      {SpringError::BadEndpoints, "spring endpoints and their difference must be finite"},
      {SpringError::BadDelay, "spring delay must be finite"},
      {SpringError::BadDuration, "spring duration must be finite and positive"},
      {SpringError::BadThreshold,
       "spring threshold must be finite and nonnegative; timing requires a value strictly "
       "between 0 and 1"},
      {SpringError::TooManyFrames, "spring calculation exceeded 100000 simulation frames"},
      {SpringError::NonFinite, "spring calculation produced a non-finite value"},
  };
  for (const auto& c : kCases) EXPECT_EQ(message(c.error), c.text);
}

TEST(MeasureSpring, FindsTheNaturalDuration) {
  const struct {
    const char* name;
    SpringConfig config;
    double fps;
    double expected;
  } kCases[] = {
      {"default at 30 fps", {}, 30, 28},
      {"default at 60 fps", {}, 60, 56},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto natural = measure_spring(c.config, c.fps, 0.005);
    ASSERT_TRUE(natural.has_value()) << message(natural.error());
    EXPECT_EQ(*natural, c.expected);
  }
}

TEST(MeasureSpring, ReportsASpringThatNeverSettles) {
  // Barely damped: it still swings after 100000 frames.
  const SpringConfig ringing{1e-9, 1, 100, false};
  const auto natural = measure_spring(ringing, 30, 0.005);
  ASSERT_FALSE(natural.has_value());
  EXPECT_EQ(natural.error(), SpringError::TooManyFrames);
  // The cached outcome answers the same.
  EXPECT_EQ(measure_spring(ringing, 30, 0.005).error(), SpringError::TooManyFrames);
}

TEST(SpringValue, StretchesToADuration) {
  SpringOptions options;
  options.duration = 24.0;
  options.delay = 6.0;
  options.from = 10.0;
  options.to = 20.0;
  EXPECT_NEAR(value_at(6 + 24, {}, options), 20.0, 0.1);
  EXPECT_EQ(value_at(6 + 24.5, {}, options), 20.0);  // exactly `to` beyond the duration
  EXPECT_EQ(value_at(500, {}, options), 20.0);
  EXPECT_EQ(value_at(6, {}, options), 10.0);
  EXPECT_EQ(value_at(0, {}, options), 10.0);  // before the delay
  // Stretching 28 natural frames to 24: frame 12 shows natural frame 14.
  EXPECT_NEAR(value_at(6 + 12, {}, options), 10.0 + 10.0 * value_at(14), 1e-12);
}

TEST(SpringValue, PlaysBackwards) {
  SpringOptions options;
  options.reverse = true;
  options.delay = 5.0;
  const double natural = 28.0;
  EXPECT_DOUBLE_EQ(value_at(5, {}, options), value_at(natural));
  EXPECT_NEAR(value_at(5, {}, options), 1.0, 0.005);
  EXPECT_EQ(value_at(5 + natural, {}, options), 0.0);

  // With a duration the backwards motion is stretched too; before the delay it
  // holds `to` exactly.
  options.duration = 24.0;
  EXPECT_EQ(value_at(4, {}, options), 1.0);
  EXPECT_DOUBLE_EQ(value_at(5, {}, options), value_at(natural));
  EXPECT_EQ(value_at(5 + 24, {}, options), 0.0);
}

TEST(SpringCache, KeepsTheNewest64InInsertionOrder) {
  SpringCache cache;
  const auto key = [](int i) { return SpringCache::Key{30, 10, 1, 100 + double(i), 0.005}; };
  for (int i = 0; i < 65; ++i) cache.insert(key(i), double(i));
  EXPECT_EQ(cache.size(), SpringCache::kCapacity);
  EXPECT_FALSE(cache.find(key(0)).has_value());  // the oldest was dropped
  ASSERT_TRUE(cache.find(key(1)).has_value());
  EXPECT_EQ(**cache.find(key(1)), 1.0);
  EXPECT_EQ(**cache.find(key(64)), 64.0);

  // A hit does not refresh an entry: key 1 is still the next to go.
  cache.insert(key(65), 65.0);
  EXPECT_FALSE(cache.find(key(1)).has_value());
  EXPECT_TRUE(cache.find(key(2)).has_value());
}

TEST(SpringCache, ComparesKeysBitForBit) {
  SpringCache cache;
  cache.insert({30, 10, 1, 100, 0.0}, std::unexpected(SpringError::NonFinite));
  EXPECT_FALSE(cache.find({30, 10, 1, 100, -0.0}).has_value());
  const auto hit = cache.find({30, 10, 1, 100, 0.0});
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->error(), SpringError::NonFinite);
}

TEST(MeasureSpring, GivesTheSameAnswerOnEveryThread) {
  double other = 0.0;
  std::thread worker([&] { other = measure_spring({}, 30, 0.005).value_or(-1); });
  worker.join();
  EXPECT_EQ(other, 28.0);
  EXPECT_EQ(measure_spring({}, 30, 0.005).value_or(-1), 28.0);
}

}  // namespace
}  // namespace orvane::animation

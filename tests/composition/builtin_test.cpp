#include "composition/builtin.h"

#include <gtest/gtest.h>

#include <thread>

#include "composition/builtin_designs.h"

namespace orvane::composition {
namespace {

using nlohmann::json;

TEST(StringProp, FallsBackUnlessANonBlankString) {
  struct Case {
    const char* name;
    json props;
    const char* expected;
  };
  const Case kCases[] = {
      {"set", json{{"title", "Hi"}}, "Hi"},
      {"kept with its spaces", json{{"title", "  a word  "}}, "  a word  "},
      {"absent", json::object(), "fallback"},
      {"keys are case-sensitive", json{{"Title", "Hi"}}, "fallback"},
      {"empty", json{{"title", ""}}, "fallback"},
      {"only spaces", json{{"title", "   "}}, "fallback"},
      {"only no-break spaces", json{{"title", "\xC2\xA0\xE2\x80\x83"}}, "fallback"},
      {"number", json{{"title", 5}}, "fallback"},
      {"props an array", json::array({"title"}), "fallback"},
      {"props null", json(nullptr), "fallback"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(string_prop(c.props, "title", "fallback"), c.expected);
  }
}

TEST(ColorProp, ReadsUntrimmedHex) {
  constexpr model::Color kFallback = rgb(0x123456);
  struct Case {
    const char* name;
    json props;
    model::Color expected;
  };
  const Case kCases[] = {
      {"with hash", json{{"c", "#FF0000"}}, rgb(0xFF0000)},
      {"without hash", json{{"c", "FF0000"}}, rgb(0xFF0000)},
      {"with alpha", json{{"c", "#FF000080"}}, rgb(0xFF0000, 128)},
      {"leading space", json{{"c", " #FF0000"}}, kFallback},
      {"colour name", json{{"c", "red"}}, kFallback},
      {"number", json{{"c", 0xFF0000}}, kFallback},
      {"props null", json(nullptr), kFallback},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(color_prop(c.props, "c", kFallback), c.expected);
  }
}

TEST(FrameProgress, ClampsAtTheLastFrame) {
  struct Case {
    std::uint32_t duration, frame;
    float expected;
  };
  const Case kCases[] = {
      {0, 0, 0.0f}, {0, 1, 1.0f},   {1, 0, 0.0f},    {1, 5, 1.0f},     {2, 1, 1.0f},
      {2, 2, 1.0f}, {100, 0, 0.0f}, {100, 99, 1.0f}, {100, 250, 1.0f}, {100, 33, 33.0f / 99.0f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.duration) + "/" + std::to_string(c.frame));
    EXPECT_EQ(frame_progress(c.frame, c.duration), c.expected);
  }
}

TEST(ScaleAlpha, TakesTheIntegerPart) {
  EXPECT_EQ(scale_alpha(rgb(0x6C63FF), 0.12f), rgb(0x6C63FF, 30));
  EXPECT_EQ(scale_alpha(rgb(0x6C63FF, 128), 0.12f), rgb(0x6C63FF, 15));
  EXPECT_EQ(scale_alpha(rgb(0x6C63FF, 0), 0.12f), rgb(0x6C63FF, 0));
  EXPECT_EQ(scale_alpha(rgb(0x6C63FF), 2.0f), rgb(0x6C63FF, 255));
}

const model::VideoConfig kConfig{30.0, 1920, 1080, 100};

TEST(BuiltinRenderer, IsDeterministicAcrossCallsAndThreads) {
  const BuiltinComposition composition(kHelloWorld);
  const auto renderer = composition.build(json::object(), kConfig);
  ASSERT_TRUE(renderer.has_value());
  const FrameRenderer& r = **renderer;
  EXPECT_EQ(r.render_frame(0), r.render_frame(0));

  std::expected<model::NodeList, CompositionError> at3, at7;
  std::thread a([&] { at3 = r.render_frame(3); });
  std::thread b([&] { at7 = r.render_frame(7); });
  a.join();
  b.join();
  EXPECT_EQ(at3, r.render_frame(3));
  EXPECT_EQ(at7, r.render_frame(7));
  EXPECT_NE(at3, at7);
}

TEST(BuiltinRenderer, KeepsItsScheduleAndHasNoAudioTracks) {
  const BuiltinComposition composition(kHelloWorld);
  EXPECT_EQ(composition.id(), "HelloWorld");
  const auto plain = composition.build(json::object(), kConfig);
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(static_cast<const BuiltinRenderer&>(**plain).events().empty());
  EXPECT_EQ((*plain)->audio_tracks(), std::nullopt);

  auto schedule = model::TimeEventSchedule::from_events({{"voice_start", 30}});
  ASSERT_TRUE(schedule.has_value());
  const auto with_events = composition.build_with_events(json::object(), kConfig, *schedule);
  ASSERT_TRUE(with_events.has_value());
  EXPECT_EQ(static_cast<const BuiltinRenderer&>(**with_events).events(), *schedule);
}

TEST(BuiltinRenderer, CopiesThePropsAtBuild) {
  const BuiltinComposition composition(kHelloWorld);
  json props{{"title", "Before"}};
  const auto renderer = composition.build(props, kConfig);
  ASSERT_TRUE(renderer.has_value());
  props["title"] = "After";
  const auto nodes = (*renderer)->render_frame(0);
  ASSERT_TRUE(nodes.has_value());
  EXPECT_EQ(std::get<model::Text>(nodes->at(6)).text, "Before");
}

}  // namespace
}  // namespace orvane::composition

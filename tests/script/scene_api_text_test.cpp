// The text functions of a Scene: the first failing check of each in its fixed
// order, the nodes they append, and text boxes that shrink or cut their text.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "script_test_support.h"

namespace orvane::script {
namespace {

using testing::first_failure;
using testing::scene_of;

struct Case {
  const char* call;
  std::string expected;
};

const std::string kLayout = "failed to layout text box: Scene compositing error: ";

TEST(SceneText, ChecksRunInTheirFixedOrder) {
  const std::string nope =
      "invalid color 'nope'; expected CSS color (#rrggbb, #rrggbbaa, rgba(...), or name)";
  const Case cases[] = {
      {"s.text(0.0, 0.0, \"\", 0.0, \"red\")", "ok, 1 node(s)"},
      {"s.text(0.0/0.0, 1e39, \"a\", -1.0, \"nope\")", "x must be a finite 32-bit number"},
      {"s.text(0.0, 1e39, \"a\", -1.0, \"nope\")", "y must be a finite 32-bit number"},
      {"s.text(0.0, 0.0, \"a\", -1.0, \"nope\")", "font size must not be negative"},
      {"s.text(0.0, 0.0, \"a\", 1.0, \"nope\")", nope},
      {"s.text_bold(0.0, 0.0, \"a\", -1.0, \"nope\")", "font size must not be negative"},
      {"s.text_bold(0.0, 0.0, \"a\", 1.0, \"nope\")", nope},
      {"s.text_font(0.0/0.0, 0.0, \"a\", 1.0, \"red\", \"   \")", "font source path must not be empty"},
      {"s.text_font(0.0/0.0, 0.0, \"a\", 1.0, \"red\", \"f.ttf\")", "x must be a finite 32-bit number"},
      {"s.text_font(0.0, 0.0, \"a\", 1.0, \"nope\", \"f.ttf\")", nope},
      // text_box: max lines before everything, then the box, the sizes, the
      // alignment, the layout, and the colour last.
      {"s.text_box(0.0/0.0, 0.0, 0.0, 0.0, \"a\", 5000.0, 0.0, 0, \"nope\", \"\", \"up\")",
       "text box max lines must be positive"},
      {"s.text_box(0.0/0.0, 0.0, 0.0, 0.0, \"a\", 5000.0, 0.0, -3, \"nope\", \"\", \"up\")",
       "text box max lines must be positive"},
      {"s.text_box(0.0/0.0, 0.0, 0.0, 0.0, \"a\", 1.0/0.0, 0.0, 1, \"nope\", \"\", \"up\")",
       "x must be a finite 32-bit number"},
      {"s.text_box(0.0, 1e39, 0.0, 0.0, \"a\", 1.0/0.0, 0.0, 1, \"nope\", \"\", \"up\")",
       "y must be a finite 32-bit number"},
      {"s.text_box(0.0, 0.0, 1.0/0.0, 0.0, \"a\", 1.0/0.0, 0.0, 1, \"nope\", \"\", \"up\")",
       "width must be a finite 32-bit number"},
      {"s.text_box(0.0, 0.0, 0.0, -1e39, \"a\", 1.0/0.0, 0.0, 1, \"nope\", \"\", \"up\")",
       "height must be a finite 32-bit number"},
      {"s.text_box(0.0, 0.0, 0.0, 0.0, \"a\", 1.0/0.0, 0.0/0.0, 1, \"nope\", \"\", \"up\")",
       "font size must be a finite 32-bit number"},
      {"s.text_box(0.0, 0.0, 0.0, 0.0, \"a\", 10.0, 0.0/0.0, 1, \"nope\", \"\", \"up\")",
       "minimum font size must be a finite 32-bit number"},
      {"s.text_box(0.0, 0.0, 0.0, 0.0, \"a\", 10.0, 5.0, 1, \"nope\", \"\", \" Up \")",
       "text box alignment must be start, center, or end, got ' Up '"},
      {"s.text_box(0.0, 0.0, 0.0, 10.0, \"a\", 10.0, 5.0, 1, \"nope\", \"\", \" CENTER \")",
       kLayout + "text box width and height must be positive"},
      {"s.text_box(0.0, 0.0, 10.0, 10.0, \"a\", 5000.0, 5.0, 1, \"nope\", \"\", \"Right\")",
       kLayout + "text box font size must be between 0 and 4096"},
      {"s.text_box(0.0, 0.0, 10.0, 10.0, \"a\", 10.0, 11.0, 1, \"nope\", \"\", \"left\")",
       kLayout + "minimum font size must be positive and no larger than font size"},
      {"s.text_box(0.0, 0.0, 100.0, 100.0, \"a\", 10.0, 5.0, 1, \"nope\", \" \", \"end\")", nope},
      {"s.text_box(0.0, 0.0, 100.0, 100.0, \"\", 10.0, 5.0, 1, \"red\", \" \", \"start\")", "ok, 0 node(s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(first_failure(c.call), c.expected);
  }
  // A font that cannot be loaded is reported by the layout at once.
  const std::string missing =
      first_failure("s.text_box(0.0, 0.0, 100.0, 100.0, \"a\", 10.0, 5.0, 1, \"red\", \" /no/such.ttf \", \"end\")");
  EXPECT_TRUE(missing.starts_with("failed to layout text box: Font asset error for ")) << missing;
}

TEST(SceneText, SingleRunNodes) {
  auto nodes = scene_of(
      "s.text(1.5, 20.0, \" hi \", 24.0, \"#ff000080\");"
      "s.text_bold(1.5, 20.0, \" hi \", 24.0, \"#ff000080\");"
      "s.text_font(0.0, 0.0, \"x\", 0.0, \"white\", \"  fonts/a.ttf \")");
  ASSERT_TRUE(nodes) << nodes.error();
  ASSERT_EQ(nodes->size(), 3u);
  const model::Text regular{.text = " hi ", .x = 1.5f, .y = 20.0f, .size = 24.0f, .color = {255, 0, 0, 128},
                            .weight = 400};
  EXPECT_EQ((*nodes)[0], model::SceneNode(regular));
  model::Text bold = regular;
  bold.weight = 700;
  EXPECT_EQ((*nodes)[1], model::SceneNode(bold));
  EXPECT_EQ((*nodes)[2], model::SceneNode(model::Text{.text = "x", .fonts = {"fonts/a.ttf"},
                                                      .color = {255, 255, 255, 255}, .weight = 400}));
}

TEST(SceneText, TextBoxFitsAtTheFontSize) {
  auto nodes = scene_of("s.text_box(100.0, 50.0, 600.0, 200.0, \"Hello world\", 40.0, 10.0, 3, \"blue\", \"\", "
                        "\"start\")");
  ASSERT_TRUE(nodes) << nodes.error();
  ASSERT_EQ(nodes->size(), 1u);
  const auto& line = std::get<model::Text>((*nodes)[0]);
  EXPECT_EQ(line.text, "Hello world");
  EXPECT_EQ(line.size, 40.0f);
  EXPECT_EQ(line.x, 100.0f);
  EXPECT_GT(line.y, 50.0f);
  EXPECT_LT(line.y, 50.0f + 48.0f);
  EXPECT_EQ(line.weight, 400);
  EXPECT_TRUE(line.fonts.empty());
}

TEST(SceneText, TextBoxShrinksToFit) {
  // Five words, one per line at 40 px, cannot fit three lines of a 120 px box
  // (three lines at 40 px are 144 px high): the size comes down until they do.
  auto nodes = scene_of("s.text_box(0.0, 0.0, 400.0, 120.0, \"alpha beta gamma delta epsilon zeta eta theta\", "
                        "40.0, 8.0, 3, \"red\", \"\", \"center\")");
  ASSERT_TRUE(nodes) << nodes.error();
  ASSERT_GE(nodes->size(), 1u);
  ASSERT_LE(nodes->size(), 3u);
  const auto& first = std::get<model::Text>((*nodes)[0]);
  EXPECT_LT(first.size, 40.0f);
  EXPECT_GE(first.size, 8.0f);
  EXPECT_LE(static_cast<float>(nodes->size()) * 1.2f * first.size, 120.0f);
  std::string all;
  for (std::size_t k = 0; k < nodes->size(); ++k) {
    const auto& line = std::get<model::Text>((*nodes)[k]);
    EXPECT_EQ(line.size, first.size);
    EXPECT_EQ(line.color, (model::Color{255, 0, 0, 255}));
    EXPECT_FLOAT_EQ(line.y, first.y + static_cast<float>(k) * 1.2f * first.size);
    EXPECT_GE(line.x, 0.0f);  // centred, never left of the box
    all += line.text + " ";
  }
  EXPECT_EQ(all.find("…"), std::string::npos);  // all of it fits
  EXPECT_NE(all.find("theta"), std::string::npos);
}

TEST(SceneText, TextBoxCutsWithAnEllipsis) {
  auto nodes = scene_of("s.text_box(10.0, 10.0, 200.0, 400.0, \"one two three four five six seven eight nine ten "
                        "eleven twelve thirteen fourteen fifteen sixteen\", 30.0, 30.0, 2, \"red\", \"\", \"end\")");
  ASSERT_TRUE(nodes) << nodes.error();
  ASSERT_EQ(nodes->size(), 2u);
  const auto& last = std::get<model::Text>((*nodes)[1]);
  EXPECT_TRUE(last.text.ends_with("…")) << last.text;
  EXPECT_EQ(last.size, 30.0f);
  EXPECT_FLOAT_EQ(last.y - std::get<model::Text>((*nodes)[0]).y, 36.0f);
}

TEST(SceneText, FailedTextBoxAppendsNothing) {
  auto nodes = scene_of("s.text(0.0, 0.0, \"a\", 1.0, \"red\");"
                        "try { s.text_box(0.0, 0.0, 300.0, 300.0, \"a b c\", 20.0, 10.0, 3, \"nope\", \"\", \"start\") }"
                        " catch {}");
  ASSERT_TRUE(nodes) << nodes.error();
  EXPECT_EQ(nodes->size(), 1u);
}

// "frame 1, frame 2, ..." up to `count` words, as a script string literal: no two
// lines alike, so no line's width is known from another's.
std::string numbered_words(int count) {
  std::string text;
  for (int i = 1; i <= count / 2; ++i) text += "frame " + std::to_string(i) + ", ";
  return "\"" + text + "\"";
}

// 1,000 words tried from size 4096 down to 0.5 in a 300 x 100 box: a search that
// shapes every candidate line at every half-pixel step runs for minutes; the bound
// only catches that.
TEST(SceneText, ALongTextBoxFitsInBoundedTime) {
  const auto start = std::chrono::steady_clock::now();
  auto nodes = scene_of("s.text_box(0.0, 0.0, 300.0, 100.0, " + numbered_words(1000) +
                        ", 4096.0, 0.5, 1000, \"white\", \"\", \"start\")");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ASSERT_TRUE(nodes) << nodes.error();
  const auto& first = std::get<model::Text>(nodes->front());
  EXPECT_LT(first.size, 4.0f);
  EXPECT_LE(static_cast<float>(nodes->size()) * 1.2f * first.size, 100.01f);
}

// The render's cancel flag reaches a text box being laid out: the call ends the
// frame's run at once, as the script's own progress check would.
TEST(SceneText, CancelStopsARunningTextBox) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // 100,000 words cannot fit even at the minimum size: laying all of them out
  // takes seconds.
  auto compiled = compile_rhai_composition("fn render(c, p) { let s = scene(); s.text_box(0.0, 0.0, 300.0, 100.0, " +
                                               numbered_words(100000) +
                                               ", 4096.0, 0.5, 1000, \"white\", \"\", \"start\"); s }",
                                           "cancel", flag);
  ASSERT_TRUE(compiled);
  auto renderer = (*compiled)->build(nlohmann::json::object(), {});
  ASSERT_TRUE(renderer);
  std::chrono::steady_clock::time_point set_at;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    set_at = std::chrono::steady_clock::now();
    flag->store(true);
  });
  auto frame = (*renderer)->render_frame(0);
  const auto returned_at = std::chrono::steady_clock::now();
  canceller.join();
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().reason, "Rhai error: Script terminated");
  EXPECT_LT(returned_at - set_at, std::chrono::seconds(1));
}

}  // namespace
}  // namespace orvane::script

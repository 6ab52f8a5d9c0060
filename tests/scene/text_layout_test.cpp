#include "scene/text_layout.h"

#include "scene/shaping_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvane::scene {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

float width_of(std::string_view text, float size) {
  auto w = measure_text(text, {}, size);
  EXPECT_TRUE(w);
  return w ? *w : 0;
}

// Ascent of the embedded Noto Sans at the em scale: 1069 units x size / 1000.
float ascent_at(float size) { return 1069.0f * size / 1000.0f; }

TextBoxRequest box(std::string text, float width, float height, float font_size, float min_font_size) {
  TextBoxRequest r;
  r.text = std::move(text);
  r.x = 10;
  r.y = 20;
  r.width = width;
  r.height = height;
  r.font_size = font_size;
  r.min_font_size = min_font_size;
  return r;
}

std::vector<std::string> texts_of(const TextBoxLayout& layout) {
  std::vector<std::string> out;
  for (const TextBoxLine& line : layout.lines) out.push_back(line.text);
  return out;
}

TEST(MeasureText, WidthsAndSizeLimits) {
  EXPECT_EQ(width_of("", 20), 0.0f);
  EXPECT_GT(width_of("Hello", 20), 0.0f);
  EXPECT_EQ(width_of("Hello", 40), 2 * width_of("Hello", 20));
  EXPECT_TRUE(measure_text("x", {}, 4096));

  for (float size : {0.0f, -1.0f, kNaN, kInf, 4096.5f}) {
    SCOPED_TRACE(size);
    auto w = measure_text("x", {}, size);
    ASSERT_FALSE(w);
    EXPECT_EQ(model::message(w.error()),
              "Scene compositing error: text measurement font size must be between 0 and 4096");
  }
  const std::vector<std::string> remote = {"https://example.com/a.ttf"};
  auto w = measure_text("x", remote, 20);
  ASSERT_FALSE(w);
  EXPECT_EQ(model::message(w.error()),
            "Font asset error for https://example.com/a.ttf: remote font sources are not supported by native "
            "rendering");
}

TEST(TextBox, CheckFailures) {
  struct Case {
    const char* name;
    void (*change)(TextBoxRequest&);
    const char* message;
  };
  const Case kCases[] = {
      {"x NaN", [](TextBoxRequest& r) { r.x = kNaN; }, "text box x must be finite, got NaN"},
      {"height inf", [](TextBoxRequest& r) { r.height = kInf; }, "text box height must be finite, got inf"},
      {"min size -inf", [](TextBoxRequest& r) { r.min_font_size = -kInf; },
       "text box minimum font size must be finite, got -inf"},
      {"line height NaN", [](TextBoxRequest& r) { r.line_height = kNaN; }, "text box line height must be finite, got NaN"},
      {"width 0", [](TextBoxRequest& r) { r.width = 0; }, "text box width and height must be positive"},
      {"height negative", [](TextBoxRequest& r) { r.height = -1; }, "text box width and height must be positive"},
      {"font size above 4096", [](TextBoxRequest& r) { r.font_size = 4097; },
       "text box font size must be between 0 and 4096"},
      {"min above size", [](TextBoxRequest& r) { r.min_font_size = 41; },
       "minimum font size must be positive and no larger than font size"},
      {"min zero", [](TextBoxRequest& r) { r.min_font_size = 0; },
       "minimum font size must be positive and no larger than font size"},
      {"line height 0.4", [](TextBoxRequest& r) { r.line_height = 0.4f; },
       "text box line height multiplier must be between 0.5 and 10"},
      {"line height 10.5", [](TextBoxRequest& r) { r.line_height = 10.5f; },
       "text box line height multiplier must be between 0.5 and 10"},
      {"max lines 0", [](TextBoxRequest& r) { r.max_lines = 0; }, "text box max lines must be at least one"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TextBoxRequest r = box("Hello", 200, 100, 40, 10);
    c.change(r);
    auto layout = layout_text_box(r);
    ASSERT_FALSE(layout);
    EXPECT_EQ(model::message(layout.error()), std::string("Scene compositing error: ") + c.message);
  }
}

TEST(TextBox, FitsAtTheStartSize) {
  auto layout = layout_text_box(box("Hello", 500, 100, 40, 10));
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->font_size, 40.0f);
  EXPECT_FLOAT_EQ(layout->line_height, 48.0f);
  ASSERT_EQ(layout->lines.size(), 1u);
  EXPECT_EQ(layout->lines[0].text, "Hello");
  EXPECT_EQ(layout->lines[0].x, 10.0f);
  EXPECT_FLOAT_EQ(layout->lines[0].y, 20 + ascent_at(40));
}

TEST(TextBox, ShrinksInHalfPixelStepsUntilTheTextFits) {
  // Two lines of 40 px (pitch 48) need 96 px; in 60 px they fit once the pitch is
  // at most 30, that is at 25 px.
  auto layout = layout_text_box(box("one\ntwo", 500, 60, 40, 10));
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->font_size, 25.0f);
  EXPECT_EQ(texts_of(*layout), (std::vector<std::string>{"one", "two"}));
  ASSERT_EQ(layout->lines.size(), 2u);
  EXPECT_FLOAT_EQ(layout->lines[1].y - layout->lines[0].y, 30.0f);
}

TEST(TextBox, WrapsAtLineBreakOpportunities) {
  // The candidate line keeps the trailing space of its last piece.
  const float two_words = width_of("alpha beta ", 20);
  auto layout = layout_text_box(box("alpha beta gamma", two_words + 0.5f, 200, 20, 20));
  ASSERT_TRUE(layout);
  EXPECT_EQ(texts_of(*layout), (std::vector<std::string>{"alpha beta", "gamma"}));
}

TEST(TextBox, LinesOfParagraphs) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> lines;
  };
  const Case kCases[] = {
      {"empty text", "", {""}},
      {"empty paragraph between two", "a\n\nb", {"a", "", "b"}},
      {"trailing line feed adds no line", "a\n", {"a"}},
      {"carriage return and line feed", "a\r\nb", {"a", "b"}},
      {"trailing spaces trimmed", "a   \nb", {"a", "b"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto layout = layout_text_box(box(c.text, 500, 500, 20, 20));
    ASSERT_TRUE(layout);
    EXPECT_EQ(texts_of(*layout), c.lines);
  }
  auto empty = layout_text_box(box("", 500, 500, 20, 20));
  ASSERT_TRUE(empty);
  EXPECT_FLOAT_EQ(empty->lines[0].y, 20 + ascent_at(20));
}

TEST(TextBox, BreaksAWordWiderThanTheBoxBetweenClusters) {
  const float three = width_of("abc", 20);
  auto layout = layout_text_box(box("abcdefgh", three + 0.5f, 500, 20, 20));
  ASSERT_TRUE(layout);
  const std::vector<std::string> lines = texts_of(*layout);
  ASSERT_GE(lines.size(), 3u);
  std::string joined;
  for (const std::string& line : lines) {
    EXPECT_LE(width_of(line, 20), three + 0.5f) << line;
    EXPECT_FALSE(line.empty());
    joined += line;
  }
  EXPECT_EQ(joined, "abcdefgh");
}

TEST(TextBox, CutsWithEllipsisWhenEvenTheMinimumDoesNotFit) {
  auto layout = layout_text_box(box("one\ntwo\nthree\nfour\nfive", 500, 50, 40, 20));
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->font_size, 20.0f);  // the minimum
  EXPECT_EQ(texts_of(*layout), (std::vector<std::string>{"one", "two\u2026"}));  // floor(50 / 24) = 2

  TextBoxRequest capped = box("one\ntwo\nthree\nfour\nfive", 500, 500, 40, 20);
  capped.max_lines = 2;
  auto limited = layout_text_box(capped);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->font_size, 20.0f);
  EXPECT_EQ(texts_of(*limited), (std::vector<std::string>{"one", "two\u2026"}));

  capped.ellipsis = false;
  auto plain = layout_text_box(capped);
  ASSERT_TRUE(plain);
  EXPECT_EQ(texts_of(*plain), (std::vector<std::string>{"one", "two"}));
}

TEST(TextBox, ALowBoxStillKeepsOneLine) {
  auto layout = layout_text_box(box("one\ntwo", 500, 5, 20, 20));
  ASSERT_TRUE(layout);
  EXPECT_EQ(texts_of(*layout), (std::vector<std::string>{"one\u2026"}));
}

TEST(TextBox, EllipsisDropsClustersUntilTheLineFits) {
  std::string line = "abcdef  ";
  const float target = width_of("abc\u2026", 20);
  auto fonts = load_font_source(measurement_font_state(), {});
  ASSERT_TRUE(fonts);
  ASSERT_TRUE(truncate_with_ellipsis(line, *fonts, 20, target));
  EXPECT_EQ(line, "abc\u2026");
  std::string empty;
  ASSERT_TRUE(truncate_with_ellipsis(empty, *fonts, 20, 0));
  EXPECT_EQ(empty, "\u2026");
}

TEST(TextBox, Alignment) {
  const float w = width_of("Hi", 20);
  struct Case {
    TextAlign align;
    VerticalAlign vertical;
    float x, y;
  };
  const Case kCases[] = {
      {TextAlign::Start, VerticalAlign::Top, 10, 20 + ascent_at(20)},
      {TextAlign::Center, VerticalAlign::Center, 10 + (200 - w) / 2, 20 + (100 - 24) / 2.0f + ascent_at(20)},
      {TextAlign::End, VerticalAlign::Bottom, 10 + 200 - w, 20 + 100 - 24 + ascent_at(20)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.align));
    TextBoxRequest r = box("Hi", 200, 100, 20, 20);
    r.align = c.align;
    r.vertical_align = c.vertical;
    auto layout = layout_text_box(r);
    ASSERT_TRUE(layout);
    EXPECT_FLOAT_EQ(layout->lines[0].x, c.x);
    EXPECT_FLOAT_EQ(layout->lines[0].y, c.y);
  }
}

}  // namespace
}  // namespace orvane::scene

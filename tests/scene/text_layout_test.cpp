/*
 * Checks how text is measured and laid out in a box: size limits, line wrapping, shrinking, the
 * ellipsis, alignment, emoji widths and cancelling. Expected positions and widths come from
 * measuring the same text or from the font's known ascent, so most tests compare the layout with
 * arithmetic and not with stored numbers. Small helpers build a request with a fixed origin,
 * measure a string and pull out the line texts, and each test changes just what it is about. The
 * font size search is also compared with a plain downward scan written here, and its cost is
 * bounded by counting shaped lines. The last test runs a second thread that sets the cancel flag
 * during a layout.
 */
#include "scene/text_layout.h"

#include "scene/shaping_text.h"
#include "font_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>

namespace orvane::scene {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// EXPECT_TRUE is used because the ASSERT macros return without a value and so can't stand in a
// function that returns a float. A failed measurement is recorded and gives 0, and the calling
// test runs on.
float width_of(std::string_view text, float size) {
  auto w = measure_text(text, {}, size);
  EXPECT_TRUE(w);
  return w ? *w : 0;
}

// Ascent of the embedded Noto Sans at the em scale: 1069 units x size / 1000.
float ascent_at(float size) { return 1069.0f * size / 1000.0f; }

// The origin is fixed at (10, 20) and not at zero, so a layout that forgot to add x or y would
// give wrong positions. Passing the same value for font_size and min_font_size leaves no room to
// shrink, which many tests use to hold the size at 20. Fields not set here keep their defaults;
// the tests count on a line height of 1.2.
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

// `count` words of ordinary lengths, one space apart.
std::string words(std::size_t count) {
  static constexpr std::string_view kWords[] = {"the",  "quick", "brown",  "fox",   "jumps", "over",  "a",
                                                "lazy", "dog",   "frames", "render", "in",    "time",  "with",
                                                "the",  "sound", "of",     "every", "word",  "shaped"};
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    // 7 and 20 have no common factor, so each run of 20 words uses every entry once, and i / 20
    // shifts the next run by one entry. Words 0 to 3 take entries 0, 7, 14 and 1; word 20 takes
    // (140 + 1) % 20 = 1, so the second run starts with "quick" and not with "the" again.
    text += kWords[(i * 7 + i / 20) % std::size(kWords)];
  }
  return text;
}

// Comparing the whole list at once also checks the number of lines, without indexing into a list
// that may be too short.
std::vector<std::string> texts_of(const TextBoxLayout& layout) {
  std::vector<std::string> out;
  for (const TextBoxLine& line : layout.lines) out.push_back(line.text);
  return out;
}

TEST(MeasureText, WidthsAndSizeLimits) {
  EXPECT_EQ(width_of("", 20), 0.0f);
  EXPECT_GT(width_of("Hello", 20), 0.0f);
  // The comparison is exact: widths must scale linearly with the size, with no rounding to whole
  // pixels at either size.
  EXPECT_EQ(width_of("Hello", 40), 2 * width_of("Hello", 20));
  // The upper limit is inclusive, while 0 is rejected below: the accepted range is above 0 and up
  // to 4096.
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
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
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
    // This request is valid as it stands, so the one field a case changes is the cause of its
    // error. Where a value breaks two rules, the expected message also fixes the order of the
    // checks: a minimum size of -inf must be reported as not finite, not as below the positive
    // range.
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
  // The pitch is 1.2 x 40 = 48, well within the 100 px height, so the first size tried is kept.
  EXPECT_FLOAT_EQ(layout->line_height, 48.0f);
  ASSERT_EQ(layout->lines.size(), 1u);
  EXPECT_EQ(layout->lines[0].text, "Hello");
  EXPECT_EQ(layout->lines[0].x, 10.0f);
  // A line's y is its baseline, not its top: 20 + 42.76 = 62.76 at 40 px.
  EXPECT_FLOAT_EQ(layout->lines[0].y, 20 + ascent_at(40));
}

TEST(TextBox, ShrinksInHalfPixelStepsUntilTheTextFits) {
  // Two lines of 40 px (pitch 48) need 96 px; in 60 px they fit once the pitch is
  // at most 30, that is at 25 px.
  auto layout = layout_text_box(box("one\ntwo", 500, 60, 40, 10));
  ASSERT_TRUE(layout);
  // One step earlier, at 25.5 px, the pitch is 30.6 and two lines need 61.2 px, which is too much
  // for 60.
  EXPECT_EQ(layout->font_size, 25.0f);
  EXPECT_EQ(texts_of(*layout), (std::vector<std::string>{"one", "two"}));
  ASSERT_EQ(layout->lines.size(), 2u);
  EXPECT_FLOAT_EQ(layout->lines[1].y - layout->lines[0].y, 30.0f);
}

TEST(TextBox, WrapsAtLineBreakOpportunities) {
  // The candidate line keeps the trailing space of its last piece.
  const float two_words = width_of("alpha beta ", 20);
  // The extra half pixel keeps float rounding from pushing "beta" to the next line. The lines
  // returned have lost the trailing space that was counted while wrapping.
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
  // Empty text still yields one line with a proper baseline, so code that reads lines[0] works for
  // it too.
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
  // How many letters go on a line depends on the glyph widths, so the test checks properties
  // instead: no line is too wide, none is empty, and joined together they give the word back with
  // nothing lost or added.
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

  // Here the height is ample, as five lines at 40 px need only 240 of 500 px. The line limit alone
  // makes the text not fit, and since the line feeds give five lines at any size, the search runs
  // down to the minimum of 20.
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
  // 5 / 24 rounds down to no lines at all, yet one is kept, and it gets the ellipsis because "two"
  // was dropped.
  auto layout = layout_text_box(box("one\ntwo", 500, 5, 20, 20));
  ASSERT_TRUE(layout);
  EXPECT_EQ(texts_of(*layout), (std::vector<std::string>{"one\u2026"}));
}

TEST(TextBox, EllipsisDropsClustersUntilTheLineFits) {
  std::string line = "abcdef  ";
  // The target is exactly the width of the expected result, so a line as wide as the limit must
  // count as fitting.
  const float target = width_of("abc\u2026", 20);
  auto fonts = load_font_source(measurement_font_state(), {});
  ASSERT_TRUE(fonts);
  // The line is changed in place. Its trailing spaces go as well as the letters d, e and f.
  ASSERT_TRUE(truncate_with_ellipsis(line, *fonts, 20, target));
  EXPECT_EQ(line, "abc\u2026");
  std::string empty;
  // With nothing left to drop, the ellipsis stays even though it is wider than the limit of 0; the
  // cut must end there and not fail.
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
  // One line at 20 px is a block 24 px high with an ascent of 21.38. Top gives a baseline of
  // 41.38, center 20 + 38 + 21.38 = 79.38, and bottom 20 + 76 + 21.38 = 117.38.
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

// A text box measures its lines as drawing lays them out: an emoji 1.08 x size
// (the stars and the rocket here), the text between them shaped. So lines wrap,
// end in "…" and align by the width they are drawn at.
TEST(TextBox, EmojiAreMeasuredAsDrawn) {
  const std::string star = "\u2B50";
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += star;
  const auto drawn = [](std::string_view text) {
    auto w = measure_drawn_text(text, {}, 20);
    EXPECT_TRUE(w);
    return w ? *w : 0;
  };

  // 4 stars are 86.4 px, 5 are 108.
  auto wrapped = layout_text_box(box(ten, 100, 1000, 20, 20));
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(texts_of(*wrapped), (std::vector<std::string>{star + star + star + star, star + star + star + star,
                                                          star + star}));

  // A height of 24 px has room for one line only. Four stars fit by themselves at 86.4 px but not
  // with the ellipsis added, so a fourth star has to go; the two checks on drawn widths below
  // confirm both sides of that limit.
  auto cut = layout_text_box(box(ten, 100, 24, 20, 20));
  ASSERT_TRUE(cut);
  ASSERT_EQ(cut->lines.size(), 1u);
  EXPECT_EQ(cut->lines[0].text, star + star + star + "\u2026");
  EXPECT_LE(drawn(cut->lines[0].text), 100.0f);
  EXPECT_GT(drawn(star + star + star + star + "\u2026"), 100.0f);

  const std::string mixed = "rated " + star + star + " \U0001F680 go";
  TextBoxRequest end = box(mixed, 300, 100, 20, 20);
  end.align = TextAlign::End;
  auto aligned = layout_text_box(end);
  ASSERT_TRUE(aligned);
  ASSERT_EQ(aligned->lines.size(), 1u);
  EXPECT_FLOAT_EQ(aligned->lines[0].x, 10 + 300 - drawn(mixed));
  // Each emoji counts 1.08 x 20 = 21.6 px, and the text pieces around them are measured
  // separately, so the sum has three text widths and three emoji.
  EXPECT_FLOAT_EQ(drawn(mixed), width_of("rated ", 20) + 3 * 21.6f + width_of(" ", 20) + width_of(" go", 20));
}

// The search as stated: wrap the whole text at every half-pixel step from the
// start size down until the lines fit or the minimum is reached.
TextBoxFit full_downward_scan(const TextBoxRequest& r) {
  auto fonts = load_font_source(measurement_font_state(), r.fonts);
  EXPECT_TRUE(fonts);
  LineWidths widths(*fonts);
  float size = r.font_size;
  for (;;) {
    auto lines = wrap_text(r.text, widths, size, r.width);
    EXPECT_TRUE(lines);
    if (!lines) return {};
    const float pitch = r.line_height * size;
    // The 0.01 px tolerance absorbs float rounding where the lines fill the height exactly, as two
    // lines at a pitch of 30 do in 60 px.
    const bool fits = static_cast<float>(lines->size()) * pitch <= r.height + 0.01f &&
                      (!r.max_lines || lines->size() <= *r.max_lines);
    // The minimum is tested after wrapping, so the lines at that size are returned even when they
    // don't fit, and all of them; the caller shortens the list.
    if (fits || size <= r.min_font_size + 0.01f) return {size, std::move(*lines)};
    // Clamping makes the minimum the last size tried even when it is off the half-pixel steps:
    // from 77.3 the scan reaches 3.3 and then takes 3.1, not 2.8. It also ensures that the loop
    // ends.
    size = std::max(size - 0.5f, r.min_font_size);
  }
}

TEST(TextBox, SearchThatSkipsStepsEqualsTheFullDownwardScan) {
  struct Case {
    const char* name;
    std::string text;
    float width, height, font_size, min_font_size;
    float line_height = 1.2f;
    std::optional<std::uint32_t> max_lines = std::nullopt;
    std::vector<std::string> fonts = {};
  };
  const std::string paragraph = words(60);
  const std::string long_word = "Supercalifragilisticexpialidocious" + std::string(40, 'x') + " end";
  const Case kCases[] = {
      {"fits at the start size", "Hello", 500, 100, 40, 10},
      {"two paragraphs", "one\ntwo", 500, 60, 40, 10},
      {"start equals minimum", paragraph, 300, 100, 20, 20},
      {"paragraph from 200", paragraph, 300, 100, 200, 0.5f},
      {"paragraph, two lines at most", paragraph, 300, 300, 120, 2, 1.2f, 2},
      {"paragraph in a tall narrow box", paragraph, 60, 900, 300, 1},
      {"tight and loose line heights", paragraph, 300, 100, 90, 1, 0.5f},
      {"line height 10", paragraph, 400, 500, 60, 1, 10.0f},
      {"blank and trailing paragraphs", "a b\n\nc d e f g\n", 120, 90, 80, 3},
      {"carriage returns", "alpha\r\nbeta gamma\r\ndelta", 150, 70, 64, 2},
      {"words wider than the box", long_word, 80, 200, 120, 4},
      {"never fits: cut at the minimum", paragraph, 100, 20, 50, 10},
      {"box lower than one line", "one two", 200, 5, 30, 8},
      {"start size 4096", "Hi there", 300, 100, 4096, 0.5f},
      {"start size not on a half pixel", paragraph, 250, 120, 77.3f, 3.1f},
      {"right-to-left and Latin", "Hello \u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 world",
       140, 80, 90, 4, 1.2f, std::nullopt, {testing::kNotoArabic}},
      {"spaces only", "     ", 50, 50, 40, 2},
      {"empty text", "", 50, 50, 40, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TextBoxRequest r = box(c.text, c.width, c.height, c.font_size, c.min_font_size);
    r.line_height = c.line_height;
    r.max_lines = c.max_lines;
    r.fonts = c.fonts;
    auto fonts = load_font_source(measurement_font_state(), r.fonts);
    ASSERT_TRUE(fonts);
    LineWidths widths(*fonts);
    auto fit = fit_text_box(r, widths);
    ASSERT_TRUE(fit);
    TextBoxFit expected = full_downward_scan(r);
    // Sizes are compared exactly, so a search that skips steps must still arrive at the same float
    // values as repeated subtraction of 0.5.
    EXPECT_EQ(fit->font_size, expected.font_size);
    // Of a text cut at the minimum, the lines shown and the one after.
    if (expected.lines.size() > lines_shown(r, expected.font_size) + 1) {
      // The condition above lets resize only shorten the list; otherwise it would pad a short one
      // with empty lines. In a 20 px box at 10 px the pitch is 12, so one line has room and two
      // are compared.
      expected.lines.resize(lines_shown(r, expected.font_size) + 1);
    }
    EXPECT_EQ(fit->lines, expected.lines);
  }
}

// 1,000 words from size 4096 down to 0.5 in a 300 x 100 box: wrapping the whole
// text at each of the 8,192 steps shapes millions of candidate lines (minutes).
// Steps taller than the box are not wrapped, a wrap stops once more lines are
// finished than fit, and each distinct line is shaped once.
TEST(TextBox, ALongTextIsFittedWithFewMeasurements) {
  TextBoxRequest r = box(words(1000), 300, 100, 4096, 0.5f);
  auto fonts = load_font_source(measurement_font_state(), r.fonts);
  ASSERT_TRUE(fonts);
  LineWidths widths(*fonts);
  auto fit = fit_text_box(r, widths);
  ASSERT_TRUE(fit);
  EXPECT_LT(fit->font_size, 4.0f);
  // This shows that the text really fits at the size found and was not just cut at the minimum.
  EXPECT_LE(static_cast<float>(fit->lines.size()) * 1.2f * fit->font_size, 100.01f);
  // About 3,000 distinct lines; without the memo every step shapes each candidate again.
  EXPECT_LT(widths.shaped(), 20000u);
}

// The render's cancel flag reaches a layout that is running: it stops with the
// render's cancellation error, not a layout, soon after the flag is set.
TEST(TextBox, CancelStopsALayoutThatIsRunning) {
  // Far too much text for the box: every small size fills the box before it is
  // given up, which takes over a second in all.
  const TextBoxRequest r = box(words(40000), 300, 100, 4096, 0.5f);
  std::atomic<bool> cancel = false;
  std::chrono::steady_clock::time_point set_at;
  // The thread uses set_at and cancel by reference, so both must outlive it. The 50 ms wait lets
  // the layout get under way before the flag is set.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    set_at = std::chrono::steady_clock::now();
    cancel.store(true);
  });
  auto layout = layout_text_box(r, &cancel);
  const auto returned_at = std::chrono::steady_clock::now();
  // The join must come before the ASSERT, which returns from the test on failure: destroying a
  // thread that is still joinable ends the program. It also makes set_at, a plain variable written
  // by the other thread, safe to read below. The return time is taken before the join, so waiting
  // for the thread isn't counted.
  canceller.join();
  ASSERT_FALSE(layout);
  EXPECT_EQ(model::message(layout.error()), "Render cancelled");
  EXPECT_LT(returned_at - set_at, std::chrono::seconds(2));
}

}  // namespace
}  // namespace orvane::scene

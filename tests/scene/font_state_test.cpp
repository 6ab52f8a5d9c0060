/*
 * Checks how the default font is picked from two environment variables and how a list of source
 * strings becomes a list of fonts. A test builds a FontState under a controlled environment and
 * hands it to load_font_source, which fills the state's font_cache with files it loads and ends
 * the result with the state's default font. The variables must be set before load_default_fonts
 * runs, because it reads them. Glyph lookups and FontRef comparisons tell which font came back.
 */
#include "scene/font_state.h"

#include "font_test_support.h"
#include "scene/font_embedded.h"
#include "scene/shaping_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace orvane::scene {
namespace {

using testing::kNotoArabic;
using testing::kNotoHebrew;
using testing::scratch_dir;

// Sets or clears the font environment for one test and restores it afterwards.
class FontEnvironment {
 public:
  // Both variables are written even for a null argument, so a value from the surrounding shell
  // cannot reach the test.
  FontEnvironment(const char* font_path, const char* use_system) {
    set("ORVANE_FONT_PATH", font_path);
    set("ORVANE_USE_SYSTEM_FONTS", use_system);
  }
  // Leaves both variables unset, so the next table case starts from an empty environment.
  ~FontEnvironment() {
    ::unsetenv("ORVANE_FONT_PATH");
    ::unsetenv("ORVANE_USE_SYSTEM_FONTS");
  }

 private:
  static void set(const char* name, const char* value) {
    // Null means unset, which differs from an empty string; the final 1 makes setenv replace an
    // existing value.
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
};

TEST(FontState, EmbeddedFontHasTheNotoSansMetrics) {
  // The size floor catches an embedded blob that is empty or cut short before the metrics are
  // read.
  EXPECT_GT(embedded_default_font().size(), 100000u);
  const FontRef font = embedded_font();
  ASSERT_TRUE(font);
  EXPECT_EQ(font->units_per_em(), 1000.0f);
  EXPECT_EQ(font->ascender(), 1069.0f);
  EXPECT_EQ(font->descender(), -293.0f);
  // Glyph 0 is the missing-glyph slot of a font, so a nonzero result means the font covers the
  // character.
  EXPECT_NE(font->glyph_for(U'A'), 0u);
  EXPECT_EQ(font->glyph_for(U'\u05D0'), 0u);  // no Hebrew in Noto Sans
}

// An unusable setting must fall back to the embedded font rather than leave the state without one.
TEST(FontState, DefaultFontFromTheEnvironment) {
  const FontRef embedded = embedded_font();
  struct Case {
    const char* name;
    const char* font_path;
    const char* use_system;
    // Acts as a switch between the two expectations below; the path itself is not compared.
    std::string expected_first_glyph_font;  // "" = the embedded font
  };
  // Must outlive kCases, which keeps raw c_str() pointers into this string and into fifo.
  const std::string padded = " " + kNotoHebrew + "\t";
  // A FIFO would block a plain read for ever: it is refused like a directory.
  const std::string fifo = (scratch_dir("default_font") / "font.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Case kCases[] = {
      {"nothing set", nullptr, nullptr, ""},
      {"missing file", "/nonexistent/font.ttf", nullptr, ""},
      {"blank path", "   ", nullptr, ""},
      {"valid font, trimmed", padded.c_str(), nullptr, kNotoHebrew},
      {"directory", "/usr/share/fonts", nullptr, ""},
      {"fifo", fifo.c_str(), nullptr, ""},
      {"system fonts TRUE is not true", nullptr, "TRUE", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Has to be built before the load below and lives until the end of this iteration.
    FontEnvironment env(c.font_path, c.use_system);
    FontState state = load_default_fonts();
    ASSERT_TRUE(state.default_font);
    if (c.expected_first_glyph_font.empty()) {
      EXPECT_EQ(state.default_font, embedded);
    } else {
      EXPECT_NE(state.default_font, embedded);
      // The Hebrew letter alef is absent from the embedded font, so finding it proves that the
      // file was loaded.
      EXPECT_NE(state.default_font->glyph_for(U'\u05D0'), 0u);
    }
  }
}

TEST(FontState, SystemFontsAreTriedWhenAsked) {
  // "1" turns the system fonts on, while the table above shows that "TRUE" does not.
  FontEnvironment env(nullptr, "1");
  FontState state = load_default_fonts();
  // On Linux the DejaVu Sans fallback is installed with the fonts package.
  if (!std::ifstream("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")) GTEST_SKIP();
  EXPECT_NE(state.default_font, embedded_font());
}

// The font of last resort is DejaVu Sans, built in: the environment chooses the
// default font only, and resolved font lists never hold the last resort, which
// shaping reaches for the characters they lack.
TEST(FontState, TheLastResortIsBuiltInWhateverTheEnvironment) {
  EXPECT_GT(embedded_fallback_font().size(), 100000u);
  const FontRef& last = fallback_font();
  ASSERT_TRUE(last);
  // 2048 units per em, against 1000 for the embedded default, tells the two built-in fonts apart.
  EXPECT_EQ(last->units_per_em(), 2048.0f);
  for (char32_t c : {U'\u2713', U'\u279C', U'\u258B', U'\u2190', U'\u2500'}) EXPECT_NE(last->glyph_for(c), 0u);

  // Neither default font has the check mark shaped below, so its glyph has to come from the last
  // resort.
  const char* kPaths[] = {nullptr, kNotoHebrew.c_str()};
  for (const char* path : kPaths) {
    SCOPED_TRACE(path == nullptr ? "embedded default" : path);
    FontEnvironment env(path, nullptr);
    FontState state = load_default_fonts();
    EXPECT_NE(state.default_font, last);
    auto fonts = load_font_source(state, {});
    ASSERT_TRUE(fonts);
    // An empty source list resolves to the default font alone; a size of 2 would mean the last
    // resort had slipped in.
    ASSERT_EQ(fonts->size(), 1u);
    auto line = shape_text("\u2713", *fonts, 20);
    ASSERT_TRUE(line);
    ASSERT_EQ(line->glyphs.size(), 1u);
    EXPECT_EQ(line->glyphs[0].font, last);
  }
}

TEST(FontState, BundledKeyNamesTheStatesDefaultFont) {
  // A Hebrew default differs from the embedded font, so a bundled key resolving to the embedded
  // one would fail here.
  FontEnvironment env(kNotoHebrew.c_str(), nullptr);
  FontState state = load_default_fonts();
  const std::vector<std::string> sources = {"<bundled:NotoSans-Regular>", " file://<bundled:Other> "};
  auto fonts = load_font_source(state, sources);
  ASSERT_TRUE(fonts);
  // Two sources plus the appended default: repeats of the same font are kept.
  ASSERT_EQ(fonts->size(), 3u);
  for (const FontRef& font : *fonts) EXPECT_EQ(font, state.default_font);
  // Bundled keys resolve without touching the file cache.
  EXPECT_EQ(state.font_cache.size(), 0u);
}

TEST(FontState, FileSourcesResolveInOrderAndAreCached) {
  FontState state = load_default_fonts();
  const std::vector<std::string> sources = {"  file://" + kNotoHebrew + "  ", kNotoArabic, kNotoHebrew};
  auto fonts = load_font_source(state, sources);
  ASSERT_TRUE(fonts);
  ASSERT_EQ(fonts->size(), 4u);
  EXPECT_NE((*fonts)[0]->glyph_for(U'\u05D0'), 0u);
  EXPECT_NE((*fonts)[1]->glyph_for(U'\u0627'), 0u);
  EXPECT_EQ((*fonts)[2], (*fonts)[0]);  // the prefixed and the plain path share one entry
  EXPECT_EQ((*fonts)[3], state.default_font);
  // Hebrew and Arabic take one entry each; the repeated path and the default font add none.
  EXPECT_EQ(state.font_cache.size(), 2u);

  // Resolving an empty list on a state with cached files must not bring those files back.
  auto just_default = load_font_source(state, {});
  ASSERT_TRUE(just_default);
  ASSERT_EQ(just_default->size(), 1u);
  EXPECT_EQ(just_default->front(), state.default_font);
}

TEST(FontState, SourceFailures) {
  const std::filesystem::path dir = scratch_dir("font_sources");
  const std::string text_file = (dir / "notes.ttf").string();
  std::ofstream(text_file) << "this is not a font";
  const std::string huge_file = (dir / "huge.ttf").string();
  { std::ofstream(huge_file).close(); }
  // One byte over the limit: 33554433 is refused for its size.
  std::filesystem::resize_file(huge_file, kMaxFontFileBytes + 1);  // sparse
  const std::string limit_file = (dir / "limit.ttf").string();
  { std::ofstream(limit_file).close(); }
  // Exactly at the limit the size check passes, and the zero-filled content then fails as a font,
  // so the limit is inclusive.
  std::filesystem::resize_file(limit_file, kMaxFontFileBytes);
  const std::string fifo = (dir / "pipe.ttf").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    std::string source;
    std::string path;
    std::string reason;
  };
  const Case kCases[] = {
      {"file://", "file://", "font source path must not be empty"},
      {"", "", "font source path must not be empty"},
      {"   ", "", "font source path must not be empty"},
      {" https://example.com/a.ttf ", "https://example.com/a.ttf",
       "remote font sources are not supported by native rendering"},
      {dir.string(), dir.string(), "font source is not a regular file"},
      {fifo, fifo, "font source is not a regular file"},
      {huge_file, huge_file, "font exceeds the 33554432 byte safety limit"},
      {limit_file, limit_file, "unsupported or invalid font data: InvalidFont"},
      {text_file, text_file, "unsupported or invalid font data: InvalidFont"},
      {"/nonexistent/x.ttf", "/nonexistent/x.ttf", "No such file or directory (os error 2)"},
      // the part before the NUL is a font, yet the path names no file
      {std::string(testing::kNotoHebrew) + '\0' + "x", std::string(testing::kNotoHebrew) + '\0' + "x",
       "file name contained an unexpected NUL byte"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    // A new state for each case keeps the cache count below independent of earlier cases.
    FontState state = load_default_fonts();
    // The valid source comes first, to show that it stays cached although the whole call fails.
    const std::vector<std::string> sources = {testing::kNotoHebrew, c.source};
    auto fonts = load_font_source(state, sources);
    ASSERT_FALSE(fonts);
    EXPECT_EQ(fonts.error(), (FontError{c.path, c.reason}));
    EXPECT_EQ(state.font_cache.size(), 1u);  // only the source before the failing one
  }
}

TEST(FontState, MeasurementStateIsBuiltOnce) {
  FontState& first = measurement_font_state();
  // Equal addresses mean that both calls return the same object, so changes made through one
  // reference are seen through the other.
  EXPECT_EQ(&first, &measurement_font_state());
  EXPECT_TRUE(first.default_font);
}

}  // namespace
}  // namespace orvane::scene

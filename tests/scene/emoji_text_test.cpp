#include "scene/emoji_text.h"

#include "base/utf8.h"
#include "scene/emoji_paint.h"
#include "scene/font_state.h"
#include "scene/text_layout.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>
#include <utility>
#include <vector>

namespace orvane::scene {
namespace {

// Which text holds an emoji. In U+2600..U+27BF only the symbols the painter has a
// design for, those Unicode shows as emoji by default, and those followed by U+FE0F
// are emoji; the other emoji ranges are emoji whatever follows. A zero-width joiner
// or U+FE0F without an emoji is not one.
TEST(EmojiText, WhichCodePointsAreEmoji) {
  struct Case {
    const char* name;
    const char* text;
    bool emoji;
  };
  const Case kCases[] = {
      {"hand after letters", "hi \U0001F44B", true},
      {"rocket", "\U0001F680", true},
      {"flag", "\U0001F1E9\U0001F1EA", true},
      {"joined sequence", "\U0001F468\u200D\U0001F4BB", true},
      {"heart: a design of its own", "\u2764", true},
      {"heart with selector", "\u2764\uFE0F", true},
      {"black star: a design", "\u2605", true},
      {"high voltage: a design", "\u26A1", true},
      {"sparkles: a design", "\u2728", true},
      {"umbrella with rain: emoji presentation", "\u2614", true},
      {"check mark button: emoji presentation", "\u2705", true},
      {"sun with selector", "\u2600\uFE0F", true},
      {"check mark with selector", "x \u2713\uFE0F", true},
      {"sun alone is text", "\u2600", false},
      {"check mark is text", "\u2713 Render complete", false},
      {"heavy arrow is text", "\u279C  orvane", false},
      {"check mark then text selector", "\u2713\uFE0E", false},
      {"block element", "\u258B", false},
      {"lone joiner", "\u200D", false},
      {"joiner between letters", "a\u200Db", false},
      {"lone selector", "\uFE0F", false},
      {"selector after a letter", "x\uFE0F", false},
      {"selector before a symbol", "\uFE0F\u2713", false},
      {"accented letters", "plain \u00e9", false},
      {"empty", "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(has_emoji_code_point(c.text), c.emoji);
  }
}


// The same rule holds wherever a character lies: a design of its own or emoji
// presentation makes a picture, and so does U+FE0F after a character outside ASCII
// with the property Emoji that is no letter or digit. ASCII and letters stay text
// with the selector; a symbol that is not Emoji stays text outside U+2600..U+27BF.
TEST(EmojiText, OutsideTheSymbolBlocksTheSameRuleHolds) {
  struct Case {
    const char* name;
    const char* text;
    bool emoji;
  };
  const Case kCases[] = {
      {"white medium star: a design", "\u2B50", true},
      {"heavy large circle: emoji presentation", "\u2B55", true},
      {"watch: emoji presentation", "\u231A", true},
      {"black large square: emoji presentation", "\u2B1B", true},
      {"star with selector", "\u2B50\uFE0F", true},
      {"watch with text selector: still emoji presentation", "\u231A\uFE0E", true},
      {"star inside text", "rated \u2B50\u2B50\u2B50 by users", true},
      {"mahjong tile: emoji presentation beyond the blocks", "\U0001F004", true},
      {"squared cool: emoji presentation beyond the blocks", "\U0001F192", true},
      {"copyright with selector", "\u00A9\uFE0F", true},
      {"copyright alone is text", "\u00A9 2026", false},
      {"trade mark with selector", "\u2122\uFE0F", true},
      {"double exclamation with selector", "\u203C\uFE0F", true},
      {"left-right arrow with selector", "\u2194\uFE0F", true},
      {"left-right arrow alone is text", "\u2194", false},
      {"play button with selector", "\u25B6\uFE0F", true},
      {"play button alone is text", "\u25B6", false},
      {"leftwards arrow with selector", "\u2B05\uFE0F", true},
      {"leftwards arrow then text selector", "\u2B05\uFE0E", false},
      {"blood type A with selector", "\U0001F170\uFE0F", true},
      {"blood type A alone: a picture only where no font has it", "\U0001F170", false},
      {"circled M with selector", "\u24C2\uFE0F", true},
      {"information source (a letter) with selector", "\u2139\uFE0F", false},
      {"number sign with selector", "#\uFE0F", false},
      {"keycap one", "1\uFE0F\u20E3", true},
      {"keycap number sign", "#\uFE0F\u20E3", true},
      {"keycap asterisk after text", "press *\uFE0F\u20E3", true},
      {"keycap without selector: a picture only where no font has it", "1\u20E3", false},
      {"keycap with text selector", "1\uFE0E\u20E3", false},
      {"enclosing keycap after a letter", "a\uFE0F\u20E3", false},
      {"asterisk with selector", "*\uFE0F", false},
      {"accented letter with selector", "\u00E9\uFE0F", false},
      {"Greek letter with selector", "\u03A9\uFE0F", false},
      {"Arabic-Indic digit with selector", "\u0661\uFE0F", false},
      {"rightwards arrow (not Emoji) with selector", "\u2192\uFE0F", false},
      {"selector before the star's neighbour", "\uFE0F\u2194", false},
      {"check mark with selector: the dingbats keep taking it", "\u2713\uFE0F", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(has_emoji_code_point(c.text), c.emoji);
  }
}

bool has(char32_t c, UProperty property) { return u_hasBinaryProperty(static_cast<UChar32>(c), property) != 0; }

// The classification before characters beyond the emoji and symbol blocks were
// looked at: the emoji blocks whole, and in U+2600..U+27BF a design, emoji
// presentation or a following U+FE0F.
bool old_rule(char32_t c, bool selector_follows) {
  if ((c >= 0x1F1E6 && c <= 0x1F1FF) || (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F680 && c <= 0x1FAFF)) {
    return true;
  }
  return c >= 0x2600 && c <= 0x27BF && (selector_follows || has_emoji_design(c) || has(c, UCHAR_EMOJI_PRESENTATION));
}

// Every Unicode scalar value, alone and before U+FE0F, U+FE0E and a letter: it is
// a picture exactly when it was one before or the rule makes it one (a design of
// its own, Emoji_Presentation, or a non-ASCII Emoji that is no letter or digit
// before U+FE0F). So every code point with emoji presentation is a picture, a
// letter or digit never turns into one by the selector, and nothing in the old
// ranges changes but what the rule adds.
TEST(EmojiText, EveryCodePointFollowsTheRule) {
  std::size_t presentation = 0, failures = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;  // surrogates: no UTF-8 of their own
    std::string alone;
    base::append_utf8(alone, c);
    const bool own = has_emoji_design(c) || has(c, UCHAR_EMOJI_PRESENTATION);
    const bool asked = c >= 0x80 && has(c, UCHAR_EMOJI) && u_isalnum(static_cast<UChar32>(c)) == 0;
    struct Follower {
      const char* text;
      bool selector;
    };
    for (const Follower f : {Follower{"", false}, Follower{"\uFE0F", true}, Follower{"\uFE0E", false},
                             Follower{"a", false}}) {
      const bool want = old_rule(c, f.selector) || own || (f.selector && asked);
      if (has_emoji_code_point(alone + f.text) != want) {
        ADD_FAILURE() << "U+" << std::hex << std::uppercase << static_cast<std::uint32_t>(c)
                      << (f.selector ? " before U+FE0F" : "") << " should " << (want ? "" : "not ")
                      << "be a picture";
        if (++failures > 20) return;  // enough to see the pattern
      }
    }
    presentation += has(c, UCHAR_EMOJI_PRESENTATION) ? 1 : 0;
  }
  EXPECT_EQ(failures, 0u);
  EXPECT_GT(presentation, 1000u);  // ICU knows the emoji properties
}

// Drawing and measuring cut a text the same way: the clusters that hold a picture
// are pieces of their own, measured 1.08 x size as they are drawn.
TEST(EmojiText, PicturesOutsideTheBlocksAreMeasuredAsDrawn) {
  const std::vector<FontRef> fonts{embedded_font()};
  for (const char* emoji : {"\u2B50", "\u2B55", "\u231A", "\u2B1B", "\u00A9\uFE0F", "\U0001F170\uFE0F",
                            "#\uFE0F\u20E3", "\u3030"}) {
    SCOPED_TRACE(emoji);
    const std::string text = std::string("a") + emoji + "b";
    const std::vector<DrawnPiece> pieces = drawn_pieces(text, fonts);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_FALSE(pieces[0].emoji);
    EXPECT_TRUE(pieces[1].emoji);
    EXPECT_EQ(pieces[1].text, emoji);
    EXPECT_FALSE(pieces[2].emoji);
    auto whole = measure_drawn_text(text, {}, 20.0f);
    auto a = measure_text("a", {}, 20.0f);
    auto b = measure_text("b", {}, 20.0f);
    ASSERT_TRUE(whole && a && b);
    EXPECT_FLOAT_EQ(*whole, *a + kEmojiAdvancePerSize * 20.0f + *b);
  }
  for (const char* text : {"\u2139\uFE0F", "#\uFE0F", "\u00A9", "\u2194"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(drawn_pieces(text, fonts).size(), 1u);
    EXPECT_FALSE(drawn_pieces(text, fonts)[0].emoji);
  }
}

// A picture never swallows the letter an emoji modifier or a combining keycap
// follows (one grapheme cluster): "a🏻" drew one smiley and no "a". The letter,
// with its marks, is text and the rest the picture; a cluster that starts with an
// emoji code point (a keycap's digit, a thumb with its tone) stays one picture.
TEST(EmojiText, APictureLeavesTheLetterItFollowsAsText) {
  const std::vector<FontRef> fonts{embedded_font()};
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, bool>> pieces;  // text, emoji
  };
  const Case kCases[] = {
      {"a🏻", {{"a", false}, {"🏻", true}}},
      {"xy é🏿z", {{"xy é", false}, {"🏿", true}, {"z", false}}},
      {"a⃣ b️⃣", {{"a", false}, {"⃣", true}, {" b", false}, {"️⃣", true}}},
      {"д🏽", {{"д", false}, {"🏽", true}}},
      {"1️⃣", {{"1️⃣", true}}},
      {"👍🏽!", {{"👍🏽", true}, {"!", false}}},
      {"🏻", {{"🏻", true}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::vector<std::pair<std::string, bool>> got;
    for (const DrawnPiece& piece : drawn_pieces(c.text, fonts)) got.emplace_back(piece.text, piece.emoji);
    EXPECT_EQ(got, c.pieces);
  }
}

// An emoji character is a picture exactly where none of the text's fonts and the
// font of last resort has its glyphs; a keycap asking for emoji always is. So 🅰 is
// set in a symbols font that has it, and drawn (and measured) as a picture in the
// default fonts, which lack it.
TEST(EmojiText, EmojiCharactersArePicturesWhereNoFontHasThem) {
  const std::string kSymbols = "/usr/share/fonts/truetype/noto/NotoSansSymbols-Regular.ttf";
  const std::vector<std::string> symbols{kSymbols};
  auto with_symbols = load_font_source(measurement_font_state(), symbols);
  ASSERT_TRUE(with_symbols);
  const std::vector<FontRef> plain{embedded_font()};
  struct Case {
    const char* text;
    bool plain_picture;    // with the default font
    bool symbols_picture;  // with the symbols font first
  };
  const Case kCases[] = {
      {"\U0001F170", true, false},      {"\U0001F170\uFE0E", true, false}, {"\u3297", true, true},
      {"\u3030", true, true},           {"1\u20E3", true, false},       {"1\uFE0F\u20E3", true, true},
      {"\u00A9", false, false},         {"\u2194", false, false},       {"a", false, false},
      {"\u200D", false, false},         {"\uFE0F", false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_drawn_as_picture(c.text, plain), c.plain_picture);
    EXPECT_EQ(is_drawn_as_picture(c.text, *with_symbols), c.symbols_picture);
  }
  auto in_symbols = measure_drawn_text("\U0001F170", symbols, 20.0f);
  auto in_plain = measure_drawn_text("\U0001F170", {}, 20.0f);
  auto set = measure_text("\U0001F170", symbols, 20.0f);
  ASSERT_TRUE(in_symbols && in_plain && set);
  EXPECT_FLOAT_EQ(*in_symbols, *set);
  EXPECT_FLOAT_EQ(*in_plain, kEmojiAdvancePerSize * 20.0f);
}

}  // namespace
}  // namespace orvane::scene

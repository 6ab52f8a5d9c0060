#include "scene/emoji_text.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orvane::scene

// Flowchart boxes and label backings are sized from estimates, never measured:
// an emoji (a keycap, a flag, a joined sequence, with its selectors and skin
// tones) must grow them by what text drawing draws for it, one picture.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "charts/mermaid.h"
#include "charts/text_estimate.h"
#include "scene/text_layout.h"

namespace orvane::charts {
namespace {

// How much wider text drawing sets `text` than `before` at `size`.
float drawn_growth(const std::string& before, const std::string& text, float size) {
  const auto with = scene::measure_drawn_text(text, {}, size);
  const auto without = scene::measure_drawn_text(before, {}, size);
  EXPECT_TRUE(with.has_value() && without.has_value());
  return with.value_or(0.0f) - without.value_or(0.0f);
}

struct Sizes {
  float box = 0.0f;      // the first box's width
  float backing = 0.0f;  // the edge label's backing's width
};

// The widths a flowchart gives box A named `name` and the label `label` of its
// edge to B.
Sizes chart_sizes(const std::string& name, const std::string& label) {
  const auto nodes = render_mermaid("graph LR\nA[" + name + "] -->|" + label + "| B[x]", MermaidTheme::dark());
  EXPECT_TRUE(nodes.has_value());
  Sizes sizes;
  if (!nodes) return sizes;
  bool box_seen = false;
  for (std::size_t i = 0; i < nodes->size(); ++i) {
    const auto* r = std::get_if<model::Rect>(&(*nodes)[i]);
    if (r == nullptr) continue;
    if (r->stroke && !box_seen) {
      sizes.box = r->width;
      box_seen = true;
    }
    const auto* t = i + 1 < nodes->size() ? std::get_if<model::Text>(&(*nodes)[i + 1]) : nullptr;
    if (!r->stroke && t != nullptr && t->text == label) sizes.backing = r->width;
  }
  EXPECT_TRUE(box_seen && sizes.backing > 0.0f) << name << " / " << label;
  return sizes;
}

// Two of each picture added to a box name (14 px text) and to an edge label
// (11 px) grow the box and the backing by what they draw, within 1 px.
TEST(TextEstimate, PicturesGrowBoxesAndBackingsAsTheyAreDrawn) {
  const char* pictures[] = {
      "\U0001F680",                                        // rocket, a design of its own
      "\U0001F600",                                        // grinning face, the smiley
      "1\uFE0F\u20E3",                                     // keycap 1
      "#\uFE0F\u20E3",                                     // keycap #
      "\U0001F468\u200D\U0001F469\u200D\U0001F467",         // family, joined
      "\U0001F1E9\U0001F1EA",                              // flag of two regional indicators
      "\U0001F44D\U0001F3FD",                              // thumbs up, skin tone
      "\u2764\uFE0F",                                      // heart asking for the picture
      "\u2705",                                            // check mark shown as emoji
      "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F",  // tag sequence
      "\u2764\uFE0F\u200D\U0001F525",                      // heart on fire
  };
  const std::string name = "Deploy the build";
  const std::string label = "go";
  const Sizes plain = chart_sizes(name, label);
  for (const char* p : pictures) {
    SCOPED_TRACE(p);
    const std::string two = std::string(p) + p;
    const Sizes with = chart_sizes(name + two, label + two);
    EXPECT_NEAR(with.box - plain.box, drawn_growth(name, name + two, 14.0f), 1.0f);
    EXPECT_NEAR(with.backing - plain.backing, drawn_growth(label, label + two, 11.0f), 1.0f);
  }
}

// Text without pictures is estimated as before: a character (a byte for
// labels) at a fixed width, an emoji that Unicode shows as text (a check mark, an
// arrow, the copyright sign) as a character; a picture counts once whatever its
// length, and a keycap or selector without its emoji counts as characters.
TEST(TextEstimate, CountsPicturesOnceAndEverythingElseAsBefore) {
  struct Case {
    const char* text;
    std::size_t characters, bytes, pictures;
  };
  const Case cases[] = {
      {"Deploy", 6, 6, 0},
      {"S\u00E3o \u914D\u4FE1 \u2713 \u2192 \u00A9", 12, 22, 0},  // accents, CJK, text symbols
      {"go \U0001F680!", 4, 4, 1},
      {"1\uFE0F\u20E3 #\uFE0F\u20E3", 1, 1, 2},
      {"1\u20E3", 0, 0, 1},                       // a keycap without the selector
      {"1\uFE0F", 2, 4, 0},                       // a selector and no keycap mark: text
      {"\u2764\uFE0F\u200D\U0001F525x", 1, 1, 1},  // joined sequence, then a letter
      {"\U0001F1E9\U0001F1EA\U0001F1EB", 0, 0, 2},  // a flag, and a lone indicator
      {"a\U0001F3FB", 1, 1, 1},                   // a letter, then a skin tone
      {"\u200D\uFE0F", 2, 6, 0},                  // joiner and selector alone
      {"\xF0\x9F\x9A", 1, 3, 0},                  // a cut emoji: ill-formed bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const DrawnCount n = count_drawn(c.text);
    EXPECT_EQ(n.characters, c.characters);
    EXPECT_EQ(n.bytes, c.bytes);
    EXPECT_EQ(n.pictures, c.pictures);
  }
  // Pie labels: a keycap, a flag or a joined family is as wide as one emoji.
  for (const char* p : {"1\uFE0F\u20E3", "\U0001F1E9\U0001F1EA", "\U0001F468\u200D\U0001F469\u200D\U0001F467"}) {
    EXPECT_FLOAT_EQ(semibold_text_width(std::string("Q3 ") + p, 13.0f), semibold_text_width("Q3 \U0001F680", 13.0f)) << p;
  }
}

}  // namespace
}  // namespace orvane::charts

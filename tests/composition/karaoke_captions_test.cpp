/*
 * Renders the karaoke design at chosen frames and checks the returned nodes by their position in
 * the list. Nodes 5 to 10 hold five words and one highlight rectangle, which word_states turns
 * into marked strings, so a caption state compares as a whole. The other tests read single nodes,
 * so a changed node order breaks them too.
 */
#include <gtest/gtest.h>

#include "composition/builtin_designs.h"
#include "render_design.h"

namespace orvane::composition {
namespace {

using model::Rect;
using model::Text;

// The word texts in node order with a marker: * active, - spoken, ' ' upcoming.
std::vector<std::string> word_states(const model::NodeList& nodes) {
  std::vector<std::string> states;
  // Adding 2 to i leaves out the two trailing nodes and cannot wrap on a short list, as size() - 2
  // would.
  for (std::size_t i = 5; i + 2 < nodes.size(); ++i) {
    if (std::holds_alternative<Rect>(nodes[i])) continue;  // the active word's highlight
    const auto& word = std::get<Text>(nodes[i]);
    const char marker = word.weight == 800 ? '*' : word.color == rgb(0xC8C8C8) ? '-' : ' ';
    states.push_back(marker + word.text);
  }
  return states;
}

TEST(KaraokeCaptions, OneWordIsActiveOnEveryFrame) {
  struct Case {
    std::uint32_t frame;  // of 101 frames: frame 20 is p = 0.2 exactly
    std::vector<std::string> states;
  };
  // Five words take 0.2 of p each: frame 19 gives 0.19 x 5 = 0.95, still the first word, and frame
  // 20 gives 1. At frame 100 the product is 5, past the last index, and the last word stays
  // active.
  const Case kCases[] = {
      {0, {"*Orvane", " builds", " native", " video", " fast"}},
      {19, {"*Orvane", " builds", " native", " video", " fast"}},
      {20, {"-Orvane", "*builds", " native", " video", " fast"}},
      {99, {"-Orvane", "-builds", "-native", "-video", "*fast"}},
      {100, {"-Orvane", "-builds", "-native", "-video", "*fast"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.frame);
    const model::NodeList nodes =
        render_design(kKaraokeCaptions, c.frame, model::VideoConfig{30.0, 1920, 1080, 101});
    ASSERT_EQ(nodes.size(), 13u);
    EXPECT_EQ(word_states(nodes), c.states);
  }
}

TEST(KaraokeCaptions, GeometryAtFullHd) {
  const model::NodeList nodes =
      render_design(kKaraokeCaptions, 0, model::VideoConfig{30.0, 1920, 1080, 101});
  ASSERT_EQ(nodes.size(), 13u);
  const auto& pill = std::get<Rect>(nodes[2]);
  EXPECT_FLOAT_EQ(pill.width, 280.0f);
  EXPECT_FLOAT_EQ(pill.x, 820.0f);
  EXPECT_EQ(std::get<Text>(nodes[3]).text, "#ORVANE #VIDEO #NATIVE");

  const auto& highlight = std::get<Rect>(nodes[5]);
  EXPECT_EQ(highlight.fill, rgb(0xFFE600, 51));
  EXPECT_FLOAT_EQ(highlight.width, 291.84f + 16.0f);
  const auto& active = std::get<Text>(nodes[6]);
  EXPECT_FLOAT_EQ(active.size, 64.4f);
  EXPECT_FLOAT_EQ(active.y, 542.0f);
  // The step is 330.24, the 291.84 word width plus a 38.4 gap. Index 6 + i relies on frame 0,
  // where the highlight precedes the first word.
  const float starts[] = {153.6f, 483.84f, 814.08f, 1144.32f, 1474.56f};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const auto& word = std::get<Text>(nodes[6 + i]);
    EXPECT_NEAR(word.x, starts[i], 1e-3f);
    if (i > 0) {
      EXPECT_EQ(word.size, 56.0f);
      EXPECT_EQ(word.color, rgb(0xFFFFFF, 102));
    }
  }
  EXPECT_EQ(std::get<Text>(nodes[11]).text, "SPEECH SYNCHRONIZED");
}

TEST(KaraokeCaptions, SmallFrame) {
  const model::NodeList nodes =
      render_design(kKaraokeCaptions, 0, model::VideoConfig{30.0, 400, 300, 101});
  EXPECT_FLOAT_EQ(std::get<Rect>(nodes.at(2)).width, 240.0f);
  EXPECT_FLOAT_EQ(std::get<Text>(nodes.at(7)).size, 28.0f);
}

}  // namespace
}  // namespace orvane::composition

#include "charts/svg_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "chart_test_support.h"

namespace orvane::charts {
namespace {

using model::Circle;
using model::Color;
using model::Group;
using model::NodeList;
using model::Path;
using model::Rect;
using model::Text;

constexpr Color kBlack{0, 0, 0, 255};
constexpr Color kClear{0, 0, 0, 0};
constexpr Color kRed{255, 0, 0, 255};
constexpr Color kBlue{0, 0, 255, 255};

NodeList parse(std::string_view markup) {
  auto document = parse_svg(markup);
  EXPECT_TRUE(document.has_value()) << document.error();
  return document ? document->nodes : NodeList{};
}

Text text_node(std::string text, float x, float y, float size = 16, Color color = kBlack,
               std::uint16_t weight = 400) {
  return Text{.text = std::move(text), .fonts = {}, .x = x, .y = y, .size = size, .color = color,
              .weight = weight};
}

Group group_of(model::SceneNode child, float tx, float ty, float sx = 1, float sy = 1,
               float rotation = 0) {
  Group g;
  g.children.push_back(std::move(child));
  g.translate_x = tx;
  g.translate_y = ty;
  g.scale_x = sx;
  g.scale_y = sy;
  g.rotation = rotation;
  return g;
}

TEST(ParseSvg, ShapesAndTheirDefaults) {
  struct Case {
    const char* markup;
    NodeList expected;
  };
  const Case kCases[] = {
      {"<rect width=\"30\" height=\"40\"/>", {Rect{0, 0, 30, 40, kBlack, 0, 0, std::nullopt}}},
      {"<rect width=\"30\" height=\"40\"></rect>", {}},
      {"<RECT width=\"30\" height=\"40\"/><svg:rect width=\"1\" height=\"1\"/>",
       {Rect{0, 0, 30, 40, kBlack, 0, 0, std::nullopt}}},
      {"<rect width=\"30\"/><rect width=\"30\" height=\"4%\"/>", {}},
      {"<rect x=\"1px\" y=\" 2pt \" width=\"-3\" height=\"4\" rx=\"abc\" ry=\"5\"/>",
       {Rect{1, 2, -3, 4, kBlack, 0, 0, std::nullopt}}},
      {"<rect width=\"1\" height=\"1\" ry=\"5\"/>", {Rect{0, 0, 1, 1, kBlack, 0, 5, std::nullopt}}},
      {"<line x2=\"10\" y2=\"10\"/>", {Path{"M 0 0 L 10 10", 1, 1, std::nullopt, kBlack}}},
      {"<line x1=\"0.1\" y1=\"-0\" x2=\"2.5\" y2=\"-0.25\"/>",
       {Path{"M 0.1 -0 L 2.5 -0.25", 1, 1, std::nullopt, kBlack}}},
      {"<polygon points=\"0,0 10,0 10,10\"/>",
       {Path{"M 0 0 L 10 0 L 10 10 Z", 1, 1, kBlack, std::nullopt}}},
      {"<polyline points=\"0,0 10,0 10,10\"/>",
       {Path{"M 0 0 L 10 0 L 10 10", 1, 1, std::nullopt, std::nullopt}}},
      {"<polyline points=\"1 2 3\"/>", {}},
      {"<polyline points=\"1,,2 x 3 4 5\"/>",
       {Path{"M 1 2 L 3 4", 1, 1, std::nullopt, std::nullopt}}},
      {"<path d=\"  \"/><path/>", {}},
      {"<path d=\" m0 0 h5 \" fill=\"none\" stroke=\"red\" stroke-width=\"2px\"/>",
       {Path{" m0 0 h5 ", 2, 1, std::nullopt, kRed}}},
      {"<circle r=\"1\" fill=\"none\"/>", {Circle{0, 0, 1, kClear, 0, std::nullopt}}},
      {"<circle r=\"1\" fill=\"#f00\" stroke=\"currentColor\"/>",
       {Circle{0, 0, 1, kClear, 0, std::nullopt}}},
      // A declaration wins over the attribute, even when it is unusable.
      {"<circle r=\"1\" fill=\"red\" style=\"FILL : blue ; stroke:red\"/>",
       {Circle{0, 0, 1, kBlue, 0, kRed}}},
      {"<circle r=\"1\" fill=\"red\" style=\"fill: bogus\"/>",
       {Circle{0, 0, 1, kClear, 0, std::nullopt}}},
      {"<circle r=\"1\" FILL=\"red\"/>", {Circle{0, 0, 1, kBlack, 0, std::nullopt}}},
      {"<circle r=\"1\" fill=\"red\" fill=\"blue\"/>", {Circle{0, 0, 1, kRed, 0, std::nullopt}}},
      // Shapes inside definitions count like any other.
      {"<defs><clipPath><rect width=\"1\" height=\"2\"/></clipPath></defs>",
       {Rect{0, 0, 1, 2, kBlack, 0, 0, std::nullopt}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.markup);
    EXPECT_EQ(parse(c.markup), c.expected);
  }
}

TEST(ParseSvg, GroupSettingsReachTheirContent) {
  struct Case {
    const char* markup;
    NodeList expected;
  };
  const Case kCases[] = {
      {"<g transform=\"translate(10,0) scale(2)\"><g transform=\"translate(5,5)\">"
       "<circle r=\"1\"/></g></g>",
       {group_of(Circle{0, 0, 1, kBlack, 0, std::nullopt}, 20, 10, 2, 2)}},
      {"<g transform=\"matrix(1 0 0 1 5 5)\"><circle r=\"1\"/></g>",
       {Circle{0, 0, 1, kBlack, 0, std::nullopt}}},
      {"<g opacity=\"2\"><path d=\"M0 0\" opacity=\"0.5\"/></g>",
       {Path{"M0 0", 1, 0.5f, kBlack, std::nullopt}}},
      {"<g opacity=\"0.5\"><path d=\"M0 0\" opacity=\"2\"/><line/><rect width=\"1\" height=\"1\"/></g>",
       {Path{"M0 0", 1, 1.0f, kBlack, std::nullopt}, Path{"M 0 0 L 0 0", 1, 0.5f, std::nullopt, kBlack},
        Rect{0, 0, 1, 1, kBlack, 0, 0, std::nullopt}}},
      {"<g stroke-width=\"3\"><rect width=\"1\" height=\"1\" stroke-width=\"abc\"/></g>",
       {Rect{0, 0, 1, 1, kBlack, 3, 0, std::nullopt}}},
      {"<g fill=\"none\" stroke=\"blue\"><rect width=\"1\" height=\"1\"/><path d=\"M0 0\"/>"
       "<text>t</text></g>",
       {Rect{0, 0, 1, 1, kClear, 0, 0, kBlue}, Path{"M0 0", 1, 1, std::nullopt, kBlue},
        text_node("t", 0, 0)}},
      {"<g fill=\"red\"><g><polyline points=\"0 0 1 1\"/></g></g><polyline points=\"0 0 1 1\"/>",
       {Path{"M 0 0 L 1 1", 1, 1, kRed, std::nullopt},
        Path{"M 0 0 L 1 1", 1, 1, std::nullopt, std::nullopt}}},
      {"<g font-size=\"20\" font-weight=\"bolder\"><text y=\"100\">a</text></g>",
       {text_node("a", 0, 100, 20, kBlack, 800)}},
      // A text end tag inside another element, a g end tag at the base entry.
      {"<svg></svg><rect width=\"1\" height=\"1\"/>", {Rect{0, 0, 1, 1, kBlack, 0, 0, std::nullopt}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.markup);
    EXPECT_EQ(parse(c.markup), c.expected);
  }
}

TEST(ParseSvg, TransformLists) {
  struct Case {
    const char* text;
    SvgTransform expected;
  };
  const Case kCases[] = {
      {"scale(2) translate(10,0)", {20, 0, 2, 2, 0}},
      {"rotate(45) translate(10,0)", {10, 0, 1, 1, 45}},
      {"rotate(30 50 50)", {0, 0, 1, 1, 30}},
      {"translate(10), scale(2)", {10, 0, 1, 1, 0}},
      {"matrix(1 0 0 1 5 5) skewX(3)", {}},
      {" SCALE( 2 , 3 ) rotate()", {0, 0, 2, 3, 0}},
      {"translate(5", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_svg_transform(c.text), c.expected);
  }
}

TEST(ParseSvg, ValueReaders) {
  EXPECT_EQ(parse_svg_length(" 12pxpx "), 12.0f);
  EXPECT_EQ(parse_svg_length("12ptpx"), 12.0f);
  EXPECT_EQ(parse_svg_length("12pxpt"), std::nullopt);
  EXPECT_EQ(parse_svg_length("1e1"), 10.0f);
  EXPECT_EQ(parse_svg_length("50%"), std::nullopt);
  EXPECT_EQ(parse_svg_length("1 px"), std::nullopt);
  EXPECT_EQ(parse_font_weight("heavy"), 400);
  EXPECT_EQ(parse_font_weight(" Bold "), 700);
  EXPECT_EQ(parse_font_weight("lighter"), 300);
  EXPECT_EQ(parse_font_weight("550"), 550);
  EXPECT_EQ(parse_font_weight("+600"), 600);
  EXPECT_EQ(parse_font_weight("65536"), 400);
  EXPECT_EQ(parse_font_weight("-1"), 400);
  EXPECT_EQ(parse_svg_color(" NONE "), std::nullopt);
  EXPECT_EQ(parse_svg_color("Transparent"), std::nullopt);
  EXPECT_EQ(parse_svg_color("#abc"), std::nullopt);
  EXPECT_EQ(parse_svg_color("rgba(255,0,0,0.5)"), (Color{255, 0, 0, 128}));
  EXPECT_EQ(parse_svg_number_list("10,,20 x 30\xE3\x80\x80" "40"),
            (std::vector<float>{10, 20, 30, 40}));
}

TEST(ParseSvg, TextPlacementAndContent) {
  struct Case {
    const char* markup;
    NodeList expected;
  };
  const Case kCases[] = {
      // The markup's y is the baseline and stays the node's y: no shift, no clamp.
      {"<text x=\"100\" y=\"50\" font-size=\"20\" text-anchor=\"middle\">Hello</text>",
       {text_node("Hello", 72.5f, 50, 20)}},
      {"<text x=\"100\" y=\"50\" font-size=\"20\" text-anchor=\"end\">Hello</text>",
       {text_node("Hello", 45, 50, 20)}},
      {"<text x=\"100\" y=\"50\" font-size=\"20\" text-anchor=\"Middle\">Hello</text>",
       {text_node("Hello", 100, 50, 20)}},
      {"<text x=\"100\" y=\"50\" font-size=\"20\" style=\"text-anchor: end \">Hello</text>",
       {text_node("Hello", 45, 50, 20)}},
      {"<text y=\"10\">a</text>", {text_node("a", 0, 10)}},
      {"<text y=\"-7.5px\" font-size=\"40\">a</text>", {text_node("a", 0, -7.5f, 40)}},
      {"<g transform=\"translate(0 30)\"><text y=\"12\">a</text></g>",
       {group_of(text_node("a", 0, 12), 0, 30)}},
      {"<text y=\"nan\">a</text>", {text_node("a", 0, 0)}},
      // References are decoded where they stand.
      {"<text>Fish &amp; Chips</text>", {text_node("Fish & Chips", 0, 0)}},
      {"<text>R&amp;D</text>", {text_node("R&D", 0, 0)}},
      {"<text>A<tspan>B</tspan>   </text>", {text_node("AB", 0, 0)}},
      {"<text>   </text><text>unclosed", {}},
      {"<text>lost<text>kept</text>", {text_node("kept", 0, 0)}},
      {"<text fill=\"none\">a</text>", {text_node("a", 0, 0)}},
      {"<g fill=\"red\"><text fill=\"none\">a</text></g>", {text_node("a", 0, 0, 16, kRed)}},
      {"<text transform=\"translate(3 4)\" font-weight=\"bold\">\xC3\xA9t\xC3\xA9</text>",
       {group_of(text_node("\xC3\xA9t\xC3\xA9", 0, 0, 16, kBlack, 700), 3, 4)}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.markup);
    EXPECT_EQ(parse(c.markup), c.expected);
  }
}

TEST(ParseSvg, MarkupErrorsAreReportedWithThePrefix) {
  for (const char* markup : {"<g></G>", "<g></text>", "<text>a & b</text>"}) {
    SCOPED_TRACE(markup);
    const auto result = parse_svg(markup);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("SVG XML parse error: ")) << result.error();
  }
  EXPECT_TRUE(parse_svg("<svg><g>").has_value());
}

TEST(ParseSvg, DocumentSizeComesFromTheFirstSvgElement) {
  const auto doc = parse_svg("<svg width=\"320\" height=\"bad\"><svg width=\"1\"/></svg>");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->width, 320.0f);
  EXPECT_EQ(doc->height, 600.0f);
  EXPECT_EQ(doc->element_count, 2u);
}

}  // namespace
}  // namespace orvane::charts

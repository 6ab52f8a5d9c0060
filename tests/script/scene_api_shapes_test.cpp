// The shape functions of a Scene: the first failing check of each function in
// its fixed order, and the node a successful call appends.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "script_test_support.h"

namespace orvane::script {
namespace {

using testing::first_failure;
using testing::scene_of;

constexpr const char* kInvalid = "'; expected CSS color (#rrggbb, #rrggbbaa, rgba(...), or name)";

struct Case {
  const char* call;
  std::string expected;
};

TEST(SceneShapes, ChecksRunInTheirFixedOrder) {
  const std::string nope = std::string("invalid color 'nope") + kInvalid;
  const Case cases[] = {
      {"s.rect(0.0, 0.0, 0.0, 10.0, \"red\")", "ok, 1 node(s)"},
      {"s.rect(0.0/0.0, 0.0, -1.0, 10.0, \"nope\")", "x must be a finite 32-bit number"},
      {"s.rect(0.0, 1e39, -1.0, 10.0, \"nope\")", "y must be a finite 32-bit number"},
      {"s.rect(0.0, 0.0, -1.0, -1.0, \"nope\")", "width must not be negative"},
      {"s.rect(0.0, 0.0, 1.0, -1.0, \"nope\")", "height must not be negative"},
      {"s.rect(0.0, 0.0, 1.0, 1.0, \"nope\")", nope},
      // round_rect: the colour before the radius, although the radius comes last.
      {"s.round_rect(0.0, 0.0, 1.0, 1.0, \"nope\", -1.0)", nope},
      {"s.round_rect(0.0, 0.0, 1.0, 1.0, \"red\", -1.0)", "corner radius must not be negative"},
      // rect_stroke: the stroke colour first, the fill after the box.
      {"s.rect_stroke(0.0/0.0, 0.0, 1.0, 1.0, \"red\", \"nope\", 1.0, 0.0)", nope},
      {"s.rect_stroke(0.0/0.0, 0.0, 1.0, 1.0, \"nope\", \"  \", 1.0, 0.0)", "x must be a finite 32-bit number"},
      {"s.rect_stroke(0.0, 0.0, 1.0, 1.0, \"\", \"blue\", -1.0, 0.0)", std::string("invalid color '") + kInvalid},
      {"s.rect_stroke(0.0, 0.0, 1.0, 1.0, \"red\", \"\", -1.0, -1.0)", "stroke width must not be negative"},
      {"s.rect_stroke(0.0, 0.0, 1.0, 1.0, \"red\", \"\", 1.0, -1.0)", "corner radius must not be negative"},
      {"s.circle(1.0/0.0, 0.0, -1.0, \"nope\")", "center x must be a finite 32-bit number"},
      {"s.circle(0.0, 1.0/0.0, -1.0, \"nope\")", "center y must be a finite 32-bit number"},
      {"s.circle(0.0, 0.0, -1.0, \"nope\")", "radius must not be negative"},
      {"s.circle(0.0, 0.0, 1.0, \"nope\")", nope},
      {"s.circle_stroke(0.0/0.0, 0.0, 1.0, \"red\", \"nope\", 1.0)", nope},
      {"s.circle_stroke(0.0, 0.0, 1.0, \"nope\", \" \", -1.0)", nope},
      {"s.circle_stroke(0.0, 0.0, 1.0, \"red\", \" \", -1.0)", "stroke width must not be negative"},
      {"s.linear_gradient(0.0, 0.0, 1.0, 1.0, 1.0/0.0, \"nope\", \"nope\")", "angle must be a finite 32-bit number"},
      {"s.linear_gradient(0.0, 0.0, 1.0, 1.0, -45.0, \"red\", \"nope\")", nope},
      // path: both colours first, then the opacity (its last argument), then the stroke width.
      {"s.path(\"M0 0\", \"nope\", \"red\", -1.0, 1.5)", nope},
      {"s.path(\"M0 0\", \"\", \"nope\", -1.0, 1.5)", nope},
      {"s.path(\"M0 0\", \"\", \"\", -1.0, 1.5)", "opacity must be between 0.0 and 1.0"},
      {"s.path(\"M0 0\", \"\", \"\", -1.0, 0.0/0.0)", "opacity must be a finite 32-bit number"},
      {"s.path(\"M0 0\", \"\", \"\", -1.0, 1.0)", "stroke width must not be negative"},
      // group: opacity, scale, translations, rotation.
      {"s.group(scene(), 1.0/0.0, 0.0, -1.0, 0.0, 2.0)", "opacity must be between 0.0 and 1.0"},
      {"s.group(scene(), 1.0/0.0, 0.0, -1.0, 0.0, 1.0)", "scale must not be negative"},
      {"s.group(scene(), 1.0/0.0, 1.0/0.0, 0.0, 1.0/0.0, 1.0)", "translation x must be a finite 32-bit number"},
      {"s.group(scene(), 0.0, 1.0/0.0, 0.0, 1.0/0.0, 1.0)", "translation y must be a finite 32-bit number"},
      {"s.group(scene(), 0.0, 0.0, 0.0, 1.0/0.0, 1.0)", "rotation must be a finite 32-bit number"},
      {"s.group(scene(), 0.0, 0.0, 0.0, 0.0, 1.0)", "ok, 1 node(s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(first_failure(c.call), c.expected);
  }
}

TEST(SceneShapes, IntegersWhereFloatsAreDeclaredFindNoFunction) {
  const std::string text = first_failure("s.rect(10, 20, 100, 50, \"red\")");
  EXPECT_TRUE(text.starts_with("Function not found: rect (Scene, i64, i64, i64, i64, "));
  EXPECT_EQ(first_failure("s.rect(10.0, 20.0, 100.0, 50.0, \"red\")"), "ok, 1 node(s)");
  // A layout's argument list on a Scene, and a Scene method on a map.
  EXPECT_TRUE(first_failure("s.circle(5.0, \"red\")").starts_with("Function not found: circle"));
  EXPECT_TRUE(first_failure("let m = #{}; m.rect(1.0, 1.0, 1.0, 1.0, \"red\")").starts_with("Function not found"));
}

TEST(SceneShapes, FailedCallAppendsNothing) {
  auto nodes = scene_of("s.rect(1.0, 1.0, 1.0, 1.0, \"red\"); try { s.rect(1.0, 1.0, -1.0, 1.0, \"red\") } catch {}");
  ASSERT_TRUE(nodes) << nodes.error();
  EXPECT_EQ(nodes->size(), 1u);
}

TEST(SceneShapes, NodesCarryTheCheckedValues) {
  auto nodes = scene_of(
      "s.rect(1.5, -2.0, 3.0, 4.0, \"red\");"
      "s.round_rect(0.0, 0.0, 10.0, 10.0, \"#00ff0080\", 2.0);"
      "s.rect_stroke(0.0, 0.0, 10.0, 10.0, \"blue\", \"  \", 3.0, 1.0);"
      "s.circle_stroke(5.0, 6.0, 7.0, \"white\", \"black\", 2.0);"
      "s.linear_gradient(0.0, 0.0, 8.0, 9.0, -45.0, \"red\", \"blue\");"
      "s.path(\" M0 0 L 1 1 \", \"\", \"red\", 2.0, 0.5)");
  ASSERT_TRUE(nodes) << nodes.error();
  ASSERT_EQ(nodes->size(), 6u);
  EXPECT_EQ((*nodes)[0], model::SceneNode(model::Rect{.x = 1.5f, .y = -2.0f, .width = 3.0f, .height = 4.0f,
                                                      .fill = {255, 0, 0, 255}}));
  EXPECT_EQ(std::get<model::Rect>((*nodes)[1]).corner_radius, 2.0f);
  EXPECT_EQ(std::get<model::Rect>((*nodes)[1]).fill, (model::Color{0, 255, 0, 128}));
  const auto& stroked = std::get<model::Rect>((*nodes)[2]);
  EXPECT_EQ(stroked.stroke, std::nullopt);
  EXPECT_EQ(stroked.stroke_width, 3.0f);  // kept although there is no stroke
  EXPECT_EQ((*nodes)[3], model::SceneNode(model::Circle{.cx = 5.0f, .cy = 6.0f, .radius = 7.0f,
                                                        .fill = {255, 255, 255, 255}, .stroke_width = 2.0f,
                                                        .stroke = model::Color{0, 0, 0, 255}}));
  const auto& gradient = std::get<model::LinearGradient>((*nodes)[4]);
  EXPECT_EQ(gradient.angle, -45.0f);
  ASSERT_EQ(gradient.stops.size(), 2u);
  EXPECT_EQ(gradient.stops[1].offset, 1.0f);
  EXPECT_EQ(gradient.stops[1].color, (model::Color{0, 0, 255, 255}));
  const auto& path = std::get<model::Path>((*nodes)[5]);
  EXPECT_EQ(path.d, " M0 0 L 1 1 ");  // neither trimmed nor parsed
  EXPECT_EQ(path.fill, std::nullopt);
  EXPECT_EQ(path.opacity, 0.5f);
}

TEST(SceneShapes, GroupHoldsACopyOfTheChild) {
  auto nodes = scene_of(
      "let c = scene(); c.rect(0.0, 0.0, 1.0, 1.0, \"red\"); c.circle(0.0, 0.0, 1.0, \"red\");"
      "c.path(\"M0 0\", \"red\", \"\", 0.0, 1.0); c.rect(1.0, 1.0, 1.0, 1.0, \"blue\");"
      "s.group(c, 10.0, 20.0, 2.0, 45.0, 0.5); s.group(c, 0.0, 0.0, 0.0, 0.0, 1.0);"
      "s.group(scene(), 0.0, 0.0, 1.0, 0.0, 1.0);"
      "if c.type_of() != \"Scene\" { throw \"child changed\" }"
      "s.group(c, 0.0, 0.0, 1.0, 0.0, 1.0)");
  ASSERT_TRUE(nodes) << nodes.error();
  ASSERT_EQ(nodes->size(), 4u);
  const auto& first = std::get<model::Group>((*nodes)[0]);
  EXPECT_EQ(first.children.size(), 4u);
  EXPECT_EQ(first.scale_x, 2.0f);
  EXPECT_EQ(first.scale_y, 2.0f);
  EXPECT_EQ(first.rotation, 45.0f);
  EXPECT_EQ(first.children, std::get<model::Group>((*nodes)[1]).children);
  EXPECT_TRUE(std::get<model::Group>((*nodes)[2]).children.empty());
  EXPECT_EQ(std::get<model::Group>((*nodes)[3]).children.size(), 4u);  // c kept its nodes
}

TEST(SceneShapes, TypeNames) {
  EXPECT_EQ(testing::value_of("type_of(scene())"), "\"Scene\"");
  EXPECT_EQ(testing::value_of("let a = scene(); let b = a; b.rect(0.0, 0.0, 1.0, 1.0, \"red\"); "
                              "[a, b].map(|s| s.type_of())"),
            "[\"Scene\", \"Scene\"]");
}

}  // namespace
}  // namespace orvane::script

// Scene methods for plain shapes: rect, round_rect, rect_stroke, circle,
// circle_stroke, linear_gradient, path and group, and the free function scene.
// Each checks its arguments in its fixed order (which is not always the
// argument order: optional stroke colours first, the opacity of path and group
// first), then appends exactly one node.
#include <expected>
#include <string_view>

#include "script/scene_api.h"
#include "script/scene_builder.h"
#include "script/script_args.h"

namespace orvane::script {

namespace {

using Result = std::expected<void, rhai::Error>;

struct CircleArgs {
  float cx = 0, cy = 0, radius = 0;
};

std::expected<CircleArgs, rhai::Error> circle_arg(double cx, double cy, double radius) {
  auto fx = require_finite_f32("center x", cx);
  if (!fx) return failure(fx);
  auto fy = require_finite_f32("center y", cy);
  if (!fy) return failure(fy);
  auto fr = require_non_negative_f32("radius", radius);
  if (!fr) return failure(fr);
  return CircleArgs{*fx, *fy, *fr};
}

Result rect(SceneBuilder& scene, double x, double y, double width, double height, std::string_view color) {
  auto box = box_arg(x, y, width, height);
  if (!box) return failure(box);
  auto fill = parse_css_color_arg(color);
  if (!fill) return failure(fill);
  return scene.append(model::Rect{.x = box->x, .y = box->y, .width = box->width, .height = box->height,
                                  .fill = *fill});
}

Result round_rect(SceneBuilder& scene, double x, double y, double width, double height, std::string_view color,
                  double radius) {
  auto box = box_arg(x, y, width, height);
  if (!box) return failure(box);
  auto fill = parse_css_color_arg(color);
  if (!fill) return failure(fill);
  auto corner = require_non_negative_f32("corner radius", radius);
  if (!corner) return failure(corner);
  return scene.append(model::Rect{.x = box->x, .y = box->y, .width = box->width, .height = box->height,
                                  .fill = *fill, .corner_radius = *corner});
}

Result rect_stroke(SceneBuilder& scene, double x, double y, double width, double height, std::string_view fill,
                   std::string_view stroke, double stroke_width, double corner_radius) {
  auto stroke_color = optional_color_arg(stroke);
  if (!stroke_color) return failure(stroke_color);
  auto box = box_arg(x, y, width, height);
  if (!box) return failure(box);
  auto fill_color = parse_css_color_arg(fill);
  if (!fill_color) return failure(fill_color);
  auto line = require_non_negative_f32("stroke width", stroke_width);
  if (!line) return failure(line);
  auto corner = require_non_negative_f32("corner radius", corner_radius);
  if (!corner) return failure(corner);
  return scene.append(model::Rect{.x = box->x, .y = box->y, .width = box->width, .height = box->height,
                                  .fill = *fill_color, .stroke_width = *line, .corner_radius = *corner,
                                  .stroke = *stroke_color});
}

Result circle(SceneBuilder& scene, double cx, double cy, double radius, std::string_view color) {
  auto c = circle_arg(cx, cy, radius);
  if (!c) return failure(c);
  auto fill = parse_css_color_arg(color);
  if (!fill) return failure(fill);
  return scene.append(model::Circle{.cx = c->cx, .cy = c->cy, .radius = c->radius, .fill = *fill});
}

Result circle_stroke(SceneBuilder& scene, double cx, double cy, double radius, std::string_view fill,
                     std::string_view stroke, double stroke_width) {
  auto stroke_color = optional_color_arg(stroke);
  if (!stroke_color) return failure(stroke_color);
  auto c = circle_arg(cx, cy, radius);
  if (!c) return failure(c);
  auto fill_color = parse_css_color_arg(fill);
  if (!fill_color) return failure(fill_color);
  auto line = require_non_negative_f32("stroke width", stroke_width);
  if (!line) return failure(line);
  return scene.append(model::Circle{.cx = c->cx, .cy = c->cy, .radius = c->radius, .fill = *fill_color,
                                    .stroke_width = *line, .stroke = *stroke_color});
}

Result linear_gradient(SceneBuilder& scene, double x, double y, double width, double height, double angle,
                       std::string_view color1, std::string_view color2) {
  auto box = box_arg(x, y, width, height);
  if (!box) return failure(box);
  auto degrees = require_finite_f32("angle", angle);
  if (!degrees) return failure(degrees);
  auto from = parse_css_color_arg(color1);
  if (!from) return failure(from);
  auto to = parse_css_color_arg(color2);
  if (!to) return failure(to);
  return scene.append(model::LinearGradient{
      .stops = {{0.0f, *from}, {1.0f, *to}},
      .x = box->x, .y = box->y, .width = box->width, .height = box->height, .angle = *degrees});
}

Result path(SceneBuilder& scene, std::string_view d, std::string_view fill, std::string_view stroke,
            double stroke_width, double opacity) {
  auto fill_color = optional_color_arg(fill);
  if (!fill_color) return failure(fill_color);
  auto stroke_color = optional_color_arg(stroke);
  if (!stroke_color) return failure(stroke_color);
  auto alpha = require_unit_interval("opacity", opacity);
  if (!alpha) return failure(alpha);
  auto line = require_non_negative_f32("stroke width", stroke_width);
  if (!line) return failure(line);
  return scene.append(model::Path{.d = std::string(d), .stroke_width = *line, .opacity = *alpha,
                                  .fill = *fill_color, .stroke = *stroke_color});
}

// The child arrives by reference and is copied once, into the group node: the
// script's own child variable is never changed.
Result group(SceneBuilder& scene, const SceneBuilder& child, double translate_x, double translate_y, double scale,
             double rotation, double opacity) {
  auto alpha = require_unit_interval("opacity", opacity);
  if (!alpha) return failure(alpha);
  auto factor = require_non_negative_f32("scale", scale);
  if (!factor) return failure(factor);
  auto tx = require_finite_f32("translation x", translate_x);
  if (!tx) return failure(tx);
  auto ty = require_finite_f32("translation y", translate_y);
  if (!ty) return failure(ty);
  auto degrees = require_finite_f32("rotation", rotation);
  if (!degrees) return failure(degrees);
  return scene.append(model::Group{.children = child.nodes(), .translate_x = *tx, .translate_y = *ty,
                                   .scale_x = *factor, .scale_y = *factor, .rotation = *degrees,
                                   .opacity = *alpha});
}

}  // namespace

void register_shape_functions(rhai::Engine& engine) {
  engine.register_fn("scene", [](rhai::CallContext& context) { return SceneBuilder(run_scene_budget(context)); });
  engine.register_fn("rect", rect);
  engine.register_fn("round_rect", round_rect);
  engine.register_fn("rect_stroke", rect_stroke);
  engine.register_fn("circle", circle);
  engine.register_fn("circle_stroke", circle_stroke);
  engine.register_fn("linear_gradient", linear_gradient);
  engine.register_fn("path", path);
  engine.register_fn("group", group);
}

}  // namespace orvane::script

// Scene methods for text: text, text_bold and text_font append one Text node
// each; text_box lays a text out in a box with the shared text-box layout and
// appends one Text node per laid-out line, all of them or none. A layout still
// running when the render is cancelled stops and ends the script's run.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/render_error.h"
#include "model/white_space.h"
#include "scene/text_layout.h"
#include "script/scene_api.h"
#include "script/scene_builder.h"
#include "script/script_args.h"

namespace orvane::script {

namespace {

using Result = std::expected<void, rhai::Error>;

constexpr std::uint16_t kRegularWeight = 400;
constexpr std::uint16_t kBoldWeight = 700;
constexpr float kTextBoxLineHeight = 1.2f;

// The checks shared by the single-run functions, in their order: x, y, the
// font size, the colour.
Result append_text(SceneBuilder& scene, std::string_view text, std::vector<std::string> fonts,
                   std::string_view color, std::uint16_t weight, double x, double y, double size) {
  auto fx = require_finite_f32("x", x);
  if (!fx) return failure(fx);
  auto fy = require_finite_f32("y", y);
  if (!fy) return failure(fy);
  auto fsize = require_non_negative_f32("font size", size);
  if (!fsize) return failure(fsize);
  auto fill = parse_css_color_arg(color);
  if (!fill) return failure(fill);
  return scene.append(model::Text{.text = std::string(text), .fonts = std::move(fonts), .x = *fx, .y = *fy,
                                  .size = *fsize, .color = *fill, .weight = weight});
}

Result build_text_node(SceneBuilder& scene, std::string_view text, std::string_view color, std::uint16_t weight,
                       double x, double y, double size) {
  return append_text(scene, text, {}, color, weight, x, y, size);
}

Result text(SceneBuilder& scene, double x, double y, std::string_view text, double size, std::string_view color) {
  return build_text_node(scene, text, color, kRegularWeight, x, y, size);
}

Result text_bold(SceneBuilder& scene, double x, double y, std::string_view text, double size,
                 std::string_view color) {
  return build_text_node(scene, text, color, kBoldWeight, x, y, size);
}

// The font file is neither opened nor checked here: a bad one shows when the
// node is drawn.
Result text_font(SceneBuilder& scene, double x, double y, std::string_view text, double size, std::string_view color,
                 std::string_view font_path) {
  const std::string_view font = model::trim_white_space(font_path);
  if (font.empty()) return std::unexpected(script_runtime_error("font source path must not be empty"));
  return append_text(scene, text, {std::string(font)}, color, kRegularWeight, x, y, size);
}

std::expected<scene::TextAlign, rhai::Error> text_align_arg(std::string_view align) {
  std::string word(model::trim_white_space(align));
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (word == "start" || word == "left") return scene::TextAlign::Start;
  if (word == "center") return scene::TextAlign::Center;
  if (word == "end" || word == "right") return scene::TextAlign::End;
  return std::unexpected(script_runtime_error("text box alignment must be start, center, or end, got '" +
                                              std::string(align) + "'"));
}

rhai::Error text_box_layout_error(const model::RenderError& error) {
  return script_runtime_error("failed to layout text box: " + model::message(error));
}

Result text_box(SceneBuilder& scene, double x, double y, double width, double height, std::string_view text,
                double font_size, double min_font_size, std::int64_t max_lines, std::string_view color,
                std::string_view font, std::string_view align, const CancelFlag& cancel) {
  if (max_lines < 1) return std::unexpected(script_runtime_error("text box max lines must be positive"));
  scene::TextBoxRequest request;
  if (const std::string_view source = model::trim_white_space(font); !source.empty()) {
    request.fonts.emplace_back(source);
  }
  request.text = std::string(text);
  auto fx = require_finite_f32("x", x);
  if (!fx) return failure(fx);
  auto fy = require_finite_f32("y", y);
  if (!fy) return failure(fy);
  auto fw = require_finite_f32("width", width);
  if (!fw) return failure(fw);
  auto fh = require_finite_f32("height", height);
  if (!fh) return failure(fh);
  auto size = require_finite_f32("font size", font_size);
  if (!size) return failure(size);
  auto min_size = require_finite_f32("minimum font size", min_font_size);
  if (!min_size) return failure(min_size);
  auto alignment = text_align_arg(align);
  if (!alignment) return failure(alignment);
  request.x = *fx;
  request.y = *fy;
  request.width = *fw;
  request.height = *fh;
  request.font_size = *size;
  request.min_font_size = *min_size;
  request.line_height = kTextBoxLineHeight;
  // A count beyond 32 bits asks for no tighter limit than the largest one.
  request.max_lines = static_cast<std::uint32_t>(std::min<std::int64_t>(max_lines, UINT32_MAX));
  request.ellipsis = true;
  request.align = *alignment;
  request.vertical_align = scene::VerticalAlign::Top;

  auto layout = scene::layout_text_box(request, cancel.get());
  if (!layout) {
    // A cancelled render stops the script like its own progress check does.
    if (layout.error().kind == model::RenderError::Kind::Cancelled) {
      return std::unexpected(rhai::make_error(rhai::ErrorKind::Terminated, {}));
    }
    return std::unexpected(text_box_layout_error(layout.error()));
  }
  auto fill = parse_css_color_arg(color);
  if (!fill) return failure(fill);

  model::NodeList nodes;
  nodes.reserve(layout->lines.size());
  for (auto& line : layout->lines) {
    if (line.text.empty()) continue;
    nodes.emplace_back(model::Text{.text = std::move(line.text), .fonts = request.fonts, .x = line.x, .y = line.y,
                                   .size = layout->font_size, .color = *fill, .weight = kRegularWeight});
  }
  return scene.append_all(std::move(nodes));
}

}  // namespace

void register_text_functions(rhai::Engine& engine, CancelFlag cancel) {
  engine.register_fn("text", text);
  engine.register_fn("text_bold", text_bold);
  engine.register_fn("text_font", text_font);
  engine.register_fn("text_box", [cancel = std::move(cancel)](SceneBuilder& scene, double x, double y, double width,
                                                               double height, std::string_view text, double font_size,
                                                               double min_font_size, std::int64_t max_lines,
                                                               std::string_view color, std::string_view font,
                                                               std::string_view align) {
    return text_box(scene, x, y, width, height, text, font_size, min_font_size, max_lines, color, font, align, cancel);
  });
}

}  // namespace orvane::script

// SVG markup to scene nodes, without a browser and without an SVG renderer.
//
// parse_svg reads the markup once with the XML pull reader (xml_reader.h),
// keeps a stack of the settings that open `g` elements hand down, and emits one
// node per shape or text element in document order: rect -> Rect, circle ->
// Circle, line / polyline / polygon / path -> Path, text -> Text. Shapes count
// only as empty-element tags. An element whose transforms are not the identity
// is wrapped in a Group that carries them. The `g` hierarchy itself is not kept.
//
// Fails only when the reader refuses the markup: "SVG XML parse error: {}"
// with the reader's description (which includes the size and depth limits).
// Unusable values take defaults; unknown elements, attributes and declarations
// are ignored. Pure; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/color.h"
#include "model/scene_node.h"

namespace orvane::charts {

struct SvgDocument {
  model::NodeList nodes;
  // The first `svg` element's width and height lengths; 800 and 600 without them.
  float width = 800.0f;
  float height = 600.0f;
  std::size_t element_count = 0;  // every element read, drawn or not
};

[[nodiscard]] std::expected<SvgDocument, std::string> parse_svg(std::string_view markup);

// The pieces parse_svg is built from, exposed for their tests.

// A transform list reduced to translation, scale and rotation (degrees).
struct SvgTransform {
  float translate_x = 0.0f;
  float translate_y = 0.0f;
  float scale_x = 1.0f;
  float scale_y = 1.0f;
  float rotation = 0.0f;

  // This transform followed by `own` (an element's transform inside this one).
  [[nodiscard]] SvgTransform then(const SvgTransform& own) const;
  [[nodiscard]] bool is_identity() const;
  friend bool operator==(const SvgTransform&, const SvgTransform&) = default;
};

// Trim, drop trailing "px" (repeatedly), then trailing "pt"; the rest must be a
// plain number. Units are not converted.
[[nodiscard]] std::optional<float> parse_svg_length(std::string_view text);
// translate, scale and rotate (the centre of a rotation is ignored); other
// functions, and a name behind a separating comma, are ignored.
[[nodiscard]] SvgTransform parse_svg_transform(std::string_view text);
// Empty, "none", "transparent" and text parse_color refuses give no colour.
[[nodiscard]] std::optional<model::Color> parse_svg_color(std::string_view text);
// normal 400, bold 700, bolder 800, lighter 300, or a 16-bit number; else 400.
[[nodiscard]] std::uint16_t parse_font_weight(std::string_view text);
// The numbers of a list split at white space and commas; unreadable pieces skipped.
[[nodiscard]] std::vector<float> parse_svg_number_list(std::string_view text);

}  // namespace orvane::charts

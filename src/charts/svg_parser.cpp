#include "charts/svg_parser.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/decimal_text.h"
#include "base/number_text.h"
#include "charts/text_estimate.h"
#include "charts/xml_reader.h"
#include "model/color_parse.h"
#include "model/white_space.h"

namespace orvane::charts {
namespace {

using model::Color;

constexpr Color kOpaqueBlack{0, 0, 0, 255};
constexpr Color kTransparentBlack{0, 0, 0, 0};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A paint handed down by a group: not set, explicitly none, or a colour.
struct Paint {
  enum class State : std::uint8_t { Unset, None, Set };
  State state = State::Unset;
  Color color{};

  static Paint from_own(std::string_view own) {
    const auto color = parse_svg_color(own);
    return color ? Paint{State::Set, *color} : Paint{State::None, {}};
  }
};

// One entry of the inherited-settings stack.
struct SvgStyle {
  std::optional<float> stroke_width;
  std::optional<float> font_size;
  std::optional<std::uint16_t> font_weight;
  SvgTransform transform;
  float opacity = 1.0f;
  Paint fill;
  Paint stroke;
};

// The declarations of a `style` attribute: names lower-cased, values trimmed,
// a later declaration replacing an earlier one.
using Declarations = std::vector<std::pair<std::string, std::string>>;

Declarations parse_style_attribute(std::string_view style) {
  Declarations out;
  std::size_t begin = 0;
  while (begin <= style.size()) {
    const std::size_t end = std::min(style.find(';', begin), style.size());
    const std::string_view piece = style.substr(begin, end - begin);
    begin = end + 1;
    const std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = ascii_lower(model::trim_white_space(piece.substr(0, colon)));
    std::string value(model::trim_white_space(piece.substr(colon + 1)));
    const auto existing =
        std::ranges::find_if(out, [&](const auto& entry) { return entry.first == name; });
    if (existing != out.end()) {
      existing->second = std::move(value);
    } else {
      out.emplace_back(std::move(name), std::move(value));
    }
  }
  return out;
}

// An element's attributes and declarations, looked up by property name.
class Element {
 public:
  explicit Element(const XmlEvent& event) : event_(event) {
    if (const std::string* style = event.attribute("style")) {
      declarations_ = parse_style_attribute(*style);
    }
  }

  // The declaration of that name when the style declares it, else the attribute.
  [[nodiscard]] std::optional<std::string_view> own(std::string_view name) const {
    for (const auto& [key, value] : declarations_) {
      if (key == name) return std::string_view(value);
    }
    return attribute(name);
  }
  [[nodiscard]] std::optional<std::string_view> attribute(std::string_view name) const {
    const std::string* value = event_.attribute(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(*value);
  }
  [[nodiscard]] std::optional<float> length(std::string_view name) const {
    const auto value = attribute(name);
    return value ? parse_svg_length(*value) : std::nullopt;
  }
  [[nodiscard]] float length_or_zero(std::string_view name) const {
    return length(name).value_or(0.0f);
  }
  [[nodiscard]] SvgTransform transform() const {
    const auto value = attribute("transform");
    return value ? parse_svg_transform(*value) : SvgTransform{};
  }

 private:
  const XmlEvent& event_;
  Declarations declarations_;
};

// Fill or stroke of a shape: the own value when given (a colour or none), else
// the inherited setting when set, else the default.
std::optional<Color> resolve_paint(const Element& element, std::string_view name,
                                   const Paint& inherited, std::optional<Color> fallback) {
  if (const auto own = element.own(name)) return parse_svg_color(*own);
  switch (inherited.state) {
    case Paint::State::Unset:
      return fallback;
    case Paint::State::None:
      return std::nullopt;
    case Paint::State::Set:
      return inherited.color;
  }
  std::unreachable();
}

float resolve_stroke_width(const Element& element, const SvgStyle& style, float fallback) {
  if (const auto own = element.own("stroke-width")) {
    if (const auto width = parse_svg_length(*own)) return *width;
  }
  return style.stroke_width.value_or(fallback);
}

void append_wrapped(model::NodeList& nodes, model::SceneNode node, const SvgTransform& t) {
  if (t.is_identity()) {
    nodes.push_back(std::move(node));
    return;
  }
  model::Group group;
  group.children.push_back(std::move(node));
  group.translate_x = t.translate_x;
  group.translate_y = t.translate_y;
  group.scale_x = t.scale_x;
  group.scale_y = t.scale_y;
  group.rotation = t.rotation;
  group.opacity = 1.0f;
  nodes.push_back(std::move(group));
}

SvgStyle group_settings(const Element& element, const SvgStyle& parent) {
  SvgStyle style = parent;
  style.transform = parent.transform.then(element.transform());
  if (const auto own = element.own("opacity")) {
    if (const auto v = base::read_float32(*own)) {
      style.opacity = parent.opacity * std::clamp(*v, 0.0f, 1.0f);
    }
  }
  if (const auto own = element.own("fill")) style.fill = Paint::from_own(*own);
  if (const auto own = element.own("stroke")) style.stroke = Paint::from_own(*own);
  if (const auto own = element.own("stroke-width")) {
    if (const auto width = parse_svg_length(*own)) style.stroke_width = width;
  }
  if (const auto own = element.own("font-size")) {
    if (const auto size = parse_svg_length(*own)) style.font_size = size;
  }
  if (const auto own = element.own("font-weight")) style.font_weight = parse_font_weight(*own);
  return style;
}

std::string point_pair(float x, float y) { return base::shortest(x) + " " + base::shortest(y); }

// The node of a shape element, or nothing when a required attribute is
// missing or unusable.
std::optional<model::SceneNode> shape_node(std::string_view kind, const Element& element,
                                           const SvgStyle& style) {
  if (kind == "rect") {
    const auto width = element.length("width");
    const auto height = element.length("height");
    if (!width || !height) return std::nullopt;
    float radius = 0.0f;
    if (element.attribute("rx")) {
      radius = element.length_or_zero("rx");
    } else if (element.attribute("ry")) {
      radius = element.length_or_zero("ry");
    }
    return model::Rect{
        .x = element.length_or_zero("x"),
        .y = element.length_or_zero("y"),
        .width = *width,
        .height = *height,
        .fill = resolve_paint(element, "fill", style.fill, kOpaqueBlack).value_or(kTransparentBlack),
        .stroke_width = resolve_stroke_width(element, style, 0.0f),
        .corner_radius = radius,
        .stroke = resolve_paint(element, "stroke", style.stroke, std::nullopt),
    };
  }
  if (kind == "circle") {
    const auto radius = element.length("r");
    if (!radius) return std::nullopt;
    return model::Circle{
        .cx = element.length_or_zero("cx"),
        .cy = element.length_or_zero("cy"),
        .radius = *radius,
        .fill = resolve_paint(element, "fill", style.fill, kOpaqueBlack).value_or(kTransparentBlack),
        .stroke_width = resolve_stroke_width(element, style, 0.0f),
        .stroke = resolve_paint(element, "stroke", style.stroke, std::nullopt),
    };
  }
  if (kind == "line") {
    return model::Path{
        .d = "M " + point_pair(element.length_or_zero("x1"), element.length_or_zero("y1")) +
             " L " + point_pair(element.length_or_zero("x2"), element.length_or_zero("y2")),
        .stroke_width = resolve_stroke_width(element, style, 1.0f),
        .opacity = style.opacity,
        .fill = std::nullopt,
        .stroke = resolve_paint(element, "stroke", style.stroke, kOpaqueBlack),
    };
  }
  if (kind == "polyline" || kind == "polygon") {
    const auto points = element.attribute("points");
    if (!points) return std::nullopt;
    const std::vector<float> numbers = parse_svg_number_list(*points);
    if (numbers.size() < 4) return std::nullopt;
    std::string d = "M " + point_pair(numbers[0], numbers[1]);
    for (std::size_t i = 2; i + 1 < numbers.size(); i += 2) {
      d += " L " + point_pair(numbers[i], numbers[i + 1]);
    }
    const bool polygon = kind == "polygon";
    if (polygon) d += " Z";
    return model::Path{
        .d = std::move(d),
        .stroke_width = resolve_stroke_width(element, style, 1.0f),
        .opacity = style.opacity,
        .fill = resolve_paint(element, "fill", style.fill,
                              polygon ? std::optional(kOpaqueBlack) : std::nullopt),
        .stroke = resolve_paint(element, "stroke", style.stroke, std::nullopt),
    };
  }
  if (kind == "path") {
    const auto d = element.attribute("d");
    if (!d || model::trim_white_space(*d).empty()) return std::nullopt;
    float opacity = style.opacity;
    if (const auto own = element.own("opacity")) {
      if (const auto v = base::read_float32(*own)) opacity = *v * style.opacity;
    }
    return model::Path{
        .d = std::string(*d),
        .stroke_width = resolve_stroke_width(element, style, 1.0f),
        .opacity = opacity,
        .fill = resolve_paint(element, "fill", style.fill, kOpaqueBlack),
        .stroke = resolve_paint(element, "stroke", style.stroke, std::nullopt),
    };
  }
  return std::nullopt;
}

// The text element being read.
struct PendingText {
  std::string content;
  std::string anchor;
  float x = 0.0f;
  float y = 0.0f;
  float size = 16.0f;
  Color color = kOpaqueBlack;
  std::uint16_t weight = 400;
  SvgTransform transform;
};

PendingText open_text(const Element& element, const SvgStyle& style) {
  PendingText text;
  text.x = element.length_or_zero("x");
  text.y = element.length_or_zero("y");
  std::optional<float> own_size;
  if (const auto own = element.own("font-size")) own_size = parse_svg_length(*own);
  text.size = own_size.value_or(style.font_size.value_or(16.0f));
  if (const auto own = element.own("font-weight")) {
    text.weight = parse_font_weight(*own);
  } else {
    text.weight = style.font_weight.value_or(400);
  }
  std::optional<Color> own_fill;
  if (const auto own = element.own("fill")) own_fill = parse_svg_color(*own);
  if (own_fill) {
    text.color = *own_fill;
  } else if (style.fill.state == Paint::State::Set) {
    text.color = style.fill.color;
  }
  text.anchor = std::string(element.own("text-anchor").value_or("start"));
  text.transform = style.transform.then(element.transform());
  return text;
}

void close_text(PendingText text, model::NodeList& nodes) {
  const std::string_view content = model::trim_white_space(text.content);
  if (content.empty()) return;
  const float width = estimated_width(content, text.size, 0.55f);
  float x = text.x;
  if (text.anchor == "middle") {
    x = x + width * -0.5f;
  } else if (text.anchor == "end") {
    x = x - width;
  }
  // The markup's y is the baseline, which is what a Text node's y means.
  const float y = std::isnan(text.y) ? 0.0f : text.y;
  model::Text node{.text = std::string(content),
                   .fonts = {},
                   .x = x,
                   .y = y,
                   .size = text.size,
                   .color = text.color,
                   .weight = text.weight};
  append_wrapped(nodes, std::move(node), text.transform);
}

bool is_shape(std::string_view kind) {
  return kind == "rect" || kind == "circle" || kind == "line" || kind == "polyline" ||
         kind == "polygon" || kind == "path";
}

}  // namespace

SvgTransform SvgTransform::then(const SvgTransform& own) const {
  return SvgTransform{
      .translate_x = translate_x + scale_x * own.translate_x,
      .translate_y = translate_y + scale_y * own.translate_y,
      .scale_x = scale_x * own.scale_x,
      .scale_y = scale_y * own.scale_y,
      .rotation = rotation + own.rotation,
  };
}

bool SvgTransform::is_identity() const {
  return translate_x == 0.0f && translate_y == 0.0f && scale_x == 1.0f && scale_y == 1.0f &&
         rotation == 0.0f;
}

std::optional<float> parse_svg_length(std::string_view text) {
  text = model::trim_white_space(text);
  while (text.ends_with("px")) text.remove_suffix(2);
  while (text.ends_with("pt")) text.remove_suffix(2);
  return base::read_float32(text);
}

std::vector<float> parse_svg_number_list(std::string_view text) {
  std::vector<float> numbers;
  std::size_t begin = 0;
  const auto take = [&](std::size_t end) {
    if (const auto v = base::read_float32(text.substr(begin, end - begin))) numbers.push_back(*v);
  };
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t space = model::white_space_at(text, i);
    if (space > 0 || text[i] == ',') {
      take(i);
      i += std::max<std::size_t>(space, 1);
      begin = i;
    } else {
      ++i;
    }
  }
  take(text.size());
  return numbers;
}

SvgTransform parse_svg_transform(std::string_view text) {
  SvgTransform t;
  text = model::trim_white_space(text);
  std::size_t p = 0;
  while (true) {
    const std::size_t open = text.find('(', p);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find(')', open + 1);
    if (close == std::string_view::npos) break;
    const std::string name = ascii_lower(model::trim_white_space(text.substr(p, open - p)));
    const std::vector<float> args = parse_svg_number_list(text.substr(open + 1, close - open - 1));
    if (name == "translate") {
      const float a = !args.empty() ? args[0] : 0.0f;
      const float b = args.size() > 1 ? args[1] : 0.0f;
      t.translate_x += t.scale_x * a;
      t.translate_y += t.scale_y * b;
    } else if (name == "scale") {
      const float a = !args.empty() ? args[0] : 1.0f;
      const float b = args.size() > 1 ? args[1] : a;
      t.scale_x *= a;
      t.scale_y *= b;
    } else if (name == "rotate") {
      if (!args.empty()) t.rotation += args[0];
    }
    p = close + 1;
  }
  return t;
}

std::optional<Color> parse_svg_color(std::string_view text) {
  text = model::trim_white_space(text);
  const std::string lower = ascii_lower(text);
  if (lower.empty() || lower == "none" || lower == "transparent") return std::nullopt;
  return model::parse_color(text);
}

std::uint16_t parse_font_weight(std::string_view text) {
  const std::string lower = ascii_lower(model::trim_white_space(text));
  if (lower.empty() || lower == "normal") return 400;
  if (lower == "bold") return 700;
  if (lower == "bolder") return 800;
  if (lower == "lighter") return 300;
  const auto value = base::read_unsigned_decimal(lower);
  if (!value || *value > 0xFFFF) return 400;
  return static_cast<std::uint16_t>(*value);
}

std::expected<SvgDocument, std::string> parse_svg(std::string_view markup) {
  XmlReader reader(markup);
  SvgDocument document;
  std::vector<SvgStyle> styles(1);  // the base entry is never removed
  std::optional<PendingText> text;
  bool sized = false;
  while (true) {
    auto event = reader.next();
    if (!event) return std::unexpected("SVG XML parse error: " + event.error());
    switch (event->kind) {
      case XmlEventKind::End:
        document.element_count = reader.element_count();
        return document;
      case XmlEventKind::Text:
        if (text) text->content += event->text;
        break;
      case XmlEventKind::StartTag:
      case XmlEventKind::EmptyTag: {
        const std::string kind = ascii_lower(event->name);
        const Element element(*event);
        if (kind == "svg" && !sized) {
          sized = true;
          document.width = element.length("width").value_or(document.width);
          document.height = element.length("height").value_or(document.height);
        }
        if (event->kind == XmlEventKind::EmptyTag) {
          if (is_shape(kind)) {
            if (auto node = shape_node(kind, element, styles.back())) {
              append_wrapped(document.nodes, std::move(*node),
                             styles.back().transform.then(element.transform()));
            }
          }
        } else if (kind == "g") {
          styles.push_back(group_settings(element, styles.back()));
        } else if (kind == "text") {
          text = open_text(element, styles.back());
        }
        break;
      }
      case XmlEventKind::EndTag: {
        const std::string kind = ascii_lower(event->name);
        if (kind == "g") {
          if (styles.size() > 1) styles.pop_back();
        } else if (kind == "text" && text) {
          close_text(std::move(*text), document.nodes);
          text.reset();
        }
        break;
      }
    }
  }
}

}  // namespace orvane::charts

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/decimal_text.h"
#include "base/number_text.h"
#include "charts/chart_plot.h"
#include "charts/native_charts.h"
#include "charts/text_estimate.h"

namespace orvane::charts {
namespace {

constexpr float kPi = 3.1415927f;         // pi as a 32-bit float
constexpr float kTwoPi = 6.2831855f;      // 2 pi as a 32-bit float
constexpr float kStartAngle = -1.5707964f;  // straight up (y points down)
constexpr model::Color kSliceOutline{15, 23, 42, 255};
constexpr std::size_t kPieColors = 6;

std::string two_decimals(float value) { return base::fixed(value, 2); }

struct PiePoint {
  std::string x, y;
  [[nodiscard]] std::string text() const { return x + " " + y; }
  // The same printed point: "-0.00" and "0.00" are one place.
  [[nodiscard]] bool same_place(const PiePoint& other) const {
    return base::read_float32(x) == base::read_float32(other.x) &&
           base::read_float32(y) == base::read_float32(other.y);
  }
};

PiePoint on_circle(float angle, float radius, float cx, float cy) {
  return {two_decimals(std::cos(angle) * radius + cx), two_decimals(std::sin(angle) * radius + cy)};
}

// " A r r 0 flag sweep_flag point" for each arc piece from a0 to a1. When the
// arc would start and end at the same printed point while it sweeps, SVG drops
// it; two half arcs through the middle keep the disc.
std::string arc_pieces(float a0, float a1, float r, float cx, float cy, int sweep_flag,
                       bool reversed) {
  const std::string radii = " A " + two_decimals(r) + " " + two_decimals(r) + " 0 ";
  const float from = reversed ? a1 : a0;
  const float to = reversed ? a0 : a1;
  const PiePoint start = on_circle(from, r, cx, cy);
  const PiePoint end = on_circle(to, r, cx, cy);
  const int large = a1 - a0 > kPi ? 1 : 0;
  if (!(a1 - a0 > 0.0f) || !start.same_place(end)) {
    return radii + std::to_string(large) + " " + std::to_string(sweep_flag) + " " + end.text();
  }
  const float mid = a0 + (a1 - a0) * 0.5f;
  const std::string middle = on_circle(mid, r, cx, cy).text();
  const std::string flags = "0 " + std::to_string(sweep_flag) + " ";
  return radii + flags + middle + radii + flags + end.text();
}

// ---------------------------------------------------------------------------
// Wedges and their names

struct Wedge {
  float a0 = 0.0f;  // start angle
  float a1 = 0.0f;  // end angle
  float frac = 0.0f;
  [[nodiscard]] float sweep() const { return frac * kTwoPi; }
  [[nodiscard]] float mid() const { return a0 + sweep() * 0.5f; }
  [[nodiscard]] bool shows_percentage() const { return frac > 0.04f; }
};

// The wedges in data order, from straight up, clockwise.
std::vector<Wedge> wedge_angles(std::span<const ChartValue> data, float total) {
  std::vector<Wedge> wedges;
  wedges.reserve(data.size());
  float angle = kStartAngle;
  for (const ChartValue& v : data) {
    Wedge w;
    w.frac = std::fmax(v.value, 0.0f) / total;
    w.a0 = angle;
    w.a1 = w.a0 + w.sweep();
    angle = w.a1;
    wedges.push_back(w);
  }
  return wedges;
}

// Names are never measured: a name's width is semibold_text_width, which grows
// in proportion to the size, and its line is 1.2 of the size tall, its baseline
// 0.8 below its top.
constexpr float kNameSize = 13.0f;
constexpr float kMinNameSize = 6.0f;  // smaller names are not drawn
constexpr float kLineHeight = 1.2f;
constexpr float kRimGap = 8.0f;      // from the rim to the nearest name
constexpr float kSideGap = 2.0f;     // from the vertical through the centre to a name
constexpr float kEdgeMargin = 4.0f;  // from the box's edges to a name
constexpr int kRadiusHalvings = 20;  // steps of the search for the largest radius that fits
// The wedges' outline is 2 px wide, centred on the rim, with miter joins of
// limit 4: it reaches 1 px beyond the rim along the arcs, sqrt((r + 1)^2 + 1) - r
// at a wedge's right-angled corners on the rim (1.13 px at the smallest radius,
// 3 px), and up to 4 px from the centre where a wedge's sides meet there. Half a
// pixel more covers the two decimals the points are written with.
constexpr float kOutlineReach = 1.5f;  // beyond the rim
constexpr float kMinSide = 9.0f;       // 2 x (4 + 0.5): the smallest box a pie fits

// Where the pie stands: centred in the box, below the title's band when the
// title is shown. `outer` is the radius without names: 0.38 x the smaller side,
// and never so large that the wedges' outline leaves the box. A side below
// kMinSide holds no pie.
struct PieArea {
  float cx = 0.0f;
  float cy = 0.0f;
  float top = 0.0f;
  float bottom = 0.0f;
  float side = 0.0f;  // the smaller side
  float outer = 0.0f;
  [[nodiscard]] bool fits() const { return !(side < kMinSide); }  // a NaN size keeps its pie
};

PieArea pie_area(const PieChartOptions& options, bool titled) {
  PieArea area;
  area.cx = options.width * 0.5f;
  area.top = titled ? PlotArea::kTop : 0.0f;
  area.bottom = options.height;
  const float height = area.bottom - area.top;
  area.cy = area.top + height * 0.5f;
  area.side = std::fmin(options.width, height);
  area.outer = std::fmin(area.side * 0.38f, area.side * 0.5f - kOutlineReach);
  return area;
}

// The box a Text node of the chart takes: its width estimated from its
// characters, a line of 1.2 x its size whose baseline lies 0.8 x size below its
// top. Drawn, its ink rises up to kInkAboveLine higher: digits and "%" of 13 px
// at weight 700 rise 1.6 px above the line where the baseline is rounded down
// to a whole pixel.
struct TextBox {
  float left, top, right, bottom;
};
constexpr float kInkAboveLine = 2.0f;

TextBox text_box(const model::Text& text) {
  const float top = text.y - 0.8f * text.size;
  return {text.x, top, text.x + semibold_text_width(text.text, text.size), top + kLineHeight * text.size};
}

bool lies_within(const TextBox& box, float left, float top, float right, float bottom) {
  return box.left >= left && box.right <= right && box.top - kInkAboveLine >= top && box.bottom <= bottom;
}

// The title as the bar and line charts draw it, when it lies inside the box.
std::optional<model::Text> fitting_title(const PieChartOptions& options) {
  model::NodeList title;
  append_chart_title(title, options.title, options.width);
  if (title.empty()) return std::nullopt;
  const model::Text& text = std::get<model::Text>(title.front());
  if (!lies_within(text_box(text), 0.0f, 0.0f, options.width, options.height)) return std::nullopt;
  return text;
}

struct Name {
  std::size_t wedge = 0;
  float mid = 0.0f;      // the wedge's middle angle
  float em = 0.0f;       // its width at size 1
  bool right = false;    // right of the centre
  float x = 0.0f;        // left edge of the line
  float top = 0.0f;      // top of the line
};

// Places the names beside a pie of `radius` with names of `size`: each line
// centred on the height where its wedge's middle angle meets the circle kRimGap
// beyond the rim; the lines of each side pushed down, then up, so that no two
// overlap and all lie within the area's margins; then each set beside that
// circle at the height it ended at, so it keeps clear of the pie. Returns
// whether every name lies within the box's width.
bool place_names(std::vector<Name>& names, const PieArea& area, float width, float radius, float size) {
  const float line = kLineHeight * size;
  const float reach = radius + kRimGap;
  // The right side's middle angles run down the frame in data order, the left
  // side's up: each side is stacked from its highest name.
  std::vector<Name*> right, left;
  for (Name& n : names) (n.right ? right : left).push_back(&n);
  std::ranges::reverse(left);
  for (const std::vector<Name*>* side : {&right, &left}) {
    float floor = area.top + kEdgeMargin;
    for (Name* n : *side) {
      n->top = std::fmax(std::sin(n->mid) * reach + area.cy - line * 0.5f, floor);
      floor = n->top + line;
    }
    float ceiling = area.bottom - kEdgeMargin;
    for (auto it = side->rbegin(); it != side->rend(); ++it) {
      (*it)->top = std::fmin((*it)->top, ceiling - line);
      ceiling = (*it)->top;
    }
  }
  bool inside = true;
  for (Name& n : names) {
    const float off_centre = std::fmax(std::fmax(n.top - area.cy, area.cy - (n.top + line)), 0.0f);
    const float across = std::sqrt(std::fmax(reach * reach - off_centre * off_centre, 0.0f)) + kSideGap;
    const float w = n.em * size;
    if (n.right) {
      n.x = area.cx + across;
      inside = inside && n.x + w <= width - kEdgeMargin;
    } else {
      n.x = area.cx - across - w;
      inside = inside && n.x >= kEdgeMargin;
    }
  }
  return inside;
}

// The names of the wedges that show a percentage, and the pie's radius beside
// them. The size is 13, smaller where a side's stack would not fit the area's
// height or the longest name beside a pie of half the radius would not fit half
// the width; below 6 no name is shown. The radius is the largest that lets every
// name fit the width, found between the one that surely does (the pie and the
// longest name side by side) and the radius without names.
struct NameLayout {
  std::vector<Name> names;
  float radius = 0.0f;
  float size = kNameSize;
};

NameLayout lay_out_names(std::span<const ChartValue> data, std::span<const Wedge> wedges,
                         const PieArea& area, float width) {
  NameLayout layout;
  layout.radius = area.outer;
  std::size_t on_right = 0;
  float widest = 0.0f;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (!data[i].named || data[i].label.empty() || !wedges[i].shows_percentage()) continue;
    Name n;
    n.wedge = i;
    n.mid = wedges[i].mid();
    n.em = semibold_text_width(data[i].label, 1.0f);
    n.right = std::cos(n.mid) >= 0.0f;
    on_right += n.right ? 1 : 0;
    widest = std::fmax(widest, n.em);
    layout.names.push_back(n);
  }
  if (layout.names.empty()) return layout;

  const auto most = static_cast<float>(std::max(on_right, layout.names.size() - on_right));
  const float stack_room = (area.bottom - kEdgeMargin) - (area.top + kEdgeMargin);
  const float beside = width * 0.5f - kEdgeMargin - kSideGap - kRimGap;  // the pie and a name
  layout.size = std::fmin(kNameSize, stack_room / (most * kLineHeight));
  if (widest * layout.size > beside - area.outer * 0.5f) {
    layout.size = (beside - area.outer * 0.5f) / widest;
  }
  if (!(layout.size >= kMinNameSize) || !std::isfinite(beside) || !std::isfinite(stack_room)) {
    layout.names.clear();
    return layout;
  }
  if (!place_names(layout.names, area, width, area.outer, layout.size)) {
    float fits = std::fmin(area.outer, beside - widest * layout.size);
    float fails = area.outer;
    for (int i = 0; i < kRadiusHalvings; ++i) {
      const float r = (fits + fails) * 0.5f;
      if (place_names(layout.names, area, width, r, layout.size)) {
        fits = r;
      } else {
        fails = r;
      }
    }
    layout.radius = fits;
    place_names(layout.names, area, width, fits, layout.size);
  }
  return layout;
}

bool boxes_overlap(const TextBox& a, const TextBox& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The distance from (x, y) to the nearest point of `box` (0 inside it).
float distance_to(const TextBox& box, float x, float y) {
  const float dx = std::fmax(std::fmax(box.left - x, x - box.right), 0.0f);
  const float dy = std::fmax(std::fmax(box.top - y, y - box.bottom), 0.0f);
  return std::hypot(dx, dy);
}

// A percentage's box as drawn: its line and the ink that rises above it.
TextBox ink_box(const model::Text& text) {
  TextBox box = text_box(text);
  box.top -= kInkAboveLine;
  return box;
}

// Whether a wedge from angle a0 to a1 of a pie centred on (cx, cy), its
// outline included, may be drawn over any of `box`: the box's angles as seen
// from the centre against the wedge's, where the box comes within the rim
// (any box that comes near the centre). It may answer yes for a box
// whose corner alone lies in the wedge's angles beyond the rim: a percentage
// is then left out that would have shown.
bool wedge_may_cover(const TextBox& box, float cx, float cy, float radius, float a0, float a1) {
  if (!(a1 > a0)) return false;
  constexpr float kOutline = 1.0f;  // half the outline's width
  const TextBox b{box.left - kOutline, box.top - kOutline, box.right + kOutline, box.bottom + kOutline};
  const float nearest = distance_to(b, cx, cy);
  if (nearest >= radius + kOutline) return false;
  // The outline's joins where the wedge's sides meet reach up to 4 px from the
  // centre, whatever the wedge's angles.
  constexpr float kCentreJoin = 4.0f;
  if (nearest <= kCentreJoin) return true;
  // The corners' angles span less than a half turn: the arc they cover starts
  // after the widest gap between them.
  std::array<float, 4> angles{std::atan2(b.top - cy, b.left - cx), std::atan2(b.top - cy, b.right - cx),
                              std::atan2(b.bottom - cy, b.left - cx), std::atan2(b.bottom - cy, b.right - cx)};
  std::ranges::sort(angles);
  float start = angles[0], length = angles[3] - angles[0];
  for (std::size_t k = 0; k < 3; ++k) {
    const float rest = kTwoPi - (angles[k + 1] - angles[k]);
    if (rest < length) start = angles[k + 1], length = rest;
  }
  for (int turn = -1; turn <= 2; ++turn) {
    const float lo = start + kTwoPi * static_cast<float>(turn);
    if (lo < a1 && a0 < lo + length) return true;
  }
  return false;
}

// Whether all of `box` lies on the ring between radii `inner` and `outer`
// around (cx, cy): a white percentage reaching past the rim, or into a
// donut's hole, is drawn over the background, where it may not be seen at all
// (a "50%" in a small pie read "0%").
bool lies_on_ring(const TextBox& box, float cx, float cy, float inner, float outer) {
  for (const float x : {box.left, box.right}) {
    for (const float y : {box.top, box.bottom}) {
      if (std::hypot(x - cx, y - cy) > outer) return false;
    }
  }
  return distance_to(box, cx, cy) >= inner;
}

}  // namespace

model::NodeList pie_chart_nodes(std::span<const ChartValue> data, const PieChartOptions& options) {
  model::NodeList out;
  if (data.empty()) return out;
  // The title takes the band at the top where it fits beside a pie; where no pie
  // fits below it, or it does not fit the box itself, the pie has the whole box.
  std::optional<model::Text> title = fitting_title(options);
  PieArea area = pie_area(options, title.has_value());
  if (title && !area.fits()) {
    title.reset();
    area = pie_area(options, false);
  }
  if (title) out.push_back(std::move(*title));
  float total = -0.0f;
  for (const ChartValue& v : data) total += std::fmax(v.value, 0.0f);
  if (!(total > 0.0f) || !area.fits()) return out;

  const std::vector<Wedge> wedges = wedge_angles(data, total);
  const NameLayout names = lay_out_names(data, wedges, area, options.width);
  const float outer = names.radius;
  const float inner = options.donut > 0.0f ? std::fmin(options.donut, 0.9f) * outer : 0.0f;
  const float label_radius = inner > 0.0f ? (inner + outer) * 0.5f : 0.65f * outer;
  const float cx = area.cx;
  const float cy = area.cy;

  std::vector<TextBox> shown_boxes;  // of the percentages shown so far
  for (std::size_t i = 0; i < wedges.size(); ++i) {
    const float a0 = wedges[i].a0;
    const float a1 = wedges[i].a1;
    std::string d;
    if (inner > 0.0f) {
      d = "M " + on_circle(a0, outer, cx, cy).text() + arc_pieces(a0, a1, outer, cx, cy, 1, false) +
          " L " + on_circle(a1, inner, cx, cy).text() + arc_pieces(a0, a1, inner, cx, cy, 0, true) +
          " Z";
    } else {
      d = "M " + two_decimals(cx) + " " + two_decimals(cy) + " L " +
          on_circle(a0, outer, cx, cy).text() + arc_pieces(a0, a1, outer, cx, cy, 1, false) + " Z";
    }
    out.push_back(model::Path{.d = std::move(d),
                              .stroke_width = 2.0f,
                              .opacity = 1.0f,
                              .fill = kChartPalette[i % kPieColors],
                              .stroke = kSliceOutline});
    if (wedges[i].shows_percentage()) {
      const float mid = wedges[i].mid();
      model::Text percentage{.text = base::fixed(wedges[i].frac * 100.0f, 0) + "%",
                             .fonts = {},
                             .x = std::cos(mid) * label_radius + cx - 12.0f,
                             .y = baseline_below(std::sin(mid) * label_radius + cy - 6.0f, 13.0f),
                             .size = 13.0f,
                             .color = kChartWhite,
                             .weight = 700};
      // A percentage is left out where it would reach out of the pie's area
      // or off the pie itself (a small pie's), overlap a percentage shown
      // before it, or lie where a wedge drawn after it may cover it (a pie
      // smaller than its text).
      const TextBox box = ink_box(percentage);
      const bool shown = lies_within(text_box(percentage), 0.0f, area.top, options.width, area.bottom) &&
                         lies_on_ring(box, cx, cy, inner, outer) &&
                         std::ranges::none_of(shown_boxes, [&](const TextBox& b) { return boxes_overlap(b, box); }) &&
                         std::none_of(wedges.begin() + static_cast<std::ptrdiff_t>(i) + 1, wedges.end(),
                                      [&](const Wedge& w) { return wedge_may_cover(box, cx, cy, outer, w.a0, w.a1); });
      if (shown) {
        shown_boxes.push_back(box);
        out.push_back(std::move(percentage));
      }
    }
  }
  for (const Name& n : names.names) {
    out.push_back(model::Text{.text = data[n.wedge].label,
                              .fonts = {},
                              .x = n.x,
                              .y = baseline_below(n.top, names.size),
                              .size = names.size,
                              .color = kChartPalette[n.wedge % kPieColors],
                              .weight = 600});
  }
  return out;
}

}  // namespace orvane::charts

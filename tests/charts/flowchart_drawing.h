// A flowchart's scene nodes read back as what they draw: each edge's line (a
// curve sampled), head and label backing, and the boxes; with the checks the
// flowchart tests share.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chart_test_support.h"
#include "charts/mermaid.h"
#include "charts/text_estimate.h"

namespace orvane::charts::drawing {

using model::NodeList;
using model::Path;
using model::Rect;
using model::Text;

struct Area {
  float left, top, right, bottom;
};

using Point = std::pair<float, float>;

enum class Kind { Forward, Loop, SelfLoop };

// One edge as the layout drew it: its line as a polyline (a curve sampled), and
// its head and label if it has them.
struct Edge {
  Kind kind = Kind::Forward;
  std::vector<Point> line;
  std::string head;  // the head's path text, or ""
  std::optional<Area> label;
};

struct Drawing {
  std::vector<Edge> edges;    // in edge-list order
  std::vector<Area> boxes;    // node boxes
  std::string fault;          // a broken drawing order, or ""
};

inline std::vector<Point> polyline(const std::string& d) {
  const std::vector<Point> p = path_points(d);
  if (d.find('C') == std::string::npos) return p;
  std::vector<Point> out;  // M p0 C p1, p2, p3
  for (int i = 0; i <= 64; ++i) {
    const float t = static_cast<float>(i) / 64.0f, u = 1.0f - t;
    const auto at = [&](auto get) {
      return u * u * u * get(p[0]) + 3 * u * u * t * get(p[1]) + 3 * u * t * t * get(p[2]) + t * t * t * get(p[3]);
    };
    out.emplace_back(at([](Point q) { return q.first; }), at([](Point q) { return q.second; }));
  }
  return out;
}

// Reads a flowchart's nodes: first every edge's line and head, then each box
// with its label, then each edge label as its backing and its text.
inline Drawing read(const NodeList& nodes, const std::vector<bool>& has_head, const std::vector<bool>& has_label,
                    const MermaidTheme& theme) {
  Drawing out;
  std::size_t i = 0;
  for (std::size_t e = 0; e < has_head.size(); ++e) {
    const auto* line = i < nodes.size() ? std::get_if<Path>(&nodes[i]) : nullptr;
    if (line == nullptr || line->fill) return {.edges = {}, .boxes = {}, .fault = "line of edge " + std::to_string(e)};
    ++i;
    Edge edge;
    edge.line = polyline(line->d);
    const bool curve = line->d.find('C') != std::string::npos;
    edge.kind = curve || edge.line.size() == 2 ? Kind::Forward : edge.line.size() == 4 ? Kind::SelfLoop : Kind::Loop;
    if (has_head[e]) edge.head = std::get<Path>(nodes[i++]).d;
    out.edges.push_back(edge);
  }
  while (i < nodes.size() && std::holds_alternative<Rect>(nodes[i]) && std::get<Rect>(nodes[i]).stroke) {
    const Rect& r = std::get<Rect>(nodes[i++]);
    out.boxes.push_back({r.x, r.y, r.x + r.width, r.y + r.height});
    if (i < nodes.size() && std::holds_alternative<Path>(nodes[i])) ++i;  // a cylinder's cap
    ++i;                                                                   // the box's text
  }
  for (std::size_t e = 0; e < has_label.size(); ++e) {
    if (!has_label[e]) continue;
    if (i + 1 >= nodes.size() || !std::holds_alternative<Rect>(nodes[i]) || !std::holds_alternative<Text>(nodes[i + 1])) {
      return {.edges = {}, .boxes = {}, .fault = "label of edge " + std::to_string(e)};
    }
    const Rect& b = std::get<Rect>(nodes[i]);
    const Text& t = std::get<Text>(nodes[i + 1]);
    i += 2;
    // The backing: the boxes' fill, 3 px round the text's estimated 7 px a byte
    // (an emoji as its 1.08 x 11 px picture) by 11 px, corner radius 3.
    const Rect backing{t.x - 3.0f, t.y - 0.8f * 11.0f - 3.0f, byte_width_estimate(t.text, 7.0f, 1.08f * 11.0f) + 6.0f, 17.0f,
                       theme.node_fill, 0.0f, 3.0f, std::nullopt};
    if (std::fabs(b.x - backing.x) > 1e-3f || std::fabs(b.y - backing.y) > 1e-3f ||
        std::fabs(b.width - backing.width) > 1e-3f || std::fabs(b.height - backing.height) > 1e-3f ||
        b.fill != backing.fill || b.stroke || b.corner_radius != 3.0f || t.size != 11.0f) {
      return {.edges = {}, .boxes = {}, .fault = "backing of edge " + std::to_string(e)};
    }
    out.edges[e].label = Area{b.x, b.y, b.x + b.width, b.y + b.height};
  }
  if (i != nodes.size()) out.fault = "nodes after the labels";
  return out;
}

// Whether two areas share more than a sliver (path numbers are rounded to 0.1 px).
inline bool overlap(const Area& a, const Area& b) {
  constexpr float kSliver = 0.1f;
  return a.left < b.right - kSliver && b.left < a.right - kSliver && a.top < b.bottom - kSliver &&
         b.top < a.bottom - kSliver;
}

inline Area segment_area(Point a, Point b) {
  return {std::min(a.first, b.first), std::min(a.second, b.second), std::max(a.first, b.first),
          std::max(a.second, b.second)};
}


// The shortest distance between a point and a segment.
inline float point_segment_distance(Point p, Point a, Point b) {
  const float dx = b.first - a.first, dy = b.second - a.second;
  const float length2 = dx * dx + dy * dy;
  float t = length2 > 0 ? ((p.first - a.first) * dx + (p.second - a.second) * dy) / length2 : 0.0f;
  t = std::clamp(t, 0.0f, 1.0f);
  return std::hypot(p.first - (a.first + t * dx), p.second - (a.second + t * dy));
}

// The shortest distance between a rectangle and a polyline (0 where they meet).
inline float area_line_distance(const Area& r, const std::vector<Point>& line) {
  const auto inside = [&r](Point p) {
    return p.first >= r.left && p.first <= r.right && p.second >= r.top && p.second <= r.bottom;
  };
  const Point corners[] = {{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}};
  float best = 1e30f;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (inside(line[i])) return 0.0f;
    if (i + 1 == line.size()) break;
    const Point a = line[i], b = line[i + 1];
    for (int k = 0; k < 4; ++k) {
      best = std::min(best, point_segment_distance(corners[k], a, b));
      const Point c = corners[k], d = corners[(k + 1) % 4];
      best = std::min({best, point_segment_distance(a, c, d), point_segment_distance(b, c, d)});
      // A segment crossing a side (the ends outside) meets the rectangle.
      const auto side = [](Point o, Point p, Point q) {
        return (p.first - o.first) * (q.second - o.second) - (p.second - o.second) * (q.first - o.first);
      };
      if (side(a, b, c) * side(a, b, d) < 0 && side(c, d, a) * side(c, d, b) < 0) return 0.0f;
    }
  }
  return best;
}

// `a` grown by `by` on every side.
inline Area grown(const Area& a, float by) { return {a.left - by, a.top - by, a.right + by, a.bottom + by}; }

// The first break of the rules that make room in a flowchart, or "": no box
// over another box, no label's backing within 4 px of a box or another label's
// backing, and every backing within 14 px of its own edge's line.
inline std::string room_fault(const Drawing& drawing) {
  if (!drawing.fault.empty()) return drawing.fault;
  const auto& boxes = drawing.boxes;
  for (std::size_t a = 0; a < boxes.size(); ++a) {
    for (std::size_t b = a + 1; b < boxes.size(); ++b) {
      if (overlap(boxes[a], boxes[b])) return "boxes " + std::to_string(a) + " and " + std::to_string(b) + " overlap";
    }
  }
  const auto& edges = drawing.edges;
  for (std::size_t e = 0; e < edges.size(); ++e) {
    if (!edges[e].label) continue;
    const Area& label = *edges[e].label;
    for (std::size_t b = 0; b < boxes.size(); ++b) {
      if (overlap(grown(label, 4.0f), boxes[b])) {
        return "label of edge " + std::to_string(e) + " within 4 px of box " + std::to_string(b);
      }
    }
    for (std::size_t f = e + 1; f < edges.size(); ++f) {
      if (edges[f].label && overlap(grown(label, 4.0f), *edges[f].label)) {
        return "labels of edges " + std::to_string(e) + " and " + std::to_string(f) + " within 4 px";
      }
    }
    // Path numbers are rounded to 0.1 px, and curves sampled at 64 points.
    if (const float d = area_line_distance(label, edges[e].line); d > 14.0f + 0.25f) {
      return "label of edge " + std::to_string(e) + " lies " + std::to_string(d) + " px from its line";
    }
  }
  return "";
}

}  // namespace orvane::charts::drawing

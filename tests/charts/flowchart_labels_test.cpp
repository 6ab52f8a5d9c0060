// Flowchart edge labels stay readable: every label lies on a backing drawn
// after all lines and boxes, no loop passes under a label, no line under a loop's
// label, and loops neither share a line nor overlap heads. Checked as properties
// of generated charts in every direction, on the scene nodes the layout returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "chart_test_support.h"
#include "charts/mermaid.h"
#include "flowchart_drawing.h"

namespace orvane::charts {
namespace {

using namespace drawing;

using model::NodeList;
using model::Path;

// Whether a polyline passes under an area (a straight segment along its edge does not).
bool passes_under(const std::vector<Point>& line, const Area& area) {
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const Area s = segment_area(line[i], line[i + 1]);
    if (s.left < area.right && s.right > area.left && s.top < area.bottom && s.bottom > area.top) return true;
  }
  return false;
}

// Whether two axis-aligned segments lie on one line for more than a point.
bool share_a_line(Point a0, Point a1, Point b0, Point b1) {
  constexpr float kSame = 0.05f;
  const bool a_vertical = std::fabs(a0.first - a1.first) < kSame;
  const bool b_vertical = std::fabs(b0.first - b1.first) < kSame;
  if (a_vertical != b_vertical) return false;
  if (a_vertical) {
    if (std::fabs(a0.first - b0.first) > kSame) return false;
    const float lo = std::max(std::min(a0.second, a1.second), std::min(b0.second, b1.second));
    const float hi = std::min(std::max(a0.second, a1.second), std::max(b0.second, b1.second));
    return hi - lo > kSame;
  }
  if (std::fabs(a0.second - b0.second) > kSame) return false;
  const float lo = std::max(std::min(a0.first, a1.first), std::min(b0.first, b1.first));
  const float hi = std::min(std::max(a0.first, a1.first), std::max(b0.first, b1.first));
  return hi - lo > kSame;
}

// Whether the columns (or rows) of boxes on the two sides of a run at `at` (x
// in columns) leave free space between their widest boxes: half a pixel for
// each of `loops` runs and one more, so that runs there can keep apart.
bool free_space_around(float at, const std::vector<Area>& boxes, bool columns, std::size_t loops) {
  float before_far = -1e30f, after_near = 1e30f;
  float before_centre = -1e30f, after_centre = 1e30f;
  for (const Area& b : boxes) {
    const float centre = columns ? (b.left + b.right) / 2 : (b.top + b.bottom) / 2;
    if (centre < at) before_centre = std::max(before_centre, centre);
    if (centre > at) after_centre = std::min(after_centre, centre);
  }
  for (const Area& b : boxes) {
    const float centre = columns ? (b.left + b.right) / 2 : (b.top + b.bottom) / 2;
    if (centre == before_centre) before_far = std::max(before_far, columns ? b.right : b.bottom);
    if (centre == after_centre) after_near = std::min(after_near, columns ? b.left : b.top);
  }
  return after_near - before_far >= 0.5f * static_cast<float>(loops + 1);
}

// The first broken rule of a drawing, or "".
std::string first_fault(const Drawing& drawing, bool columns) {
  if (!drawing.fault.empty()) return drawing.fault;
  const auto& edges = drawing.edges;
  const auto loop_count = static_cast<std::size_t>(
      std::ranges::count_if(edges, [](const Edge& e) { return e.kind == Kind::Loop; }));
  const auto name = [&edges](std::size_t e) {
    constexpr const char* kKinds[] = {"forward", "loop", "self-loop"};
    return std::string(kKinds[static_cast<int>(edges[e].kind)]) + " edge " + std::to_string(e);
  };
  for (std::size_t a = 0; a < edges.size(); ++a) {
    const bool a_loop = edges[a].kind != Kind::Forward;
    for (std::size_t b = 0; b < edges.size(); ++b) {
      if (!edges[b].label || a == b) continue;
      const bool b_loop = edges[b].kind != Kind::Forward;
      // No loop line under any label, no line under a loop's or self-loop's label.
      if ((a_loop || b_loop) && passes_under(edges[a].line, *edges[b].label)) {
        return name(a) + " passes under the label of " + name(b);
      }
      // No loop's or self-loop's label over another label.
      if (a < b && edges[a].label && (a_loop || b_loop) &&
          overlap(*edges[a].label, *edges[b].label)) {
        return "labels of " + name(a) + " and " + name(b) + " overlap";
      }
    }
    if (a_loop && edges[a].label) {
      for (const Area& box : drawing.boxes) {
        if (overlap(*edges[a].label, box)) return "label of " + name(a) + " over a box";
      }
    }
    // No two loops on one line, but for the stretch out of one source or into one target.
    for (std::size_t b = a + 1; b < edges.size() && a_loop; ++b) {
      if (edges[b].kind == Kind::Forward) continue;
      const auto& p = edges[a].line;
      const auto& q = edges[b].line;
      for (std::size_t i = 0; i + 1 < p.size(); ++i) {
        for (std::size_t j = 0; j + 1 < q.size(); ++j) {
          if (!share_a_line(p[i], p[i + 1], q[j], q[j + 1])) continue;
          if (i == 0 && j == 0 && p[0] == q[0]) continue;
          if (i + 2 == p.size() && j + 2 == q.size() && p.back() == q.back()) continue;
          return name(a) + " and " + name(b) + " share a line at their segments " + std::to_string(i) + ", " +
                 std::to_string(j);
        }
      }
    }
    // No head over another, but the one head of edges into one point.
    for (std::size_t b = a + 1; b < edges.size(); ++b) {
      if (edges[a].head.empty() || edges[b].head.empty() || edges[a].head == edges[b].head) continue;
      const auto bounds = [](const std::string& d) {
        const auto p = path_points(d);
        Area r{p[0].first, p[0].second, p[0].first, p[0].second};
        for (const Point& q : p) {
          r = {std::min(r.left, q.first), std::min(r.top, q.second), std::max(r.right, q.first),
               std::max(r.bottom, q.second)};
        }
        return r;
      };
      if (overlap(bounds(edges[a].head), bounds(edges[b].head))) return "heads of " + name(a) + " and " + name(b) + " overlap";
    }
    // No loop into a box but where it leaves its source and enters its target.
    if (edges[a].kind == Kind::Loop) {
      const auto& route = edges[a].line;
      for (std::size_t i = 1; i + 2 < route.size(); ++i) {
        const Area s = segment_area(route[i], route[i + 1]);
        for (const Area& box : drawing.boxes) {
          if (!(s.left < box.right && s.right > box.left && s.top < box.bottom && s.bottom > box.top)) continue;
          const bool across_gap = columns ? s.left == s.right : s.top == s.bottom;
          if (across_gap && !free_space_around(columns ? s.left : s.top, drawing.boxes, columns, loop_count)) continue;
          return name(a) + " enters a box at its segment " + std::to_string(i);
        }
      }
      for (const std::size_t i : {std::size_t{0}, route.size() - 2}) {
        const Area s = segment_area(route[i], route[i + 1]);
        int boxes_touched = 0;
        for (const Area& box : drawing.boxes) {
          boxes_touched += s.left <= box.right && s.right >= box.left && s.top <= box.bottom && s.bottom >= box.top;
        }
        const Point place = i == 0 ? route[1] : route[route.size() - 2];
        const bool free = free_space_around(columns ? place.first : place.second, drawing.boxes, columns, loop_count);
        if (boxes_touched > 1 && free) return name(a) + " crosses a box at its segment " + std::to_string(i);
      }
    }
  }
  return "";
}

// The chart a new user wrote from the docs: two loops with labels, a labelled
// self-loop and a labelled forward edge; and loops past a 236 px box in columns.
// In every direction each label lies whole on its backing, after every line and
// box, with no line under it.
TEST(FlowchartLabels, ReviewChartReadsInEveryDirection) {
  const MermaidTheme theme = MermaidTheme::dark();
  constexpr const char* kReview =
      "\n  S[Start] --> D[Draft]\n  S --> N[Notes]\n  D --> R{Review}\n  N --> R\n"
      "  R -->|approved| A[Approved]\n  R -->|changes requested| D\n  R --> L[Legal check]\n"
      "  L -->|rejected| S\n  R -->|needs info| R";
  const std::vector<bool> review_labels = {false, false, false, false, true, true, false, true, true};
  constexpr const char* kDelivery =
      "\n  A[Code] --> B[Continuous Integration]\n  B --> C[Deploy]\n  C -->|rollback| A\n"
      "  C -->|retry| B\n  B -->|flaky| B\n  A --> X[Docs]\n  X --> C";
  const std::vector<bool> delivery_labels = {false, false, true, true, true, false, false};
  for (const char* direction : {"TD", "BT", "LR", "RL"}) {
    const bool columns = direction[0] == 'L' || direction[0] == 'R';
    for (const auto& [body, labels] : {std::pair{kReview, review_labels}, std::pair{kDelivery, delivery_labels}}) {
      const std::string text = std::string("graph ") + direction + body;
      SCOPED_TRACE(text);
      const auto nodes = render_mermaid(text, theme);
      ASSERT_TRUE(nodes.has_value());
      const Drawing drawing = read(*nodes, std::vector<bool>(labels.size(), true), labels, theme);
      EXPECT_EQ(first_fault(drawing, columns), "");
    }
  }
}

struct Generated {
  std::string text;
  std::vector<bool> has_head;
  std::vector<bool> has_label;
};

// A chart of 2 to 9 nodes, some with labels up to 24 characters (boxes up to
// 254 px wide), and up to three times as many edges as nodes of every style, a third
// of them labelled with up to 24 characters: loops, self-loops, repeated edges
// and loops sharing gaps come often.
Generated generate(std::mt19937& random, const char* direction) {
  const auto below = [&random](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ    ";
  const auto words = [&](std::size_t longest) {
    std::string s(1 + below(longest), ' ');
    for (char& c : s) c = kLetters[below(kLetters.size())];
    s.front() = 'x';
    s.back() = 'y';  // not trimmed away
    return s;
  };
  Generated g;
  const std::size_t n = 2 + below(8);
  g.text = std::string("graph ") + direction + "\n";
  for (std::size_t i = 0; i < n; ++i) {
    g.text += "N" + std::to_string(i) + "[" + words(below(4) == 0 ? 24 : 8) + "]\n";
  }
  constexpr const char* kStyles[] = {"-->", "---", "==>", "-.->"};
  const std::size_t edge_count = 1 + below(3 * n);
  for (std::size_t e = 0; e < edge_count; ++e) {
    const std::size_t style = below(std::size(kStyles));
    const bool labelled = below(3) == 0;
    const std::size_t from = below(n);
    const std::size_t to = below(5) == 0 ? from : below(n);
    g.text += "N" + std::to_string(from) + " " + kStyles[style] + (labelled ? "|" + words(24) + "|" : "") + " N" +
              std::to_string(to) + "\n";
    g.has_head.push_back(style != 1);
    g.has_label.push_back(labelled);
  }
  return g;
}

// Over 400 generated charts in each direction: no loop line under any label, no
// line under a loop's or self-loop's label, no loop's or self-loop's label over
// another label or a box, no two loops on one line (but for a shared first or
// last stretch), no two heads overlapping (but for one shared head), no loop
// into a box where the boxes leave room.
TEST(FlowchartLabels, GeneratedChartsKeepEveryLabelReadable) {
  const MermaidTheme theme = MermaidTheme::dark();
  std::mt19937 random(41);
  for (const char* direction : {"TD", "BT", "LR", "RL"}) {
    SCOPED_TRACE(direction);
    const bool columns = direction[0] == 'L' || direction[0] == 'R';
    std::size_t loops = 0, self_loops = 0, loop_labels = 0;
    for (int chart = 0; chart < 400; ++chart) {
      const Generated g = generate(random, direction);
      const auto nodes = render_mermaid(g.text, theme);
      ASSERT_TRUE(nodes.has_value());
      const Drawing drawing = read(*nodes, g.has_head, g.has_label, theme);
      const std::string fault = first_fault(drawing, columns);
      ASSERT_EQ(fault, "") << g.text;
      for (const Edge& e : drawing.edges) {
        loops += e.kind == Kind::Loop;
        self_loops += e.kind == Kind::SelfLoop;
        loop_labels += e.kind != Kind::Forward && e.label.has_value();
      }
    }
    // The generator reaches every kind often.
    EXPECT_GT(loops, 300u);
    EXPECT_GT(self_loops, 200u);
    EXPECT_GT(loop_labels, 150u);
  }
}

}  // namespace
}  // namespace orvane::charts

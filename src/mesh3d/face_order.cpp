#include "mesh3d/face_order.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <queue>
#include <utility>

namespace orvane::mesh3d {
namespace {

// Overlaps smaller than this (square pixels) are rounding between faces that
// share an edge, or too small to see.
constexpr double kMinOverlap = 1e-3;
// Depths along one ray closer than this share of their size count as equal.
constexpr double kSameDepthShare = 1e-9;
// The work budget: this many steps, or 64 per face if that is more (see the
// header).
constexpr std::uint64_t kMinWorkBudget = std::uint64_t{1} << 22;
constexpr std::uint64_t kWorkPerFace = 64;
// Grid cells per face at most: the grid's memory and its empty cells' visits
// grow with the faces, not with how far apart they lie.
constexpr double kCellsPerFace = 2.0;

struct Box {
  double x0, y0, x1, y1;
};

double cross(const Point2& o, const Point2& a, const Point2& b) {
  return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

double signed_area(std::span<const Point2> polygon) {
  double twice = 0.0;
  for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    twice += polygon[j][0] * polygon[i][1] - polygon[i][0] * polygon[j][1];
  }
  return 0.5 * twice;
}

// The part of convex polygon `subject` inside convex polygon `clip` (turning
// the way `clip_turn` says), in `out`; `scratch` is reused between calls.
void clip_convex(std::vector<Point2>& out, std::vector<Point2>& scratch, std::span<const Point2> clip,
                 double clip_turn) {
  for (std::size_t e = 0; e < clip.size() && !out.empty(); ++e) {
    const Point2& a = clip[e];
    const Point2& b = clip[(e + 1) % clip.size()];
    if (a == b) continue;
    scratch.clear();
    for (std::size_t i = 0; i < out.size(); ++i) {
      const Point2& p = out[(i + out.size() - 1) % out.size()];
      const Point2& q = out[i];
      const double sp = clip_turn * cross(a, b, p);
      const double sq = clip_turn * cross(a, b, q);
      if ((sp >= 0.0) != (sq >= 0.0)) {
        const double t = sp / (sp - sq);
        scratch.push_back({p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1])});
      }
      if (sq >= 0.0) scratch.push_back(q);
    }
    std::swap(out, scratch);
  }
}

// How far along the ray from the camera through frame point `at` the face's
// plane lies, in units of that ray's direction (u, v, camera distance).
double ray_depth(const PaintFace& face, const Point2& at, double camera_dist) {
  const Point3& n = face.normal;
  const Point3& p = face.point;
  const double along = n[0] * at[0] + n[1] * at[1] + n[2] * camera_dist;
  return (n[0] * p[0] + n[1] * p[1] + n[2] * (p[2] + camera_dist)) / along;
}

// Everything one ordering works with.
class Ordering {
 public:
  Ordering(std::span<const PaintFace> faces, std::span<const Point2> projected, double camera_dist,
           const PaintOrderOptions& options)
      : faces_(faces),
        projected_(projected),
        camera_dist_(camera_dist),
        budget_(options.work_budget.value_or(std::max(kMinWorkBudget, kWorkPerFace * faces.size()))),
        work_(options.work) {
    if (work_) *work_ = {};
  }

  std::vector<std::size_t> run() {
    build_polygons();
    find_constraints();
    return topological_order();
  }

 private:
  void build_polygons() {
    const std::size_t n = faces_.size();
    starts_.reserve(n + 1);
    boxes_.reserve(n);
    turns_.reserve(n);
    starts_.push_back(0);
    for (const PaintFace& face : faces_) {
      Box box{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
              -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
      for (std::size_t i : face.corners) {
        const Point2& p = projected_[i];
        points_.push_back(p);
        box = {std::min(box.x0, p[0]), std::min(box.y0, p[1]), std::max(box.x1, p[0]), std::max(box.y1, p[1])};
      }
      starts_.push_back(points_.size());
      boxes_.push_back(box);
      const double area = signed_area(polygon(boxes_.size() - 1));
      turns_.push_back(area < 0.0 ? -1.0 : 1.0);
    }
  }

  std::span<const Point2> polygon(std::size_t f) const {
    return std::span(points_).subspan(starts_[f], starts_[f + 1] - starts_[f]);
  }

  static bool usable(const Box& b) {
    return std::isfinite(b.x0) && std::isfinite(b.y0) && std::isfinite(b.x1) && std::isfinite(b.y1);
  }

  // Buckets the faces' boxes into a grid and tests each pair of faces whose
  // boxes meet once: in the cell holding the low corner of the boxes' overlap.
  // Every face listed in a cell and every pair of faces listed in one cell is
  // a step of the budget, whether or not their boxes meet.
  void find_constraints() {
    const std::size_t n = faces_.size();
    if (n < 2) return;
    Box all{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    double width_sum = 0.0, height_sum = 0.0;
    std::size_t counted = 0;
    for (const Box& b : boxes_) {
      if (!usable(b)) continue;
      all = {std::min(all.x0, b.x0), std::min(all.y0, b.y0), std::max(all.x1, b.x1), std::max(all.y1, b.y1)};
      width_sum += b.x1 - b.x0;
      height_sum += b.y1 - b.y0;
      ++counted;
    }
    if (counted < 2) return;
    const Grid grid = size_grid(all, width_sum / static_cast<double>(counted),
                                height_sum / static_cast<double>(counted), counted);
    const std::size_t cols = grid.cols, rows = grid.rows;
    if (work_) work_->grid_cells = cols * rows;
    const auto col_of = [&](double x) {
      return std::min(cols - 1, static_cast<std::size_t>(std::max(0.0, (x - all.x0) / grid.cell_w)));
    };
    const auto row_of = [&](double y) {
      return std::min(rows - 1, static_cast<std::size_t>(std::max(0.0, (y - all.y0) / grid.cell_h)));
    };

    // Counting pass, then the cells' lists in one array.
    std::vector<std::size_t> cell_starts(cols * rows + 1, 0);
    std::uint64_t steps = 0;
    for (const Box& b : boxes_) {
      if (!usable(b)) continue;
      const std::size_t c0 = col_of(b.x0), c1 = col_of(b.x1), r0 = row_of(b.y0), r1 = row_of(b.y1);
      steps += static_cast<std::uint64_t>(c1 - c0 + 1) * (r1 - r0 + 1);
      if (steps > budget_) return;
      for (std::size_t r = r0; r <= r1; ++r) {
        for (std::size_t c = c0; c <= c1; ++c) ++cell_starts[r * cols + c + 1];
      }
    }
    for (std::size_t i = 1; i < cell_starts.size(); ++i) cell_starts[i] += cell_starts[i - 1];
    std::vector<std::size_t> cell_faces(cell_starts.back());
    std::vector<std::size_t> fill(cell_starts.begin(), cell_starts.end() - 1);
    for (std::size_t f = 0; f < n; ++f) {
      const Box& b = boxes_[f];
      if (!usable(b)) continue;
      for (std::size_t r = row_of(b.y0); r <= row_of(b.y1); ++r) {
        for (std::size_t c = col_of(b.x0); c <= col_of(b.x1); ++c) cell_faces[fill[r * cols + c]++] = f;
      }
    }

    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t c = 0; c < cols; ++c) {
        const std::size_t begin = cell_starts[r * cols + c], end = cell_starts[r * cols + c + 1];
        for (std::size_t i = begin; i < end; ++i) {
          for (std::size_t j = i + 1; j < end; ++j) {
            if (++steps > budget_) return;
            if (work_) ++work_->pairs_listed;
            const std::size_t a = cell_faces[i], b = cell_faces[j];
            const Box& ba = boxes_[a];
            const Box& bb = boxes_[b];
            const double ox = std::max(ba.x0, bb.x0), oy = std::max(ba.y0, bb.y0);
            if (ox > std::min(ba.x1, bb.x1) || oy > std::min(ba.y1, bb.y1)) continue;
            if (col_of(ox) != c || row_of(oy) != r) continue;  // tested in another cell
            if (work_) ++work_->pairs_compared;
            compare(a, b);
          }
        }
      }
    }
  }

  struct Grid {
    std::size_t cols, rows;
    double cell_w, cell_h;
  };

  // Cells about the faces' mean width and height, as many as fit within
  // kCellsPerFace per face: where they would be more (small faces far apart),
  // both sides grow by one factor, or one side alone where the other is one
  // cell already.
  static Grid size_grid(const Box& all, double mean_w, double mean_h, std::size_t faces) {
    const double span_w = all.x1 - all.x0, span_h = all.y1 - all.y0;
    const double most = std::max(1.0, kCellsPerFace * static_cast<double>(faces));
    // Wanted cells along each side (at least 1, at most `most`; NaN-free as
    // every box is finite).
    const auto wanted = [&](double span, double mean) {
      if (!(span > 0.0)) return 1.0;
      if (!(mean > 0.0)) return most;
      return std::clamp(span / mean, 1.0, most);
    };
    double cols = wanted(span_w, mean_w), rows = wanted(span_h, mean_h);
    if (cols * rows > most) {
      const double shrink = std::sqrt(cols * rows / most);
      const double wanted_rows = rows;
      cols = std::max(1.0, cols / shrink);
      rows = std::max(1.0, std::min(wanted_rows, most / cols));
      cols = std::max(1.0, most / rows);
    }
    Grid grid{static_cast<std::size_t>(cols), static_cast<std::size_t>(rows), 1.0, 1.0};
    if (span_w > 0.0) grid.cell_w = span_w / static_cast<double>(grid.cols);
    if (span_h > 0.0) grid.cell_h = span_h / static_cast<double>(grid.rows);
    return grid;
  }

  // Adds "the farther first" for two faces that overlap on the frame.
  void compare(std::size_t a, std::size_t b) {
    overlap_.assign(polygon(a).begin(), polygon(a).end());
    clip_convex(overlap_, scratch_, polygon(b), turns_[b]);
    if (overlap_.size() < 3) return;
    const double area = signed_area(overlap_);
    if (!(std::fabs(area) > kMinOverlap)) return;
    // The overlap's centroid: inside both faces, away from their edges.
    double cx = 0.0, cy = 0.0;
    for (std::size_t i = 0, j = overlap_.size() - 1; i < overlap_.size(); j = i++) {
      const double w = overlap_[j][0] * overlap_[i][1] - overlap_[i][0] * overlap_[j][1];
      cx += (overlap_[j][0] + overlap_[i][0]) * w;
      cy += (overlap_[j][1] + overlap_[i][1]) * w;
    }
    const Point2 at{cx / (6.0 * area), cy / (6.0 * area)};
    const double da = ray_depth(faces_[a], at, camera_dist_);
    const double db = ray_depth(faces_[b], at, camera_dist_);
    if (!std::isfinite(da) || !std::isfinite(db)) return;
    if (std::fabs(da - db) <= kSameDepthShare * std::max(std::fabs(da), std::fabs(db))) return;
    if (da > db) {
      edges_.push_back({a, b});
    } else {
      edges_.push_back({b, a});
    }
  }

  // Kahn's order: among the faces whose farther overlapping faces are all
  // painted, the one of largest mean depth (then the earliest) goes next. When
  // none is free, a ring is broken at its largest mean depth.
  std::vector<std::size_t> topological_order() {
    const std::size_t n = faces_.size();
    const auto key = [&](std::size_t f) {
      const float d = faces_[f].depth;
      return std::isnan(d) ? -std::numeric_limits<float>::infinity() : d;
    };
    // True when x is painted after y.
    const auto later = [&](std::size_t x, std::size_t y) {
      const float kx = key(x), ky = key(y);
      return kx != ky ? kx < ky : x > y;
    };

    std::vector<std::size_t> by_depth(n);
    for (std::size_t f = 0; f < n; ++f) by_depth[f] = f;
    std::ranges::sort(by_depth, [&](std::size_t x, std::size_t y) { return later(y, x); });
    std::vector<std::size_t> order;
    order.reserve(n);
    if (edges_.empty()) return by_depth;

    std::vector<std::size_t> out_starts(n + 1, 0);
    std::vector<std::size_t> waiting(n, 0);  // farther faces not yet painted
    for (const auto& [from, to] : edges_) {
      ++out_starts[from + 1];
      ++waiting[to];
    }
    for (std::size_t i = 1; i <= n; ++i) out_starts[i] += out_starts[i - 1];
    std::vector<std::size_t> targets(edges_.size());
    std::vector<std::size_t> fill(out_starts.begin(), out_starts.end() - 1);
    for (const auto& [from, to] : edges_) targets[fill[from]++] = to;

    std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> ready(later);
    for (std::size_t f = 0; f < n; ++f) {
      if (waiting[f] == 0) ready.push(f);
    }
    std::vector<bool> painted(n, false);
    std::size_t cursor = 0;  // into by_depth, for breaking rings
    while (order.size() < n) {
      std::size_t next;
      if (!ready.empty()) {
        next = ready.top();
        ready.pop();
        if (painted[next]) continue;
      } else {
        while (painted[by_depth[cursor]]) ++cursor;
        next = by_depth[cursor];
      }
      painted[next] = true;
      order.push_back(next);
      for (std::size_t e = out_starts[next]; e < out_starts[next + 1]; ++e) {
        const std::size_t to = targets[e];
        if (--waiting[to] == 0 && !painted[to]) ready.push(to);
      }
    }
    return order;
  }

  std::span<const PaintFace> faces_;
  std::span<const Point2> projected_;
  double camera_dist_;
  std::uint64_t budget_;
  PaintOrderWork* work_;
  std::vector<Point2> points_;      // every face's polygon, one after another
  std::vector<std::size_t> starts_;  // where each face's polygon starts in points_
  std::vector<Box> boxes_;
  std::vector<double> turns_;  // +1 or -1: the way each polygon turns
  std::vector<std::pair<std::size_t, std::size_t>> edges_;  // (farther, nearer)
  std::vector<Point2> overlap_, scratch_;
};

}  // namespace

std::vector<std::size_t> paint_order(std::span<const PaintFace> faces, std::span<const Point2> projected,
                                     double camera_dist, const PaintOrderOptions& options) {
  return Ordering(faces, projected, camera_dist, options).run();
}

}  // namespace orvane::mesh3d

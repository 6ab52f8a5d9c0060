#include "scene/outline_tiles.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "scene/far_paths.h"

namespace orvane::scene {

namespace {

// Splits an outline's polygons over a grid of tiles (see OutlineTiles). Each polygon
// is cut in halves of its region of tiles, along the region's longer side, until a
// piece either covers its region whole (every edge lies on the region's box: the
// winding inside is then the same everywhere, its area over the box's) or lies in
// one tile, where it is kept unless the tile is already covered.
class Tiler {
 public:
  Tiler(int x0, int y0, int x1, int y1, double limit, const std::atomic<bool>* cancel)
      : limit_(limit), cancel_(cancel) {
    t_.x0 = x0;
    t_.y0 = y0;
    t_.x1 = x1;
    t_.y1 = y1;
    t_.columns = (x1 - x0 + kOutlineTileSize - 1) / kOutlineTileSize;
    t_.rows = (y1 - y0 + kOutlineTileSize - 1) / kOutlineTileSize;
    const std::size_t tiles = std::size_t(t_.columns) * std::size_t(t_.rows);
    t_.kinds.assign(tiles, OutlineTiles::Kind::kEmpty);
    t_.pieces.resize(tiles);
    edges_.resize(tiles);
    uncovered_.resize(tiles);
  }

  // Adds one polygon; false once past the budget.
  bool add(const std::vector<PointD>& polygon) {
    if (polygon.size() < 3) return !t_.over_budget;
    segments_.clear();
    Loop loop{polygon, {}};
    for (std::size_t k = 0; k < polygon.size(); ++k) {
      segments_.emplace_back(polygon[(k + polygon.size() - 1) % polygon.size()], polygon[k]);
      loop.from.push_back(std::int32_t(k));
    }
    split(std::move(loop), Region{0, 0, t_.columns, t_.rows});
    return !t_.over_budget;
  }

 private:
  // A piece of a polygon: its points, and for each the edge of the polygon the edge
  // arriving at it lies on (or -1 for a piece of a box's side).
  struct Loop {
    std::vector<PointD> points;
    std::vector<std::int32_t> from;
  };

  struct Region {
    int i0, j0, i1, j1;  // tiles, half-open
  };

  // The box of a region's pixels widened by the margin.
  BoxD box(const Region& r) const {
    return {t_.x0 + double(r.i0) * kOutlineTileSize - kOutlineTileMargin,
            t_.y0 + double(r.j0) * kOutlineTileSize - kOutlineTileMargin,
            std::min(t_.x0 + double(r.i1) * kOutlineTileSize, double(t_.x1)) + kOutlineTileMargin,
            std::min(t_.y0 + double(r.j1) * kOutlineTileSize, double(t_.y1)) + kOutlineTileMargin};
  }

  void split(Loop loop, Region r) {
    if (t_.over_budget || stop()) return;
    // The work of cutting: bounded by the same limit as what it is settled into.
    t_.points_cut += double(loop.points.size());
    if (!(t_.points_cut <= kPointsCutPerRow * limit_)) {
      t_.over_budget = true;
      return;
    }
    // Cut to the region's box where the piece reaches past it.
    BoxD b = box(r);
    // A piece wholly beyond one side leaves nothing to cut to the next.
    BoxD reach = box_of(loop.points);
    if (reach.min_x < b.min_x) loop = clipped(loop, true, b.min_x, false);
    if (loop.points.size() >= 3 && reach.max_x > b.max_x) loop = clipped(loop, true, b.max_x, true);
    if (loop.points.size() >= 3 && reach.min_y < b.min_y) loop = clipped(loop, false, b.min_y, false);
    if (loop.points.size() >= 3 && reach.max_y > b.max_y) loop = clipped(loop, false, b.max_y, true);
    const std::vector<PointD>& polygon = loop.points;
    if (polygon.size() < 3) return;
    // The tiles the piece's box reaches.
    reach = box_of(polygon);
    const auto tile_of = [](double v, double origin) { return std::floor((v - origin) / kOutlineTileSize); };
    r.i0 = int(std::max(double(r.i0), tile_of(reach.min_x, t_.x0)));
    r.j0 = int(std::max(double(r.j0), tile_of(reach.min_y, t_.y0)));
    r.i1 = int(std::min(double(r.i1), tile_of(reach.max_x, t_.x0) + 1.0));
    r.j1 = int(std::min(double(r.j1), tile_of(reach.max_y, t_.y0) + 1.0));
    if (r.i0 >= r.i1 || r.j0 >= r.j1) return;
    b = box(r);
    if (on_sides(polygon, b)) {
      // No edge crosses the box: the winding within is its area over the box's.
      if (std::fabs(twice_area(polygon)) > (b.max_x - b.min_x) * (b.max_y - b.min_y)) {
        for (int j = r.j0; j < r.j1; ++j)
          for (int i = r.i0; i < r.i1; ++i) cover(index(i, j));
      }
      return;
    }
    if (r.i1 - r.i0 == 1 && r.j1 - r.j0 == 1) {
      keep(polygon, r);
      return;
    }
    if (r.i1 - r.i0 >= r.j1 - r.j0) {
      const int middle = (r.i0 + r.i1) / 2;
      split(loop, {r.i0, r.j0, middle, r.j1});
      split(std::move(loop), {middle, r.j0, r.i1, r.j1});
    } else {
      const int middle = (r.j0 + r.j1) / 2;
      split(loop, {r.i0, r.j0, r.i1, middle});
      split(std::move(loop), {r.i0, middle, r.i1, r.j1});
    }
  }

  // The part of `polygon` on one side of a line (x = at, or y = at): below it when
  // `below`, otherwise above. Each run of points beyond the line is replaced by the
  // piece of the line between where the polygon leaves and meets it again. Where an
  // edge crosses the line is found from the whole edge of the polygon it lies on,
  // its ends in one order, so that two polygons sharing an edge are cut at the same
  // points whatever boxes each was cut to before. `loop` holds a point at least.
  Loop clipped(const Loop& loop, bool vertical, double at, bool below) const {
    const std::vector<PointD>& polygon = loop.points;
    const auto inside = [&](const PointD& p) {
      const double v = vertical ? p.x : p.y;
      return below ? v <= at : v >= at;
    };
    const auto meet = [&](PointD a, PointD b) {
      // From the end nearer the line's low side, so both pieces share the point.
      if ((vertical ? a.x : a.y) > (vertical ? b.x : b.y)) std::swap(a, b);
      if (vertical) {
        const double u = (at - a.x) / (b.x - a.x);
        return PointD{at, std::clamp(a.y + u * (b.y - a.y), std::min(a.y, b.y), std::max(a.y, b.y))};
      }
      const double u = (at - a.y) / (b.y - a.y);
      return PointD{std::clamp(a.x + u * (b.x - a.x), std::min(a.x, b.x), std::max(a.x, b.x)), at};
    };
    Loop out;
    out.points.reserve(polygon.size() + 4);
    out.from.reserve(polygon.size() + 4);
    const PointD* previous = &polygon.back();
    bool was_inside = inside(*previous);
    for (std::size_t k = 0; k < polygon.size(); ++k) {
      const PointD& p = polygon[k];
      const std::int32_t from = loop.from[k];
      const bool in = inside(p);
      if (in != was_inside) {
        const auto& [a, b] = from >= 0 ? segments_[std::size_t(from)] : std::pair{*previous, p};
        out.points.push_back(meet(a, b));
        // Leaving, the edge arriving at the crossing is the polygon's; coming back,
        // a piece of the line.
        out.from.push_back(in ? -1 : from);
      }
      if (in) {
        out.points.push_back(p);
        out.from.push_back(from);
      }
      previous = &p;
      was_inside = in;
    }
    return out;
  }

  // Whether the edge from p to q lies on one side of `b`.
  static bool on_side(const PointD& p, const PointD& q, const BoxD& b) {
    return (p.x == b.min_x && q.x == b.min_x) || (p.x == b.max_x && q.x == b.max_x) ||
           (p.y == b.min_y && q.y == b.min_y) || (p.y == b.max_y && q.y == b.max_y);
  }

  // Whether every edge of `polygon` lies on one side of `b`.
  static bool on_sides(const std::vector<PointD>& polygon, const BoxD& b) {
    for (std::size_t i = 0; i < polygon.size(); ++i)
      if (!on_side(polygon[i], polygon[(i + 1) % polygon.size()], b)) return false;
    return true;
  }

  std::size_t index(int i, int j) const { return std::size_t(j) * std::size_t(t_.columns) + std::size_t(i); }

  void cover(std::size_t k) {
    t_.kinds[k] = OutlineTiles::Kind::kFull;
    edges_[k] = {};
  }

  // The part of convex `polygon` where cross(d, p - a) is at most zero (`at_most`)
  // or at least zero.
  static std::vector<PointD> halved(const std::vector<PointD>& polygon, const PointD& a, const PointD& d,
                                    bool at_most) {
    std::vector<PointD> out;
    if (polygon.empty()) return out;
    const auto side = [&](const PointD& p) {
      const double s = cross(d, minus(p, a));
      return at_most ? -s : s;
    };
    for (std::size_t i = 0; i < polygon.size(); ++i) {
      const PointD& p = polygon[i];
      const PointD& q = polygon[(i + 1) % polygon.size()];
      const double sp = side(p), sq = side(q);
      if (sp >= 0.0) out.push_back(p);
      if ((sp > 0.0 && sq < 0.0) || (sp < 0.0 && sq > 0.0)) out.push_back(plus(p, times(minus(q, p), sp / (sp - sq))));
    }
    return out;
  }

  // Where a piece is the tile's box on one side of a single line (one edge off the
  // box's sides, and the area of that side), its polygon's winding is one on that
  // side throughout: what is left uncovered of the tile's pixels loses it. A tile
  // the union of such pieces covers needs no edges, whichever polygons they come
  // from, as every polygon winds positively.
  bool covers_with_others(const std::vector<PointD>& polygon, const Region& r, std::size_t k) {
    const BoxD b = box(r);
    const PointD* a = nullptr;
    const PointD* c = nullptr;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
      const PointD& p = polygon[i];
      const PointD& q = polygon[(i + 1) % polygon.size()];
      if (on_side(p, q, b)) continue;
      if (a) return false;
      a = &p;
      c = &q;
    }
    if (!a) return false;
    const PointD d = minus(*c, *a);
    const double area = twice_area(polygon);
    const std::vector<PointD> whole{{b.min_x, b.min_y}, {b.max_x, b.min_y}, {b.max_x, b.max_y}, {b.min_x, b.max_y}};
    const double expected = twice_area(halved(whole, *a, d, false));
    if (!(area > 0.0) || std::fabs(area - expected) > 1e-9 * (b.max_x - b.min_x) * (b.max_y - b.min_y)) return false;
    std::vector<PointD>& open = uncovered_[k];
    if (open.empty()) {
      const double left = t_.x0 + double(r.i0) * kOutlineTileSize, top = t_.y0 + double(r.j0) * kOutlineTileSize;
      const double right = std::min(left + kOutlineTileSize, double(t_.x1));
      const double bottom = std::min(top + kOutlineTileSize, double(t_.y1));
      open = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
    }
    open = halved(open, *a, d, true);
    if (open.size() >= 3 && twice_area(open) > 0.0) return false;
    cover(k);
    return true;
  }

  // A piece within one tile: its edges are kept unless the tile is covered.
  void keep(const std::vector<PointD>& polygon, const Region& r) {
    const std::size_t k = index(r.i0, r.j0);
    if (t_.kinds[k] == OutlineTiles::Kind::kFull) return;
    if (covers_with_others(polygon, r, k)) return;
    t_.kinds[k] = OutlineTiles::Kind::kEdges;
    for (std::size_t e = 0; e < polygon.size(); ++e) edges_[k].push_back({polygon[e], polygon[(e + 1) % polygon.size()]});
  }

 public:
  // Settles each tile of edges: what the rasterizer is handed there, and the count.
  OutlineTiles finish() {
    t_.rows_counted = double(t_.y1 - t_.y0) * double(t_.columns);
    for (int j = 0; j < t_.rows && !t_.over_budget && !stop(); ++j)
      for (int i = 0; i < t_.columns && !t_.over_budget; ++i)
        if (t_.kinds[index(i, j)] == OutlineTiles::Kind::kEdges) settle(i, j);
    if (!(t_.rows_counted <= limit_)) t_.over_budget = true;
    return std::move(t_);
  }

 private:
  struct Edge {
    PointD a, b;
  };

  // The edges a tile's pieces left, as the rasterizer sums them: the winding at a
  // point is that of the edges crossing its row to its left, and a horizontal edge
  // has none. So edges along the box's top, bottom and right side, which have none
  // within it, are dropped; an edge met twice in opposite directions (where two
  // polygons share a side: the outline's pieces meet along their normals) is
  // dropped twice; and the edges along the box's left side, summed over their rows,
  // are kept only as far as a winding can matter: past the number of other edges it
  // can never be cancelled. With no other edge left, the winding is the same over
  // the whole tile: covered or clear. Each edge is handed as a loop closed beyond
  // the box's right side.
  void settle(int i, int j) {
    const std::size_t k = index(i, j);
    const BoxD b = box({i, j, i + 1, j + 1});
    std::vector<Edge>& edges = edges_[k];
    std::vector<std::pair<double, int>> left;  // (y, change of winding below it)
    std::vector<Edge> sides;                   // the edges along the left side
    std::vector<std::pair<Edge, int>> inner;   // (edge with a before b, winding)
    const auto before = [](const PointD& p, const PointD& q) { return p.y < q.y || (p.y == q.y && p.x < q.x); };
    bool level = false;  // a horizontal edge within the box
    for (const Edge& e : edges) {
      if (e.a.y == e.b.y) {
        level = level || (e.a.y != b.min_y && e.a.y != b.max_y);
        continue;
      }
      if (e.a.x == b.max_x && e.b.x == b.max_x) continue;
      const int dir = e.a.y < e.b.y ? 1 : -1;
      if (e.a.x == b.min_x && e.b.x == b.min_x) {
        left.emplace_back(std::min(e.a.y, e.b.y), dir);
        left.emplace_back(std::max(e.a.y, e.b.y), -dir);
        sides.push_back(e);
        continue;
      }
      inner.push_back(before(e.a, e.b) ? std::pair{e, 1} : std::pair{Edge{e.b, e.a}, -1});
    }
    edges = {};
    std::ranges::sort(inner, [&](const auto& p, const auto& q) {
      if (p.first.a != q.first.a) return before(p.first.a, q.first.a);
      return before(p.first.b, q.first.b);
    });
    std::vector<std::pair<Edge, int>> kept;
    for (const auto& e : inner) {
      if (!kept.empty() && kept.back().first.a == e.first.a && kept.back().first.b == e.first.b) {
        kept.back().second += e.second;
        if (kept.back().second == 0) kept.pop_back();
      } else {
        kept.push_back(e);
      }
    }
    long long others = 0;
    for (const auto& e : kept) others += std::abs(e.second);
    std::ranges::sort(left);
    const double top = t_.y0 + double(j) * kOutlineTileSize;
    const double bottom = std::min(top + kOutlineTileSize, double(t_.y1));
    if (others == 0 && !level) {
      // One winding over the tile: that of its left side at its middle row.
      const double middle = (top + bottom) / 2.0;
      long long winding = 0;
      for (const auto& [y, change] : left)
        if (y <= middle) winding += change;
      if (winding != 0) {
        t_.kinds[k] = OutlineTiles::Kind::kFull;
      } else {
        t_.kinds[k] = OutlineTiles::Kind::kEmpty;
      }
      return;
    }
    PathD& out = t_.pieces[k];
    const double beyond = b.max_x + 1.0;
    // The rows an edge from y0 to y1 and the side closing its loop cross.
    const auto rows_of = [&](double y0, double y1) {
      const double low = std::floor(std::max(std::min(y0, y1), top));
      const double high = std::ceil(std::min(std::max(y0, y1), bottom));
      return 2.0 * std::max(1.0, high - low);
    };
    double rows = double(bottom - top);
    const auto hand = [&](const PointD& from, const PointD& to) {
      out.append_polygon(std::array{from, to, PointD{beyond, to.y}, PointD{beyond, from.y}});
      rows += rows_of(from.y, to.y);
      if (!(t_.rows_counted + rows <= limit_)) t_.over_budget = true;
    };
    for (const auto& [e, winding] : kept)
      for (int n = 0; n < std::abs(winding) && !t_.over_budget; ++n) winding > 0 ? hand(e.a, e.b) : hand(e.b, e.a);
    // The left side summed over its rows, or its edges as they are (where many
    // pieces reach the tile from the left at different rows), whichever counts less.
    const auto each_run = [&](auto&& visit) {
      long long winding = 0;
      for (std::size_t n = 0; n + 1 < left.size(); ++n) {
        winding += left[n].second;
        if (left[n + 1].first == left[n].first || winding == 0) continue;
        visit(left[n].first, left[n + 1].first, winding, std::min<long long>(std::llabs(winding), others + 1));
      }
    };
    double summed = 0.0, apart = 0.0;
    each_run([&](double y0, double y1, long long, long long count) { summed += double(count) * rows_of(y0, y1); });
    for (const Edge& e : sides) apart += rows_of(e.a.y, e.b.y);
    if (summed <= apart) {
      each_run([&](double y0, double y1, long long winding, long long count) {
        const PointD upper{b.min_x, y0}, lower{b.min_x, y1};
        for (long long c = 0; c < count && !t_.over_budget; ++c) winding > 0 ? hand(upper, lower) : hand(lower, upper);
      });
    } else {
      for (const Edge& e : sides) {
        if (t_.over_budget) break;
        hand(e.a, e.b);
      }
    }
    t_.rows_counted += rows;
  }

  OutlineTiles t_;
  std::vector<std::vector<Edge>> edges_;  // each tile's edges, before it is settled
  // Each tile's pixels no piece covering one side of a line covers (convex; empty
  // before the first such piece).
  std::vector<std::vector<PointD>> uncovered_;
  std::vector<std::pair<PointD, PointD>> segments_;  // the edges of the polygon being added
  // Stops the work, over budget, once the frame is cancelled.
  bool stop() {
    if (cancel_ && cancel_->load(std::memory_order_relaxed)) t_.over_budget = true;
    return t_.over_budget;
  }

  double limit_;
  const std::atomic<bool>* cancel_;
};

}  // namespace

std::optional<OutlineTiles> tile_outline(const PathD& outline, int x0, int y0, int x1, int y1, double limit,
                                         const std::atomic<bool>* cancel) {
  // Every tile counts its rows: past the limit before any polygon is split.
  const double columns = std::ceil(double(x1 - x0) / kOutlineTileSize);
  if (!(double(y1 - y0) * columns <= limit)) {
    OutlineTiles over;
    over.rows_counted = double(y1 - y0) * columns;
    over.over_budget = true;
    return over;
  }
  Tiler tiler(x0, y0, x1, y1, limit, cancel);
  // A polygon met again (a path that goes over itself) adds nothing to the union.
  std::unordered_map<std::size_t, std::vector<std::vector<PointD>>> seen;
  std::vector<PointD> polygon;
  bool lines = true, going = true;
  const auto flush = [&] {
    if (going && polygon.size() >= 3) {
      std::size_t hash = polygon.size();
      for (const PointD& p : polygon)
        for (const double v : {p.x, p.y}) hash = hash * 1'000'003u ^ std::hash<double>{}(v);
      auto& same = seen[hash];
      if (std::ranges::find(same, polygon) == same.end()) {
        going = tiler.add(polygon);
        same.push_back(polygon);
      }
    }
    polygon.clear();
  };
  for_each_verb(outline, [&](PathVerb verb, std::span<const PointD> piece) {
    switch (verb) {
      case PathVerb::kMove:
        flush();
        [[fallthrough]];
      case PathVerb::kLine:
        if (!std::isfinite(piece[1].x) || !std::isfinite(piece[1].y)) lines = false;
        polygon.push_back(piece[1]);
        break;
      case PathVerb::kClose: flush(); break;
      default: lines = false;
    }
    return lines && going;
  });
  if (!lines) return std::nullopt;
  flush();
  OutlineTiles tiles = tiler.finish();
  if (tiles.over_budget) {
    tiles.kinds.clear();
    tiles.pieces.clear();
  }
  return tiles;
}

}  // namespace orvane::scene

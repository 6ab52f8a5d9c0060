#include "scene/far_paths.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

namespace orvane::scene {
namespace {

// a b - c d with one rounding of the result's size (Kahan's method with fma): the
// plain expression loses everything when the two products nearly cancel.
double difference_of_products(double a, double b, double c, double d) {
  const double cd = c * d;
  const double error = std::fma(-c, d, cd);
  return std::fma(a, b, -cd) + error;
}

// Boxes are closed: touching counts as meeting.
bool meets(const BoxD& a, const BoxD& b) {
  return a.min_x <= b.max_x && b.min_x <= a.max_x && a.min_y <= b.max_y && b.min_y <= a.max_y;
}

bool inside(const BoxD& a, const BoxD& b) {
  return a.min_x >= b.min_x && a.max_x <= b.max_x && a.min_y >= b.min_y && a.max_y <= b.max_y;
}

// The shown box grown by four times its longer side on every side, or less where
// the grown box's area would pass `max_area`.
BoxD keep_box(const BoxD& shown, double max_area = std::numeric_limits<double>::infinity()) {
  const double w = shown.max_x - shown.min_x, h = shown.max_y - shown.min_y;
  double d = 4.0 * std::max(w, h);
  if ((w + 2.0 * d) * (h + 2.0 * d) > max_area) {
    // The root of (w + 2d)(h + 2d) = max_area; none when the shown box alone is larger.
    d = std::max(0.0, (std::sqrt((w - h) * (w - h) + 4.0 * max_area) - (w + h)) / 4.0);
  }
  return {shown.min_x - d, shown.min_y - d, shown.max_x + d, shown.max_y + d};
}

// Whether a line or curve piece (its start point first) needs cutting.
bool needs_cut(std::span<const PointD> piece, const BoxD& keep) { return !inside(box_of(piece), keep); }

// Writes the cut path. Two current points are followed: the path's own (`current_`,
// `start_`) and the one the written path has reached (`written_`, `written_start_`),
// which differ where a far point was clamped; a connecting line, which lies beside
// the shown box, joins them where a piece drawn as it is follows a clamped one.
class Cutter {
 public:
  Cutter(const BoxD& shown, PathUse use, double max_area)
      : shown_(shown), keep_(keep_box(shown, max_area)), use_(use) {}

  void move(const PointD& p) {
    end_subpath();
    start_ = current_ = p;
    move_pending_ = true;
    open_ = true;
  }

  void line(const PointD& to) {
    const BoxD box = box_of(std::array{current_, to});
    if (!meets(box, shown_)) {
      chord(current_, to);
    } else if (inside(box, keep_)) {
      begin(current_);
      push(PathVerb::kLine, std::array{to});
    } else {
      clipped_line(current_, to);
    }
    current_ = to;
  }

  template <std::size_t N>
  void curve(const std::array<PointD, N>& c) {
    piece(c, 0);
    current_ = c.back();
  }

  void close() {
    close_edge();
    out_.append(PathVerb::kClose, {});
    written_ = written_start_;
    run_open_ = false;
    current_ = start_;
    open_ = false;
  }

  [[nodiscard]] bool done() const { return false; }

  PathD finish() && {
    end_subpath();
    return std::move(out_);
  }

 private:
  template <std::size_t N>
  void piece(const std::array<PointD, N>& c, int depth) {
    const BoxD box = box_of(c);
    if (inside(box, keep_) || (meets(box, shown_) && depth >= kMaxCurveSplitDepth)) {
      begin(c.front());
      push(N == 3 ? PathVerb::kQuad : PathVerb::kCubic, std::span(c).template subspan<1>());
      return;
    }
    if (!meets(box, shown_)) return chord(c.front(), c.back());
    const auto [first, second] = halves(c);
    piece(first, depth + 1);
    piece(second, depth + 1);
  }

  // A line meeting the shown box and reaching beyond the keep box, split where it
  // crosses the lines that bound the keep box: the parts within it are drawn as they
  // are, each other part lies beyond one side of it and is written as its clamped
  // chord, which is the part clamped.
  void clipped_line(const PointD& from, const PointD& to) {
    // The crossings, in order along the line, each with the coordinate it crosses
    // at set exactly. A crossing is found from the line's implicit form
    // x dy - y dx = c, not by interpolating from an end: with ends at 1e20 and the
    // box a few hundred units wide, bound - end rounds to -end, and the interpolated
    // point would land tens of thousands of units off the line. c is a difference of
    // products taken with one rounding (fma), so a crossing near the box is placed to
    // about the precision of the box's own coordinates. They are ordered by their
    // place along the direction, p . d, which needs no subtraction of a far end.
    const double dx = to.x - from.x, dy = to.y - from.y;
    const double c = difference_of_products(from.x, to.y, from.y, to.x);
    std::array<std::pair<double, PointD>, 6> cuts{};
    std::size_t n = 0;
    cuts[n++] = {0.0, from};
    const auto cross = [&](double a, double b, double bound, bool along_x) {
      if (!((a < bound && bound < b) || (b < bound && bound < a))) return;
      const PointD p = along_x ? PointD{bound, (bound * dy - c) / dx} : PointD{(c + bound * dx) / dy, bound};
      cuts[n++] = {p.x * dx + p.y * dy, p};
    };
    cross(from.x, to.x, keep_.min_x, true);
    cross(from.x, to.x, keep_.max_x, true);
    cross(from.y, to.y, keep_.min_y, false);
    cross(from.y, to.y, keep_.max_y, false);
    // At most four crossings: put them in order by insertion.
    for (std::size_t i = 2; i < n; ++i)
      for (std::size_t j = i; j > 1 && cuts[j].first < cuts[j - 1].first; --j) std::swap(cuts[j], cuts[j - 1]);
    cuts[n++] = {0.0, to};
    for (std::size_t i = 0; i + 1 < n; ++i) {
      const PointD a = cuts[i].second, b = cuts[i + 1].second;
      const PointD middle{(a.x + b.x) * 0.5, (a.y + b.y) * 0.5};
      if (inside(BoxD{middle.x, middle.y, middle.x, middle.y}, keep_)) {
        begin(a);
        if (b != written_) push(PathVerb::kLine, std::array{b});
      } else {
        chord(a, b);
      }
    }
  }

  PointD clamped(const PointD& p) const {
    return {std::clamp(p.x, keep_.min_x, keep_.max_x), std::clamp(p.y, keep_.min_y, keep_.max_y)};
  }

  // Writes the pending move at `p`, or a connecting line to `p` when the written path
  // is elsewhere.
  void begin(const PointD& p) {
    if (move_pending_) {
      out_.append(PathVerb::kMove, std::array{p});
      written_start_ = written_ = p;
      move_pending_ = false;
      run_open_ = false;
    } else if (p != written_) {
      push(PathVerb::kLine, std::array{p});
    }
  }

  void push(PathVerb verb, std::span<const PointD> points) {
    out_.append(verb, points);
    written_ = points.back();
    run_open_ = false;
  }

  // The clamped chord of a piece from `from` to `to` whose box misses the shown box;
  // merged into the chord written just before while the box of their points misses it.
  void chord(const PointD& from, const PointD& to) {
    begin(clamped(from));
    const PointD end = clamped(to);
    if (end == written_) return;
    if (run_open_) {
      const BoxD merged = with_point(run_box_, end);
      if (!meets(merged, shown_)) {
        out_.move_last_point(end);
        run_box_ = merged;
        written_ = end;
        return;
      }
    }
    run_box_ = box_of(std::array{written_, end});
    push(PathVerb::kLine, std::array{end});
    run_open_ = true;
  }

  // The edge from the current point back to the start, as a close draws it (and a fill
  // closes an open subpath): written so that the closing line the rasterizer adds runs
  // from where this edge ends to the written start, which is the start or its clamp.
  void close_edge() {
    const BoxD box = box_of(std::array{current_, start_});
    if (!meets(box, shown_)) {
      chord(current_, start_);
    } else if (inside(box, keep_)) {
      begin(current_);
      if (start_ != written_start_) push(PathVerb::kLine, std::array{start_});
    } else {
      // Ends at the start clamped, which is where the written subpath starts.
      clipped_line(current_, start_);
    }
  }

  void end_subpath() {
    if (!open_) return;
    open_ = false;
    if (move_pending_) {
      // A move with nothing after it, written as it is.
      begin(start_);
      return;
    }
    if (use_ == PathUse::kFill) close_edge();
  }

  BoxD shown_;
  BoxD keep_;
  PathUse use_;
  PathD out_;
  PointD current_, start_;
  PointD written_, written_start_;
  bool move_pending_ = false;
  bool open_ = false;
  // The last verb written is a clamped chord that later ones may extend; run_box_ holds
  // its points and those of the chords merged into it.
  bool run_open_ = false;
  BoxD run_box_;
};

}  // namespace

std::optional<BoxD> shown_box(const TransformD& transform, std::uint32_t width, std::uint32_t height,
                              double reach) {
  const auto inverse = invert(transform);
  if (!inverse) return std::nullopt;
  BoxD box = mapped_box(*inverse, 0.0, 0.0, double(width), double(height));
  box = {box.min_x - reach, box.min_y - reach, box.max_x + reach, box.max_y + reach};
  if (!std::isfinite(box.min_x) || !std::isfinite(box.min_y) || !std::isfinite(box.max_x) ||
      !std::isfinite(box.max_y) || !(box.min_x <= box.max_x) || !(box.min_y <= box.max_y))
    return std::nullopt;
  return box;
}

namespace {

template <typename P>
std::optional<PathD> cut(const P& path, const BoxD& shown, PathUse use, double max_area) {
  const BoxD keep = keep_box(shown, max_area);
  // Most paths have nothing to cut: look before copying.
  bool any = false;
  for_each_verb(path, [&](PathVerb verb, std::span<const PointD> piece) {
    any = verb != PathVerb::kMove && verb != PathVerb::kClose && needs_cut(piece, keep);
    return !any;
  });
  if (!any) return std::nullopt;

  Cutter cutter(shown, use, max_area);
  feed(path, cutter);
  return std::move(cutter).finish();
}

}  // namespace

std::optional<PathD> cut_far_path(const Path& path, const BoxD& shown, PathUse use) {
  return cut(path, shown, use, std::numeric_limits<double>::infinity());
}

std::optional<PathD> cut_far_path(const PathD& path, const BoxD& shown, PathUse use) {
  return cut(path, shown, use, std::numeric_limits<double>::infinity());
}

std::optional<PathD> cut_in_pixels(const PathD& path, const BoxD& shown, PathUse use) {
  return cut(path, shown, use, kCairoEdgeArea);
}

namespace {

// Whether a keep box mapped onto the frame lies within what cairo draws right: within
// half its coordinate range (room for tile offsets and a pen) and kCairoEdgeArea.
bool drawable(const BoxD& box) {
  const double range = kCairoCoordinateRange / 2.0;
  return box.min_x >= -range && box.min_y >= -range && box.max_x <= range && box.max_y <= range &&
         (box.max_x - box.min_x) * (box.max_y - box.min_y) <= kCairoEdgeArea;
}

}  // namespace

double reach_in_pixels(const TransformD& t, double reach) {
  // The largest singular value of the linear part: how much it enlarges a length at most.
  const double sum = t.sx * t.sx + t.kx * t.kx + t.ky * t.ky + t.sy * t.sy;
  const double det = t.sx * t.sy - t.kx * t.ky;
  return reach * std::sqrt((sum + std::sqrt(std::max(sum * sum - 4.0 * det * det, 0.0))) / 2.0);
}

std::optional<FramePath> cut_for_frame(const Path& path, const TransformD& transform, std::uint32_t width,
                                       std::uint32_t height, double reach, PathUse use) {
  if (const auto shown = shown_box(transform, width, height, reach)) {
    const BoxD keep = keep_box(*shown);
    if (drawable(mapped_box(transform, keep.min_x, keep.min_y, keep.max_x, keep.max_y))) {
      auto cut = cut_far_path(path, *shown, use);
      if (!cut) return std::nullopt;
      return FramePath{std::move(*cut), false};
    }
  }
  // Cut in frame pixels, against the frame widened by the reach.
  const double r = reach_in_pixels(transform, reach);
  if (!std::isfinite(r)) return std::nullopt;
  auto cut = cut_in_pixels(mapped_path(path, transform), BoxD{-r, -r, double(width) + r, double(height) + r}, use);
  if (!cut) return std::nullopt;
  return FramePath{std::move(*cut), true};
}

}  // namespace orvane::scene

#include "scene/far_curves.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <utility>

namespace orvane::scene {
namespace {

// Boxes are closed: touching counts as meeting.
bool meets(const BoxD& a, const BoxD& b) {
  return a.min_x <= b.max_x && b.min_x <= a.max_x && a.min_y <= b.max_y && b.min_y <= a.max_y;
}

bool inside(const BoxD& a, const BoxD& b) {
  return a.min_x >= b.min_x && a.max_x <= b.max_x && a.min_y >= b.min_y && a.max_y <= b.max_y;
}

BoxD box_of(std::span<const PointD> points) {
  BoxD box{points[0].x, points[0].y, points[0].x, points[0].y};
  for (const PointD& p : points.subspan(1)) {
    box.min_x = std::min(box.min_x, p.x);
    box.min_y = std::min(box.min_y, p.y);
    box.max_x = std::max(box.max_x, p.x);
    box.max_y = std::max(box.max_y, p.y);
  }
  return box;
}

BoxD with_point(BoxD box, const PointD& p) {
  box.min_x = std::min(box.min_x, p.x);
  box.min_y = std::min(box.min_y, p.y);
  box.max_x = std::max(box.max_x, p.x);
  box.max_y = std::max(box.max_y, p.y);
  return box;
}

// The shown box grown by four times its longer side on every side.
BoxD keep_box(const BoxD& shown) {
  const double d = 4.0 * std::max(shown.max_x - shown.min_x, shown.max_y - shown.min_y);
  return {shown.min_x - d, shown.min_y - d, shown.max_x + d, shown.max_y + d};
}

PointD as_double(const Point& p) { return {p.x, p.y}; }

// Calls visit(verb, piece) for each verb of `path` in order, `piece` holding the
// current point and then the verb's points, until visit returns false.
template <typename Visit>
void for_each_verb(const Path& path, Visit&& visit) {
  const auto points = path.points();
  std::size_t p = 0;
  PointD start;
  std::array<PointD, 4> piece{};
  for (PathVerb verb : path.verbs()) {
    const auto count = static_cast<std::size_t>(point_count(verb));
    for (std::size_t i = 0; i < count; ++i) piece[i + 1] = as_double(points[p + i]);
    p += count;
    if (!visit(verb, std::span<const PointD>(piece.data(), count + 1))) return;
    if (verb == PathVerb::kMove) start = piece[1];
    piece[0] = verb == PathVerb::kClose ? start : piece[count];
  }
}

// Whether a curve piece (its start point first) needs splitting or replacing.
bool needs_cut(std::span<const PointD> piece, const BoxD& keep) { return !inside(box_of(piece), keep); }

// Writes the cut path. Two current points are followed: the path's own (`current_`,
// `start_`) and the one the written path has reached (`written_`, `written_start_`),
// which differ where a far point was clamped; a connecting line, which lies beside
// the shown box, joins them where a piece drawn as it is follows a clamped one.
class Cutter {
 public:
  Cutter(const BoxD& shown, PathUse use) : shown_(shown), keep_(keep_box(shown)), use_(use) {}

  void move(const PointD& p) {
    end_subpath();
    start_ = current_ = p;
    move_pending_ = true;
    open_ = true;
  }

  void line(const PointD& to) {
    if (meets(box_of(std::array{current_, to}), shown_)) {
      begin(current_);
      push(PathVerb::kLine, std::array{to});
    } else {
      chord(current_, to);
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
    out_.verbs.push_back(PathVerb::kClose);
    written_ = written_start_;
    run_open_ = false;
    current_ = start_;
    open_ = false;
  }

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

  PointD clamped(const PointD& p) const {
    return {std::clamp(p.x, keep_.min_x, keep_.max_x), std::clamp(p.y, keep_.min_y, keep_.max_y)};
  }

  // Writes the pending move at `p`, or a connecting line to `p` when the written path
  // is elsewhere.
  void begin(const PointD& p) {
    if (move_pending_) {
      out_.verbs.push_back(PathVerb::kMove);
      out_.points.push_back(p);
      written_start_ = written_ = p;
      move_pending_ = false;
      run_open_ = false;
    } else if (p != written_) {
      push(PathVerb::kLine, std::array{p});
    }
  }

  void push(PathVerb verb, std::span<const PointD> points) {
    out_.verbs.push_back(verb);
    out_.points.insert(out_.points.end(), points.begin(), points.end());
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
        out_.points.back() = end;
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
    if (meets(box_of(std::array{current_, start_}), shown_)) {
      begin(current_);
      if (start_ != written_start_) push(PathVerb::kLine, std::array{start_});
    } else {
      chord(current_, start_);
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

std::optional<PathD> cut_far_curves(const Path& path, const BoxD& shown, PathUse use) {
  const BoxD keep = keep_box(shown);
  // Most paths have nothing to cut: look before copying.
  bool any = false;
  for_each_verb(path, [&](PathVerb verb, std::span<const PointD> piece) {
    any = (verb == PathVerb::kQuad || verb == PathVerb::kCubic) && needs_cut(piece, keep);
    return !any;
  });
  if (!any) return std::nullopt;

  Cutter cutter(shown, use);
  for_each_verb(path, [&](PathVerb verb, std::span<const PointD> piece) {
    switch (verb) {
      case PathVerb::kMove: cutter.move(piece[1]); break;
      case PathVerb::kLine: cutter.line(piece[1]); break;
      case PathVerb::kQuad: cutter.curve(std::array{piece[0], piece[1], piece[2]}); break;
      case PathVerb::kCubic: cutter.curve(std::array{piece[0], piece[1], piece[2], piece[3]}); break;
      case PathVerb::kClose: cutter.close(); break;
    }
    return true;
  });
  return std::move(cutter).finish();
}

}  // namespace orvane::scene

/*
 * Estimates stroke work as the sum, over a path's drawn pieces, of each piece's vertical extent on
 * the frame, and words the error for exceeding the budget.
 */
#include "scene/stroke_budget.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>

namespace orvane::scene {

namespace {

template <typename P>
double rows_of(const P& path, const TransformD& to_frame, double widen, std::uint32_t height) {
  double rows = 0.0;
  PointD start;
  const auto add = [&](std::span<const PointD> points) {
    // The inverted start lets the first point set both bounds; a curve's control points count too,
    // so its box may exceed the curve.
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (const PointD& p : points) {
      const double y = to_frame.ky * p.x + to_frame.sy * p.y + to_frame.ty;
      low = std::min(low, y);
      high = std::max(high, y);
    }
    // With widen 2 and height 100, y from 10 to 30 counts 24 rows; a piece wholly outside gives to
    // <= from and must not subtract.
    const double from = std::max(low - widen, 0.0), to = std::min(high + widen, double(height));
    if (to > from) rows += to - from;
  };
  for_each_verb(path, [&](PathVerb verb, std::span<const PointD> piece) {
    if (verb == PathVerb::kMove) {
      start = piece[1];
    } else if (verb == PathVerb::kClose) {
      // The closing edge is counted back to the subpath's start, kept from its last move.
      add(std::array{piece[0], start});
    } else {
      add(piece);
    }
    return true;
  });
  return rows;
}

}  // namespace

double edge_rows(const Path& path, const TransformD& to_frame, double widen, std::uint32_t height) {
  return rows_of(path, to_frame, widen, height);
}

double edge_rows(const PathD& path, const TransformD& to_frame, double widen, std::uint32_t height) {
  return rows_of(path, to_frame, widen, height);
}

std::string stroke_budget_message(double rows) {
  return "strokes of this frame cross " + std::to_string(static_cast<long long>(rows)) +
         " pixel rows, more than the frame's budget of " + std::to_string(static_cast<long long>(kStrokeBudgetRows)) +
         " rows";
}

}  // namespace orvane::scene

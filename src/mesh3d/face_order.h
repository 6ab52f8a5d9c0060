// The order in which a solid's faces are painted so that no face is drawn over
// a face in front of it.
//
// Painting faces by their mean depth alone fails where faces of one solid
// overlap on the frame: a torus seen at an angle shows the inner side of its
// far half through its hole, and a long face of the near half can have a larger
// mean depth than a small face behind it. Here, two faces that overlap on the
// frame are compared where they overlap, along the ray from the camera through
// that place; the farther is painted first. Faces without such a constraint
// between them keep the mean-depth order (largest first, ties in face order),
// so a convex solid, whose front faces never overlap, is painted exactly as by
// mean depth.
//
// Pure function of its arguments; frame jobs call it on several threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvane::mesh3d {

using Point2 = std::array<double, 2>;
using Point3 = std::array<double, 3>;

// One face to be painted, as the camera sees it. Coordinates are those of the
// frame's plane through the model origin, relative to the point the origin
// projects to, with y up; the camera sits on the axis `camera_dist` in front.
struct PaintFace {
  std::span<const std::size_t> corners;  // indices into the projected points
  Point3 normal;                         // of the face's plane, any length, not zero
  Point3 point;                          // a point of the face's plane, in model space
  float depth = 0.0f;                    // mean depth: the order where nothing overlaps
};

// What one ordering did, for tests and benchmarks.
struct PaintOrderWork {
  std::size_t grid_cells = 0;        // cells of the grid the faces' boxes were listed in
  std::uint64_t pairs_listed = 0;    // pairs of faces met in one cell, boxes meeting or not
  std::uint64_t pairs_compared = 0;  // of those, pairs compared where they overlap
};

struct PaintOrderOptions {
  // Replaces the work budget (see paint_order), for tests.
  std::optional<std::uint64_t> work_budget{};
  // Where to report the work done, or null.
  PaintOrderWork* work = nullptr;
};

// The faces' indices in painting order, farthest first.
//
// - Two faces are compared only where they overlap by more than 1e-3 square
//   pixels: faces sharing an edge or a corner touch without overlapping.
// - Faces that pierce each other, or a ring of faces each in front of the
//   next, have no order free of overlap; where no face is free to go next,
//   the face of largest mean depth still waiting goes next.
// - The faces' frame boxes are listed in the cells of a grid of at most two
//   cells per face, about the faces' mean width and height; each pair of faces
//   listed in one cell is looked at, and a pair whose boxes meet is compared
//   in one cell only (the cell of the low corner of the boxes' overlap).
// - The work is bounded: past 2^22 steps, or 64 per face if that is more, the
//   remaining pairs add no constraint, and their faces keep the mean-depth
//   order. A step is a face listed in a cell or a pair of faces looked at in
//   a cell (their boxes meeting or not); where listing the faces alone takes
//   more, no pair adds a constraint. Tori of 64 x 48 to 1024 x 1024 quads take
//   15 to 30 steps per face.
// - A NaN mean depth sorts as the nearest.
//
// `projected` holds the frame position of every vertex, `corners` of each face
// index it. Each face's projected polygon must be convex (triangles, and the
// planar quads of the ready-made solids, are), and all faces must turn the same
// way on the frame, as the faces a solid shows do.
[[nodiscard]] std::vector<std::size_t> paint_order(std::span<const PaintFace> faces,
                                                   std::span<const Point2> projected, double camera_dist,
                                                   const PaintOrderOptions& options = {});

}  // namespace orvane::mesh3d

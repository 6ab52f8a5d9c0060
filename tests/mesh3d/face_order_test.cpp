#include "mesh3d/face_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <random>
#include <vector>

namespace orvane::mesh3d {
namespace {

constexpr double kCamera = 500.0;

// The paint order of flat faces given by their model-space corners, projected
// as the projector does (relative to the origin's frame point, y up).
std::vector<std::size_t> order_of(const std::vector<std::vector<Point3>>& corners) {
  std::vector<Point2> projected;
  std::vector<std::vector<std::size_t>> indices;
  for (const auto& face : corners) {
    std::vector<std::size_t> list;
    for (const Point3& p : face) {
      const double s = kCamera / (p[2] + kCamera);
      list.push_back(projected.size());
      projected.push_back({p[0] * s, p[1] * s});
    }
    indices.push_back(std::move(list));
  }
  std::vector<PaintFace> faces;
  for (std::size_t f = 0; f < corners.size(); ++f) {
    const auto& c = corners[f];
    const Point3 d{c[1][0] - c[0][0], c[1][1] - c[0][1], c[1][2] - c[0][2]};
    const Point3 e{c[2][0] - c[0][0], c[2][1] - c[0][1], c[2][2] - c[0][2]};
    const Point3 n{d[1] * e[2] - d[2] * e[1], d[2] * e[0] - d[0] * e[2], d[0] * e[1] - d[1] * e[0]};
    double depth = 0;
    for (const Point3& p : c) depth += (p[2] + kCamera) / static_cast<double>(c.size());
    faces.push_back({indices[f], n, c[0], static_cast<float>(depth)});
  }
  return paint_order(faces, projected, kCamera);
}

// A square of side `side` centred on (x, y) at depth z, facing the camera.
std::vector<Point3> square(double x, double y, double z, double side) {
  const double h = side / 2;
  return {{x - h, y - h, z}, {x + h, y - h, z}, {x + h, y + h, z}, {x - h, y + h, z}};
}

TEST(PaintOrder, FacesThatDoNotOverlapKeepTheMeanDepthOrderTiesInFaceOrder) {
  std::mt19937 random(7);
  std::vector<std::vector<Point3>> faces;
  std::vector<double> depths;
  for (int i = 0; i < 40; ++i) {
    // Apart on the frame; every fourth shares its depth with the one before.
    const double z = i % 4 == 3 ? depths.back() : std::uniform_real_distribution<double>(-50, 50)(random);
    depths.push_back(z);
    faces.push_back(square(30.0 * (i % 8), 30.0 * (i / 8), z, 20));
  }
  std::vector<std::size_t> want(depths.size());
  std::iota(want.begin(), want.end(), 0);
  std::ranges::stable_sort(want, [&](std::size_t a, std::size_t b) { return depths[a] > depths[b]; });
  EXPECT_EQ(order_of(faces), want);
}

TEST(PaintOrder, ALongSlantedFaceInFrontOfASmallOneIsPaintedAfterItThoughItsMeanDepthIsLarger) {
  // The slanted face reaches far back (mean z 270), but where the two overlap,
  // around (0, -20), it lies at z = -10, in front of the small face at z = 0.
  const std::vector<Point3> slanted{{-30, -30, -30}, {30, -30, -30}, {30, 270, 570}, {-30, 270, 570}};
  EXPECT_EQ(order_of({slanted, square(0, -20, 0, 10)}), (std::vector<std::size_t>{1, 0}));
  // Apart on the frame, the mean depth decides: the slanted face first.
  EXPECT_EQ(order_of({slanted, square(200, -20, 0, 10)}), (std::vector<std::size_t>{0, 1}));
}

// A strip 8 wide from a to b, run on 15 beyond each, from z = 0 at its start
// to z = 40 at its end.
std::vector<Point3> strip(Point2 a, Point2 b) {
  const double length = std::hypot(b[0] - a[0], b[1] - a[1]);
  const double ux = (b[0] - a[0]) / length, uy = (b[1] - a[1]) / length;
  const Point2 s{a[0] - 15 * ux, a[1] - 15 * uy}, e{b[0] + 15 * ux, b[1] + 15 * uy};
  return {{s[0] - 4 * uy, s[1] + 4 * ux, 0}, {s[0] + 4 * uy, s[1] - 4 * ux, 0},
          {e[0] + 4 * uy, e[1] - 4 * ux, 40}, {e[0] - 4 * uy, e[1] + 4 * ux, 40}};
}

TEST(PaintOrder, ARingOfFacesEachOverTheNextIsBrokenAtItsFirstFace) {
  // Three strips round a triangle, each starting near the viewer over the end
  // of the one before: 1 over 0, 2 over 1, 0 over 2. No order is free of
  // overlap; all three have one mean depth, so the first is painted first.
  const Point2 p0{-50, -30}, p1{50, -30}, p2{0, 56};
  const std::vector<std::vector<Point3>> ring{strip(p0, p1), strip(p1, p2), strip(p2, p0)};
  // Each pair alone: the one under first, whichever comes first in the list.
  EXPECT_EQ(order_of({ring[1], ring[0]}), (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(order_of({ring[2], ring[1]}), (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(order_of({ring[0], ring[2]}), (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(order_of(ring), (std::vector<std::size_t>{0, 1, 2}));
  const std::vector<std::vector<Point3>> turned{ring[1], ring[2], ring[0]};
  EXPECT_EQ(order_of(turned), (std::vector<std::size_t>{0, 1, 2}));
}

}  // namespace
}  // namespace orvane::mesh3d

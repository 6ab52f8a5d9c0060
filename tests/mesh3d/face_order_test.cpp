#include "mesh3d/face_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <random>
#include <vector>

namespace orvane::mesh3d {
namespace {

constexpr double kCamera = 500.0;

// Flat faces given by their model-space corners, projected as the projector
// does (relative to the origin's frame point, y up).
struct Projected {
  std::vector<Point2> points;
  std::vector<std::vector<std::size_t>> indices;
  std::vector<PaintFace> faces;
};

Projected project(const std::vector<std::vector<Point3>>& corners) {
  Projected out;
  for (const auto& face : corners) {
    std::vector<std::size_t> list;
    for (const Point3& p : face) {
      const double s = kCamera / (p[2] + kCamera);
      list.push_back(out.points.size());
      out.points.push_back({p[0] * s, p[1] * s});
    }
    out.indices.push_back(std::move(list));
  }
  for (std::size_t f = 0; f < corners.size(); ++f) {
    const auto& c = corners[f];
    const Point3 d{c[1][0] - c[0][0], c[1][1] - c[0][1], c[1][2] - c[0][2]};
    const Point3 e{c[2][0] - c[0][0], c[2][1] - c[0][1], c[2][2] - c[0][2]};
    const Point3 n{d[1] * e[2] - d[2] * e[1], d[2] * e[0] - d[0] * e[2], d[0] * e[1] - d[1] * e[0]};
    double depth = 0;
    for (const Point3& p : c) depth += (p[2] + kCamera) / static_cast<double>(c.size());
    out.faces.push_back({out.indices[f], n, c[0], static_cast<float>(depth)});
  }
  return out;
}

// The paint order of the faces, and the work it took in `work`.
std::vector<std::size_t> order_of(const std::vector<std::vector<Point3>>& corners, PaintOrderOptions options = {}) {
  const Projected projected = project(corners);
  return paint_order(projected.faces, projected.points, kCamera, options);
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

// A triangle at depth z with corners (x, y), (x + w, y), (x, y + h), turned
// towards the camera.
std::vector<Point3> triangle(double x, double y, double z, double w, double h) {
  return {{x, y, z}, {x + w, y, z}, {x, y + h, z}};
}

TEST(PaintOrder, TheWorkBudgetStopsConstraintsAndCountsEveryPairLookedAtWhetherOrNotTheirBoxesMeet) {
  // Past the budget an overlap no longer orders its faces: the mean depth does.
  const std::vector<Point3> slanted{{-30, -30, -30}, {30, -30, -30}, {30, 270, 570}, {-30, 270, 570}};
  const std::vector<std::vector<Point3>> pair{slanted, square(0, -20, 0, 10)};
  EXPECT_EQ(order_of(pair), (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(order_of(pair, {.work_budget = 0}), (std::vector<std::size_t>{0, 1}));

  // 1,000 slivers 100 wide and 1e-4 high stacked 0.1 apart beside 1,000
  // standing ones: the mean face is 50 x 50, so the grid's cells are that size
  // and each lists about 500 slivers whose boxes never meet. Looking at their
  // pairs is work, counted against the budget like the pairs that meet.
  std::vector<std::vector<Point3>> slivers;
  for (int i = 0; i < 1000; ++i) slivers.push_back(triangle(0, 0.1 * i, 0, 100, 1e-4));
  for (int i = 0; i < 1000; ++i) slivers.push_back(triangle(200 + 0.1 * i, 0, 0, 1e-4, 100));
  PaintOrderWork work;
  order_of(slivers, {.work_budget = 20000, .work = &work});
  EXPECT_GT(work.pairs_listed, 10000u);
  EXPECT_LE(work.pairs_listed, 20000u);
  EXPECT_EQ(work.pairs_compared, 0u);
}

TEST(PaintOrder, TheGridGrowsWithTheFacesNotWithHowFarApartTheyLie) {
  struct Case {
    const char* name;
    std::vector<std::vector<Point3>> faces;
    std::uint64_t most_pairs;  // pairs looked at, at most
  };
  std::vector<std::vector<Point3>> stacked;  // the faces' boxes never meet
  for (int i = 0; i < 4000; ++i) stacked.push_back(triangle(-50, -50 + 100.0 * i / 4000, 0, 100, 1e-6 * 100));
  const Case kCases[] = {
      {"two tiny faces far apart", {triangle(0, 0, 0, 0.02, 0.02), triangle(100, 100, 0, 0.02, 0.02)}, 1},
      {"4,000 slivers stacked", stacked, 4 * 4000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PaintOrderWork work;
    order_of(c.faces, {.work = &work});
    EXPECT_GE(work.grid_cells, 1u);
    EXPECT_LE(work.grid_cells, 2 * c.faces.size());
    EXPECT_LE(work.pairs_listed, c.most_pairs);
  }
}

TEST(PaintOrder, EachPairOfFacesWhoseBoxesMeetIsComparedOnceInOneCell) {
  // Squares of mixed sizes at random places: the large ones span many cells,
  // shared with many others.
  std::mt19937 random(11);
  std::uniform_real_distribution<double> place(-200, 200), depth(-100, 100), small(2, 12);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::vector<Point3>> faces;
    for (int i = 0; i < 150; ++i) faces.push_back(square(place(random), place(random), depth(random), small(random)));
    for (int i = 0; i < 10; ++i) faces.push_back(square(place(random), place(random), depth(random), 120));
    const Projected projected = project(faces);
    std::uint64_t meeting = 0;
    const auto box = [&](std::size_t f) {
      std::array<double, 4> b{1e300, 1e300, -1e300, -1e300};
      for (std::size_t i : projected.indices[f]) {
        const Point2& p = projected.points[i];
        b = {std::min(b[0], p[0]), std::min(b[1], p[1]), std::max(b[2], p[0]), std::max(b[3], p[1])};
      }
      return b;
    };
    for (std::size_t a = 0; a < faces.size(); ++a) {
      for (std::size_t b = a + 1; b < faces.size(); ++b) {
        const auto ba = box(a), bb = box(b);
        meeting += std::max(ba[0], bb[0]) <= std::min(ba[2], bb[2]) && std::max(ba[1], bb[1]) <= std::min(ba[3], bb[3]);
      }
    }
    PaintOrderWork work;
    (void)paint_order(projected.faces, projected.points, kCamera, {.work = &work});
    EXPECT_GT(work.grid_cells, 16u);
    EXPECT_EQ(work.pairs_compared, meeting);
  }
}

}  // namespace
}  // namespace orvane::mesh3d

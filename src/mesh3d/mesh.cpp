#include "mesh3d/mesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "base/number_text.h"
#include "mesh3d/face_order.h"

namespace orvane::mesh3d {
namespace {

constexpr float kMinLength = 1e-6f;
constexpr float kMinCameraDist = 100.0f;
constexpr model::Color kEdge{0, 0, 0, 40};
constexpr float kSolidEdgeWidth = 0.5f;
constexpr float kWireWidth = 1.5f;
// How far each face of a solid is grown under the exact faces: a pixel whose
// square touches a face lies wholly within 1.42 px (its diagonal) of it, so
// wholly inside the face grown by 1.5 px, even once the grown corners are
// written to a tenth of a pixel.
constexpr double kGrowth = 1.5;
// The outline a solid is clipped to is written apart from its faces, from the
// unrounded frame points: its faces' corners rounded to a tenth of a pixel
// leave slits up to 0.14 px wide between faces that overlap where they meet
// (a torus's near half over its far half), and turn a face seen almost edge-on
// inside out, so that its winding cancels the face under it. It is written to
// a thousandth of a pixel, every face wound one way, so that windings only add
// up: as loops along the faces' welded outline (welded_outline), or, where
// that cannot be written, face by face, each face grown by a hundredth of a
// pixel (more than the rounding of its corners here and in the rasterizer's
// 1/256 px grid), so that faces leave no slit between them.
constexpr double kOutlineGrowth = 0.01;
constexpr int kOutlineDecimals = 3;

// `v` scaled to length 1, or (0, 1, 0) when its length is 1e-6 or less (NaN too).
Vec3 unit_or_up(Vec3 v) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (!(length > kMinLength)) return {0.0f, 1.0f, 0.0f};
  return {v[0] / length, v[1] / length, v[2] / length};
}

// Two corners of a face count as one point when they differ by no more than
// this share of their largest coordinate (3.8e-6): what rounding leaves between
// points meant to be equal, such as the corners of a sphere's row at its bottom
// pole, up to 3.3e-7 r off the axis (the sine of the last row's polar angle,
// which is pi only to within rounding), a few times more after a turn. Corners
// meant to differ lie farther apart in the script solids: neighbours next to the
// pole of a sphere of 1024 x 1024 quads are 1.9e-5 r apart, and only a torus
// whose tube is thinner than 1/1600 of its radius has closer ones.
constexpr float kSamePointShare = 32.0f * std::numeric_limits<float>::epsilon();

bool same_point(const Vec3& p, const Vec3& q) {
  float size = 0.0f;
  float gap = 0.0f;
  for (int a = 0; a < 3; ++a) {
    size = std::max({size, std::fabs(p[a]), std::fabs(q[a])});
    gap = std::max(gap, std::fabs(p[a] - q[a]));
  }
  return gap <= kSamePointShare * size;
}

// The corners a face's normal is taken from: its first three, or, where two of
// those are one point, its first three distinct corners in face order. A face
// without three distinct corners keeps its first three (its normal is then the
// fallback or rounding noise, as for any degenerate face).
std::array<const Vec3*, 3> normal_corners(const Mesh3D& mesh, std::span<const std::size_t> face) {
  std::array<const Vec3*, 3> corners{&mesh.vertices[face[0]], &mesh.vertices[face[1]],
                                     &mesh.vertices[face[2]]};
  if (!same_point(*corners[0], *corners[1]) && !same_point(*corners[0], *corners[2]) &&
      !same_point(*corners[1], *corners[2])) {
    return corners;
  }
  std::array<const Vec3*, 3> distinct{};
  std::size_t found = 0;
  for (std::size_t i : face) {
    const Vec3* v = &mesh.vertices[i];
    if (std::ranges::any_of(std::span(distinct.data(), found),
                            [&](const Vec3* kept) { return same_point(*kept, *v); })) {
      continue;
    }
    distinct[found++] = v;
    if (found == 3) return distinct;
  }
  return corners;
}

struct ScreenPoint {
  float x;
  float y;
  float depth;  // z + camera distance
};

struct FaceRecord {
  std::span<const std::size_t> indices;
  float depth;
  model::Color color;
  Vec3 normal;  // (B - A) x (C - A) of its normal corners, not normalised
};

std::uint8_t shade_channel(std::uint8_t channel, float brightness) {
  const float value = std::round(brightness * static_cast<float>(channel));
  return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
}

// The sort key: larger is farther. NaN would break the ordering, so it sorts as
// the nearest face.
float sort_depth(float depth) {
  return std::isnan(depth) ? -std::numeric_limits<float>::infinity() : depth;
}

// Whether a face turns towards the camera at (0, 0, -dist): its normal (into
// the solid, for the ready-made solids) points along the ray from the camera
// to the face's centre. A normal too short to have a direction (three corners
// on one line, NaN) never does.
bool faces_camera(const Mesh3D& mesh, std::span<const std::size_t> face, const Vec3& normal, float dist) {
  const double length = std::sqrt(static_cast<double>(normal[0]) * normal[0] +
                                  static_cast<double>(normal[1]) * normal[1] +
                                  static_cast<double>(normal[2]) * normal[2]);
  if (!(length > kMinLength)) return false;
  Point3 centre{0.0, 0.0, 0.0};
  for (std::size_t i : face) {
    for (int a = 0; a < 3; ++a) centre[a] += mesh.vertices[i][a];
  }
  const double count = static_cast<double>(face.size());
  const double along = normal[0] * (centre[0] / count) + normal[1] * (centre[1] / count) +
                       normal[2] * (centre[2] / count + static_cast<double>(dist));
  return along > 0.0;
}

// The solid faces in the order that paints no face over one in front of it
// (face_order.h).
std::vector<FaceRecord> in_paint_order(std::vector<FaceRecord> records, const Mesh3D& mesh, float dist) {
  // Frame positions relative to the origin's, y up, in double precision: the
  // perspective of project_mesh.
  std::vector<Point2> projected;
  projected.reserve(mesh.vertices.size());
  for (const Vec3& v : mesh.vertices) {
    const double depth = static_cast<double>(v[2]) + dist;
    const double s = depth > 1.0 ? dist / depth : 1.0;
    projected.push_back({v[0] * s, v[1] * s});
  }
  std::vector<PaintFace> faces;
  faces.reserve(records.size());
  for (const FaceRecord& record : records) {
    const Vec3& corner = mesh.vertices[record.indices[0]];
    faces.push_back({record.indices,
                     {record.normal[0], record.normal[1], record.normal[2]},
                     {corner[0], corner[1], corner[2]},
                     record.depth});
  }
  std::vector<FaceRecord> ordered;
  ordered.reserve(records.size());
  for (std::size_t i : paint_order(faces, projected, dist)) ordered.push_back(records[i]);
  return ordered;
}

// One face as drawn: its path text and its shade.
struct ShadedFace {
  std::string d;
  model::Color color;
  std::string grown;  // the outline grown by kGrowth (solid faces only)
};

// The faces project_mesh draws, in drawing order, and for a solid the outline
// it is clipped to.
struct ShadedFaces {
  std::vector<ShadedFace> faces;
  std::string outline;
};

void append_xy(std::string& d, const char* command, double x, double y, int decimals) {
  d += command;
  d += base::fixed(x, decimals);
  d += ' ';
  d += base::fixed(y, decimals);
  d += ' ';
}

// How grown_outline writes: `by` pixels out, `decimals` per number, and with
// `counter_clockwise` running counter-clockwise on the frame (y down), as the
// faces a solid shows do, else in face order.
struct Growth {
  double by = 0.0;
  int decimals = 1;
  bool counter_clockwise = false;
};

// What grown_outline works in, kept between calls.
struct OutlineScratch {
  std::vector<std::array<double, 2>> ring;
  std::vector<std::array<double, 4>> edges;  // tx, ty, nx, ny
};

// The path text of a convex outline grown outwards by `by` pixels: each edge
// moved out, corners mitred, and a corner sharper than a mitre of 10 times
// `by` squared off `by` beyond it, so that every point within `by` of the
// outline lies inside. Corners on one point count once; an outline of no area
// grows into its bounding box widened by `by`.
std::string grown_outline(std::span<const std::size_t> indices, std::span<const ScreenPoint> points,
                          const Growth& growth, OutlineScratch& scratch) {
  const double by = growth.by;
  const int decimals = growth.decimals;
  std::vector<std::array<double, 2>>& ring = scratch.ring;
  ring.clear();
  for (std::size_t i : indices) {
    const std::array<double, 2> p{points[i].x, points[i].y};
    if (ring.empty() || std::hypot(p[0] - ring.back()[0], p[1] - ring.back()[1]) > 1e-6) ring.push_back(p);
  }
  while (ring.size() > 1 && std::hypot(ring[0][0] - ring.back()[0], ring[0][1] - ring.back()[1]) <= 1e-6) {
    ring.pop_back();
  }
  double twice_area = 0.0, cx = 0.0, cy = 0.0;
  for (std::size_t k = 0; k < ring.size(); ++k) {
    const auto& a = ring[k];
    const auto& b = ring[(k + 1) % ring.size()];
    twice_area += a[0] * b[1] - b[0] * a[1];
    cx += a[0] / static_cast<double>(ring.size());
    cy += a[1] / static_cast<double>(ring.size());
  }
  std::string d;
  d.reserve(ring.size() * 2 * (decimals + 6) + 8);
  if (ring.size() < 3 || !(std::fabs(twice_area) > 1e-6)) {
    double x0 = ring.empty() ? 0.0 : ring[0][0], x1 = x0, y0 = ring.empty() ? 0.0 : ring[0][1], y1 = y0;
    for (const auto& p : ring) {
      x0 = std::min(x0, p[0]);
      x1 = std::max(x1, p[0]);
      y0 = std::min(y0, p[1]);
      y1 = std::max(y1, p[1]);
    }
    append_xy(d, "M ", x0 - by, y0 - by, decimals);
    if (growth.counter_clockwise) {
      append_xy(d, "L ", x0 - by, y1 + by, decimals);
      append_xy(d, "L ", x1 + by, y1 + by, decimals);
      append_xy(d, "L ", x1 + by, y0 - by, decimals);
    } else {
      append_xy(d, "L ", x1 + by, y0 - by, decimals);
      append_xy(d, "L ", x1 + by, y1 + by, decimals);
      append_xy(d, "L ", x0 - by, y1 + by, decimals);
    }
    d += 'Z';
    return d;
  }
  if (growth.counter_clockwise && twice_area > 0.0) std::ranges::reverse(ring);
  // Each edge's direction and outward normal (away from the centre).
  const std::size_t n = ring.size();
  std::vector<std::array<double, 4>>& edges = scratch.edges;
  edges.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    const auto& a = ring[k];
    const auto& b = ring[(k + 1) % n];
    const double length = std::hypot(b[0] - a[0], b[1] - a[1]);
    const double tx = (b[0] - a[0]) / length, ty = (b[1] - a[1]) / length;
    double nx = ty, ny = -tx;
    if (nx * ((a[0] + b[0]) / 2 - cx) + ny * ((a[1] + b[1]) / 2 - cy) < 0.0) {
      nx = -nx;
      ny = -ny;
    }
    edges[k] = {tx, ty, nx, ny};
  }
  constexpr double kMitreLimit = 10.0;
  bool first = true;
  for (std::size_t k = 0; k < n; ++k) {
    const auto& p = ring[k];
    const auto& in = edges[(k + n - 1) % n];
    const auto& out = edges[k];
    const double cosine = in[2] * out[2] + in[3] * out[3];
    if (1.0 + cosine > 2.0 / (kMitreLimit * kMitreLimit)) {
      const double f = by / (1.0 + cosine);
      append_xy(d, first ? "M " : "L ", p[0] + f * (in[2] + out[2]), p[1] + f * (in[3] + out[3]), decimals);
    } else {
      append_xy(d, first ? "M " : "L ", p[0] + by * (in[2] + in[0]), p[1] + by * (in[3] + in[1]), decimals);
      append_xy(d, "L ", p[0] + by * (out[2] - out[0]), p[1] + by * (out[3] - out[1]), decimals);
    }
    first = false;
  }
  d += 'Z';
  return d;
}

// Faces written by one task at least: enough to outweigh starting it.
constexpr std::size_t kFacesPerTask = 2048;

// One face's path text, and with `grow` its grown outline.
ShadedFace shaded_face(const FaceRecord& record, std::span<const ScreenPoint> points, bool grow,
                       OutlineScratch& scratch) {
  std::string d;
  d.reserve(record.indices.size() * 16 + 1);
  const ScreenPoint& start = points[record.indices[0]];
  append_xy(d, "M ", start.x, start.y, 1);
  for (std::size_t i : record.indices.subspan(1)) append_xy(d, "L ", points[i].x, points[i].y, 1);
  d += 'Z';
  if (!grow) return {std::move(d), record.color, {}};
  return {std::move(d), record.color, grown_outline(record.indices, points, {kGrowth, 1, false}, scratch)};
}

// ---------------------------------------------------------------------------
// The outline a solid is clipped to

// A frame point in thousandths of a pixel, as the outline writes it.
using Thousandths = std::array<std::int64_t, 2>;

// Points farther out than this (in thousandths) are not welded: the faces'
// own outlines are written instead.
constexpr double kMostThousandths = 1e15;

struct ThousandthsHash {
  std::size_t operator()(const Thousandths& p) const noexcept {
    const auto x = static_cast<std::uint64_t>(p[0]), y = static_cast<std::uint64_t>(p[1]);
    return static_cast<std::size_t>((x * 0x9E3779B97F4A7C15ull) ^ (y + 0x7F4A7C159E3779B9ull + (x << 6) + (x >> 2)));
  }
};

// The outline of all faces together as closed loops through the faces' corners
// rounded to 0.001 px, or nothing where a corner lies too far out (or is NaN).
//
// Every face is taken counter-clockwise on the frame, its corners welded where
// they round to one point; an edge that one face runs one way and another the
// other way is dropped, and the edges left are chained into loops. The path's
// winding number is then, at every point, the number of faces covering it, as
// if every face were written on its own (so the non-zero rule fills their
// union), but edges between faces are gone: no slit can open between faces
// that share an edge, and the rasterizer reads a few loops instead of every
// face (a torus of 512 x 512 quads turned to show its hole: 1,748 edges in 18
// loops instead of 486,000 round 121,532 faces).
std::optional<std::string> welded_outline(std::span<const FaceRecord> records, std::span<const ScreenPoint> points) {
  constexpr std::uint32_t kUnseen = std::numeric_limits<std::uint32_t>::max();
  if (points.size() >= kUnseen) return std::nullopt;
  std::vector<std::uint32_t> id_of(points.size(), kUnseen);  // each vertex's welded point
  std::unordered_map<Thousandths, std::uint32_t, ThousandthsHash> ids;
  std::vector<Thousandths> welded;  // by id
  std::vector<std::uint32_t> corners;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;  // (from, to), counter-clockwise
  edges.reserve(records.size() * 4);
  for (const FaceRecord& record : records) {
    corners.clear();
    for (std::size_t i : record.indices) {
      if (id_of[i] == kUnseen) {
        const double x = std::round(static_cast<double>(points[i].x) * 1000.0);
        const double y = std::round(static_cast<double>(points[i].y) * 1000.0);
        if (!(std::fabs(x) <= kMostThousandths) || !(std::fabs(y) <= kMostThousandths)) return std::nullopt;
        const Thousandths at{static_cast<std::int64_t>(x), static_cast<std::int64_t>(y)};
        const auto [it, added] = ids.try_emplace(at, static_cast<std::uint32_t>(welded.size()));
        if (added) welded.push_back(at);
        id_of[i] = it->second;
      }
      if (corners.empty() || corners.back() != id_of[i]) corners.push_back(id_of[i]);
    }
    while (corners.size() > 1 && corners.front() == corners.back()) corners.pop_back();
    if (corners.size() < 3) continue;
    // Twice the signed area (y down: negative runs counter-clockwise), exact:
    // each term stays below 2^103 for coordinates up to 1e15 thousandths.
    __int128 twice_area = 0;
    for (std::size_t k = 0, j = corners.size() - 1; k < corners.size(); j = k++) {
      const Thousandths& a = welded[corners[j]];
      const Thousandths& b = welded[corners[k]];
      twice_area += static_cast<__int128>(a[0] - b[0]) * (a[1] + b[1]);
    }
    if (twice_area == 0) continue;
    if (twice_area > 0) std::ranges::reverse(corners);
    for (std::size_t k = 0; k < corners.size(); ++k) edges.emplace_back(corners[k], corners[(k + 1) % corners.size()]);
  }

  // Opposite edges cancel: sorted by their ends, each pair of points keeps
  // as many edges as one way outnumbers the other.
  const auto low_high = [](const std::pair<std::uint32_t, std::uint32_t>& e) {
    return std::pair{std::min(e.first, e.second), std::max(e.first, e.second)};
  };
  std::ranges::sort(edges, [&](const auto& x, const auto& y) { return low_high(x) < low_high(y); });
  std::vector<std::pair<std::uint32_t, std::uint32_t>> kept;
  for (std::size_t i = 0; i < edges.size();) {
    const auto [low, high] = low_high(edges[i]);
    std::int64_t net = 0;  // low to high minus high to low
    for (; i < edges.size() && low_high(edges[i]) == std::pair{low, high}; ++i) {
      net += edges[i].first == low ? 1 : -1;
    }
    for (; net > 0; --net) kept.emplace_back(low, high);
    for (; net < 0; ++net) kept.emplace_back(high, low);
  }

  // Every point has as many edges in as out (each face is a loop, and a
  // dropped pair takes one in and one out from both its points), so a walk
  // along unused edges from a point always comes back to it.
  std::vector<std::uint32_t> starts(welded.size() + 1, 0);
  for (const auto& [from, to] : kept) ++starts[from + 1];
  for (std::size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
  std::vector<std::uint32_t> targets(kept.size());
  std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);  // each point's first unused edge
  for (const auto& [from, to] : kept) targets[next[from]++] = to;
  std::ranges::copy(starts.begin(), starts.end() - 1, next.begin());

  std::string out;
  out.reserve(kept.size() * 2 * (kOutlineDecimals + 7));
  const auto write = [&](const char* command, std::uint32_t id) {
    append_xy(out, command, static_cast<double>(welded[id][0]) / 1000.0, static_cast<double>(welded[id][1]) / 1000.0,
              kOutlineDecimals);
  };
  for (std::uint32_t start = 0; start < welded.size(); ++start) {
    while (next[start] < starts[start + 1]) {
      write(out.empty() ? "M " : " M ", start);
      std::uint32_t at = targets[next[start]++];
      while (at != start) {
        if (next[at] == starts[at + 1]) return std::nullopt;  // cannot happen: see above
        write("L ", at);
        at = targets[next[at]++];
      }
      out += 'Z';
    }
  }
  return out;
}

bool is_set(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// Faces looked at between two looks at the cancel flag.
constexpr std::size_t kFacesPerCancelLook = 8192;

// The outline of a solid's faces where welded_outline cannot write it: each
// face's own, grown by kOutlineGrowth (so that faces which overlap where they
// meet leave no slit) and wound counter-clockwise (so that no face's winding
// cancels another's).
std::string face_by_face_outline(std::span<const FaceRecord> records, std::span<const ScreenPoint> points) {
  std::string outline;
  OutlineScratch scratch;
  for (const FaceRecord& record : records) {
    if (!outline.empty()) outline += ' ';
    outline += grown_outline(record.indices, points, {kOutlineGrowth, kOutlineDecimals, true}, scratch);
  }
  return outline;
}

// How far out of a face's corners its drawing reaches: the under-face grown by
// kGrowth and the antialiased edge beyond it.
constexpr double kCoverMargin = 2.0;

// The drawing work of the faces (see kMaxDrawWork): for each face, its box on
// the frame widened by kCoverMargin and clipped to the count's window, its
// pixels and rows, and the cost of any face. A box with a NaN side counts
// only that cost.
double draw_work(std::span<const FaceRecord> records, std::span<const ScreenPoint> points) {
  double total = 0.0;
  for (const FaceRecord& record : records) {
    float x0 = std::numeric_limits<float>::infinity(), x1 = -x0, y0 = x0, y1 = -x0;
    for (std::size_t i : record.indices) {
      x0 = std::min(x0, points[i].x);
      x1 = std::max(x1, points[i].x);
      y0 = std::min(y0, points[i].y);
      y1 = std::max(y1, points[i].y);
    }
    const double width = std::min(static_cast<double>(x1) + kCoverMargin, kWorkWindowWidth) -
                         std::max(static_cast<double>(x0) - kCoverMargin, 0.0);
    const double height = std::min(static_cast<double>(y1) + kCoverMargin, kWorkWindowHeight) -
                          std::max(static_cast<double>(y0) - kCoverMargin, 0.0);
    total += static_cast<double>(kWorkPerFace);
    if (width > 0.0 && height > 0.0) total += width * height + static_cast<double>(kWorkPerRow) * height;
  }
  return total;
}

// The faces project_mesh draws, in drawing order.
// With `grow`, each face's outline grown by kGrowth as well, and the solid's
// outline. Fails once `cancel` (may be null) is set, and with `bounded` when
// the faces' drawing work passes kMaxDrawWork.
std::expected<ShadedFaces, DrawRefusal> shaded_faces(const Mesh3D& mesh, const Projection& projection, bool grow,
                                                     bool bounded) {
  const DrawRefusal cancelled{DrawRefusal::Kind::Cancelled, {}};
  const std::atomic<bool>* cancel = projection.cancel;
  const Vec3 light = unit_or_up(projection.light);
  const float dist = projection.camera_dist > kMinCameraDist ? projection.camera_dist : kMinCameraDist;

  std::vector<ScreenPoint> points;
  points.reserve(mesh.vertices.size());
  for (const Vec3& v : mesh.vertices) {
    const float depth = v[2] + dist;
    const float s = depth > 1.0f ? dist / depth : 1.0f;
    points.push_back({projection.center_x + v[0] * s, projection.center_y - v[1] * s, depth});
  }

  std::vector<FaceRecord> records;
  records.reserve(mesh.faces.size());
  const std::size_t vertex_count = mesh.vertices.size();
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    if (f % kFacesPerCancelLook == 0 && is_set(cancel)) return std::unexpected(cancelled);
    const std::vector<std::size_t>& face = mesh.faces[f];
    if (face.size() < 3) continue;
    if (std::ranges::any_of(face, [&](std::size_t i) { return i >= vertex_count; })) continue;
    const auto [pa, pb, pc] = normal_corners(mesh, face);
    const Vec3& a = *pa;
    const Vec3& b = *pb;
    const Vec3& c = *pc;
    const Vec3 d{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const Vec3 e{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const Vec3 cross{d[1] * e[2] - d[2] * e[1], d[2] * e[0] - d[0] * e[2], d[0] * e[1] - d[1] * e[0]};
    const Vec3 normal = unit_or_up(cross);
    if (!projection.wireframe && !faces_camera(mesh, face, cross, dist)) continue;

    const float dot = normal[0] * light[0] + normal[1] * light[1] + normal[2] * light[2];
    const float lit = dot > 0.0f ? dot : 0.0f;  // NaN counts as 0
    const float brightness = std::min(1.0f, 0.25f + 0.75f * lit);

    float depth_sum = 0.0f;
    for (std::size_t i : face) depth_sum += points[i].depth;
    const float depth = depth_sum / static_cast<float>(face.size());

    const model::Color base = projection.color;
    records.push_back({face, depth,
                       {shade_channel(base.r, brightness), shade_channel(base.g, brightness),
                        shade_channel(base.b, brightness), base.a},
                       cross});
  }

  if (bounded) {
    if (auto refused = draw_work_error(static_cast<std::uint64_t>(std::ceil(draw_work(records, points))))) {
      return std::unexpected(DrawRefusal{DrawRefusal::Kind::TooMuchWork, std::move(*refused)});
    }
  }

  if (projection.wireframe) {
    std::ranges::stable_sort(records, [](const FaceRecord& x, const FaceRecord& y) {
      return sort_depth(x.depth) > sort_depth(y.depth);
    });
  } else {
    records = in_paint_order(std::move(records), mesh, dist);
  }
  if (is_set(cancel)) return std::unexpected(cancelled);

  // Each face's text apart from the others': written on every core, beside
  // the outline.
  ShadedFaces shaded{std::vector<ShadedFace>(records.size()), {}};
  std::vector<ShadedFace>& out = shaded.faces;
  tbb::task_group outlining;
  if (grow) {
    outlining.run([&] {
      if (auto welded = welded_outline(records, points)) {
        shaded.outline = std::move(*welded);
      } else {
        shaded.outline = face_by_face_outline(records, points);
      }
    });
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, records.size(), kFacesPerTask),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      if (is_set(cancel)) return;
                      OutlineScratch scratch;
                      for (std::size_t f = range.begin(); f != range.end(); ++f) {
                        out[f] = shaded_face(records[f], points, grow, scratch);
                      }
                    });
  outlining.wait();
  if (is_set(cancel)) return std::unexpected(cancelled);
  return shaded;
}

model::Path face_path(std::string d, model::Color color, bool wireframe) {
  model::Path path;
  path.d = std::move(d);
  path.opacity = 1.0f;
  if (wireframe) {
    path.stroke = color;
    path.stroke_width = kWireWidth;
  } else {
    path.fill = color;
    path.stroke = kEdge;
    path.stroke_width = kSolidEdgeWidth;
  }
  return path;
}

// A solid of two or more faces as one layer (see append_mesh in the header).
model::Layer solid_layer(ShadedFaces shaded, std::uint8_t alpha) {
  model::Layer layer;
  layer.opacity = static_cast<float>(alpha) / 255.0f;
  layer.children.reserve(2 * shaded.faces.size());
  for (ShadedFace& face : shaded.faces) {
    model::Path under;
    under.d = std::move(face.grown);
    under.fill = model::Color{face.color.r, face.color.g, face.color.b, 255};
    layer.children.emplace_back(std::move(under));
  }
  for (ShadedFace& face : shaded.faces) {
    const model::Color opaque{face.color.r, face.color.g, face.color.b, 255};
    layer.children.emplace_back(face_path(std::move(face.d), opaque, false));
  }
  layer.clip = model::clip::Path{std::move(shaded.outline)};
  return layer;
}

}  // namespace

void project_mesh(const Mesh3D& mesh, std::vector<model::SceneNode>& nodes,
                  const Projection& projection) {
  Projection uncancelled = projection;
  uncancelled.cancel = nullptr;
  std::vector<ShadedFace> faces = std::move(shaded_faces(mesh, uncancelled, false, false)->faces);
  nodes.reserve(nodes.size() + faces.size());
  for (ShadedFace& face : faces) {
    nodes.emplace_back(face_path(std::move(face.d), face.color, projection.wireframe));
  }
}

std::optional<std::string> face_count_error(std::uint64_t faces) {
  if (faces <= kMaxDrawnFaces) return std::nullopt;
  return "3D mesh has " + std::to_string(faces) + " faces, more than the limit of " +
         std::to_string(kMaxDrawnFaces);
}

std::optional<std::string> draw_work_error(std::uint64_t work) {
  if (work <= kMaxDrawWork) return std::nullopt;
  return "3D mesh faces need " + std::to_string(work) + " units of drawing work, more than the limit of " +
         std::to_string(kMaxDrawWork);
}

std::expected<void, DrawRefusal> append_mesh(const Mesh3D& mesh, std::vector<model::SceneNode>& nodes,
                                             const Projection& projection) {
  if (auto refused = face_count_error(mesh.faces.size())) {
    return std::unexpected(DrawRefusal{DrawRefusal::Kind::TooManyFaces, std::move(*refused)});
  }
  // Invisible whatever shows: not even the edge lines a single face would keep.
  if (projection.color.a == 0) return {};
  auto shaded = shaded_faces(mesh, projection, !projection.wireframe, true);
  if (!shaded) return std::unexpected(std::move(shaded.error()));
  if (projection.wireframe || shaded->faces.size() < 2) {
    for (ShadedFace& face : shaded->faces) {
      nodes.emplace_back(face_path(std::move(face.d), face.color, projection.wireframe));
    }
    return {};
  }
  nodes.emplace_back(solid_layer(std::move(*shaded), projection.color.a));
  return {};
}

void rotate_vertices(std::vector<Vec3>& vertices, float ax, float ay, float az) {
  const float cos_x = std::cos(ax), sin_x = std::sin(ax);
  const float cos_y = std::cos(ay), sin_y = std::sin(ay);
  const float cos_z = std::cos(az), sin_z = std::sin(az);
  for (Vec3& v : vertices) {
    const float y1 = v[1] * cos_x - v[2] * sin_x;
    const float z1 = v[1] * sin_x + v[2] * cos_x;
    const float x2 = v[0] * cos_y + z1 * sin_y;
    const float z2 = z1 * cos_y - v[0] * sin_y;
    v = {x2 * cos_z - y1 * sin_z, x2 * sin_z + y1 * cos_z, z2};
  }
}

void scale_vertices(std::vector<Vec3>& vertices, float factor) {
  for (Vec3& v : vertices) v = {v[0] * factor, v[1] * factor, v[2] * factor};
}

}  // namespace orvane::mesh3d

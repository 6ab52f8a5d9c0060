#include "mesh3d/mesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <string>

#include "base/number_text.h"

namespace orvane::mesh3d {
namespace {

constexpr float kMinLength = 1e-6f;
constexpr float kMinCameraDist = 100.0f;
constexpr model::Color kEdge{0, 0, 0, 40};
constexpr float kSolidEdgeWidth = 0.5f;
constexpr float kWireWidth = 1.5f;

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

void append_point(std::string& d, const char* command, const ScreenPoint& p) {
  d += command;
  d += base::fixed(p.x, 1);
  d += ' ';
  d += base::fixed(p.y, 1);
  d += ' ';
}

}  // namespace

void project_mesh(const Mesh3D& mesh, std::vector<model::SceneNode>& nodes,
                  const Projection& projection) {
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
  for (const std::vector<std::size_t>& face : mesh.faces) {
    if (face.size() < 3) continue;
    if (std::ranges::any_of(face, [&](std::size_t i) { return i >= vertex_count; })) continue;
    const auto [pa, pb, pc] = normal_corners(mesh, face);
    const Vec3& a = *pa;
    const Vec3& b = *pb;
    const Vec3& c = *pc;
    const Vec3 d{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const Vec3 e{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const Vec3 normal = unit_or_up(
        {d[1] * e[2] - d[2] * e[1], d[2] * e[0] - d[0] * e[2], d[0] * e[1] - d[1] * e[0]});
    if (!projection.wireframe && !(normal[2] > 0.0f)) continue;

    const float dot = normal[0] * light[0] + normal[1] * light[1] + normal[2] * light[2];
    const float lit = dot > 0.0f ? dot : 0.0f;  // NaN counts as 0
    const float brightness = std::min(1.0f, 0.25f + 0.75f * lit);

    float depth_sum = 0.0f;
    for (std::size_t i : face) depth_sum += points[i].depth;
    const float depth = depth_sum / static_cast<float>(face.size());

    const model::Color base = projection.color;
    records.push_back({face, depth,
                       {shade_channel(base.r, brightness), shade_channel(base.g, brightness),
                        shade_channel(base.b, brightness), base.a}});
  }

  std::ranges::stable_sort(records, [](const FaceRecord& x, const FaceRecord& y) {
    return sort_depth(x.depth) > sort_depth(y.depth);
  });

  nodes.reserve(nodes.size() + records.size());
  for (const FaceRecord& record : records) {
    std::string d;
    d.reserve(record.indices.size() * 16 + 1);
    append_point(d, "M ", points[record.indices[0]]);
    for (std::size_t i : record.indices.subspan(1)) append_point(d, "L ", points[i]);
    d += 'Z';
    model::Path path;
    path.d = std::move(d);
    path.opacity = 1.0f;
    if (projection.wireframe) {
      path.stroke = record.color;
      path.stroke_width = kWireWidth;
    } else {
      path.fill = record.color;
      path.stroke = kEdge;
      path.stroke_width = kSolidEdgeWidth;
    }
    nodes.emplace_back(std::move(path));
  }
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

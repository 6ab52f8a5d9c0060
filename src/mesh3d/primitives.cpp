#include "mesh3d/primitives.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace orvane::mesh3d {
namespace {

// 2pi and pi rounded to 32-bit floats.
constexpr float kFullTurn = 6.2831855f;
constexpr float kHalfTurn = 3.1415927f;

// Which neighbour of its first corner a grid quad visits next. The sphere's
// grid runs round the solid the other way from the torus's, so the two take
// opposite orders to wind their faces alike (normals into the solid).
enum class GridWinding : std::uint8_t {
  NextRowFirst,     // (i, j), (i + 1, j), (i + 1, j + 1), (i, j + 1)
  NextColumnFirst,  // (i, j), (i, j + 1), (i + 1, j + 1), (i + 1, j)
};

// rows x columns quads over a (rows + 1) x (columns + 1) vertex grid stored row by row.
void add_grid_faces(Mesh3D& mesh, std::size_t rows, std::size_t columns, GridWinding winding) {
  mesh.faces.reserve(rows * columns);
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < columns; ++j) {
      const std::size_t a = i * (columns + 1) + j;
      switch (winding) {
        case GridWinding::NextRowFirst:
          mesh.faces.push_back({a, a + columns + 1, a + columns + 2, a + 1});
          break;
        case GridWinding::NextColumnFirst:
          mesh.faces.push_back({a, a + 1, a + columns + 2, a + columns + 1});
          break;
      }
    }
  }
}

}  // namespace

Mesh3D cube_mesh(float size) {
  const float h = size * 0.5f;
  Mesh3D mesh;
  mesh.vertices = {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h},
                   {-h, -h, h},  {h, -h, h},  {h, h, h},  {-h, h, h}};
  mesh.faces = {{0, 1, 2, 3}, {5, 4, 7, 6}, {4, 0, 3, 7}, {1, 5, 6, 2}, {3, 2, 6, 7}, {4, 5, 1, 0}};
  return mesh;
}

Mesh3D sphere_mesh(float radius, std::size_t rings, std::size_t sectors) {
  const float polar_step = kHalfTurn / static_cast<float>(std::max<std::size_t>(rings, 2));
  const float azimuth_step = kFullTurn / static_cast<float>(std::max<std::size_t>(sectors, 3));
  Mesh3D mesh;
  mesh.vertices.reserve((rings + 1) * (sectors + 1));
  for (std::size_t i = 0; i <= rings; ++i) {
    const float theta = static_cast<float>(i) * polar_step;
    const float sin_theta = std::sin(theta), cos_theta = std::cos(theta);
    for (std::size_t j = 0; j <= sectors; ++j) {
      const float phi = static_cast<float>(j) * azimuth_step;
      mesh.vertices.push_back(
          {radius * sin_theta * std::sin(phi), radius * cos_theta, radius * sin_theta * std::cos(phi)});
    }
  }
  add_grid_faces(mesh, rings, sectors, GridWinding::NextColumnFirst);
  return mesh;
}

Mesh3D torus_mesh(float major_radius, float tube_radius, std::size_t major_segments,
                  std::size_t minor_segments) {
  const float major_step = kFullTurn / static_cast<float>(std::max<std::size_t>(major_segments, 3));
  const float minor_step = kFullTurn / static_cast<float>(std::max<std::size_t>(minor_segments, 3));
  Mesh3D mesh;
  mesh.vertices.reserve((major_segments + 1) * (minor_segments + 1));
  for (std::size_t i = 0; i <= major_segments; ++i) {
    const float theta = static_cast<float>(i) * major_step;
    const float cos_theta = std::cos(theta), sin_theta = std::sin(theta);
    for (std::size_t j = 0; j <= minor_segments; ++j) {
      const float phi = static_cast<float>(j) * minor_step;
      const float rho = major_radius + tube_radius * std::cos(phi);
      mesh.vertices.push_back({rho * cos_theta, tube_radius * std::sin(phi), rho * sin_theta});
    }
  }
  add_grid_faces(mesh, major_segments, minor_segments, GridWinding::NextRowFirst);
  return mesh;
}

}  // namespace orvane::mesh3d

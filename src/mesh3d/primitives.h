// The ready-made solids of the script functions: cube, sphere and torus meshes
// around the origin in model space (mesh.h), in output pixels, unrotated.
//
// The vertex order, the face order and the index order inside each face are
// fixed: project_mesh takes a face's normal from its first three distinct
// corners and breaks depth ties by face order. All faces are quads, wound so
// that the normal points into the solid: a solid mesh then shows the faces that
// turn towards the viewer, lit alike on all three. None checks its arguments;
// counts are bounded by the callers.
#pragma once

#include <cstddef>

#include "mesh3d/mesh.h"

namespace orvane::mesh3d {

// 8 vertices (-h, -h, -h), (h, -h, -h), (h, h, -h), (-h, h, -h), then the same at
// z = +h, with h = size / 2; faces front, back, left, right, top, bottom.
[[nodiscard]] Mesh3D cube_mesh(float size);

// A (rings + 1) x (sectors + 1) grid of vertices, row by row, seams duplicated:
// row i at polar angle i * pi / max(rings, 2), column j at azimuth
// j * 2pi / max(sectors, 3); rings * sectors quads. Row 0 is the top pole. The
// quad of row i, column j runs (i, j), (i, j + 1), (i + 1, j + 1), (i + 1, j);
// at a pole two of its corners coincide.
[[nodiscard]] Mesh3D sphere_mesh(float radius, std::size_t rings, std::size_t sectors);

// A (major + 1) x (minor + 1) grid: row i at angle i * 2pi / max(major, 3) about
// the y axis, column j at angle j * 2pi / max(minor, 3) around the tube, column 0
// on the outer equator; major * minor quads. The torus lies in the x-z plane. The
// quad of row i, column j runs (i, j), (i + 1, j), (i + 1, j + 1), (i, j + 1).
[[nodiscard]] Mesh3D torus_mesh(float major_radius, float tube_radius, std::size_t major_segments,
                                std::size_t minor_segments);

}  // namespace orvane::mesh3d

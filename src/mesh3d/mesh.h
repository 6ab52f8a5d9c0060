// Polygon meshes and their flat-shaded projection into path nodes.
//
// The engine draws 3D objects without a 3D pipeline: a mesh is projected with a
// simple perspective, every face is shaded flat from one directional light, the
// faces are ordered back to front and each becomes one ordinary Path node.
//
// Model space is measured in output pixels around the object's own origin: x to
// the right, y up (the projection flips it to the frame's downward y), z away
// from the viewer. The viewer sits on the z axis at z = -camera distance,
// looking towards +z.
//
// Everything here is a pure function of its arguments apart from appending to
// the caller's node list; frame jobs call it on several threads at once.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "model/color.h"
#include "model/scene_node.h"

namespace orvane::mesh3d {

using Vec3 = std::array<float, 3>;

// A polygon mesh: vertex positions and faces as lists of vertex indices in
// drawing order. A face with fewer than three indices stays in the mesh and is
// not drawn. The builders (primitives.h, the glTF loader) keep every index
// below the vertex count; project_mesh skips a face that breaks this.
struct Mesh3D {
  std::vector<Vec3> vertices;
  std::vector<std::vector<std::size_t>> faces;
};

// What project_mesh is told besides the mesh.
struct Projection {
  model::Color color{};       // base colour of every face; alpha passes through
  Vec3 light{0.0f, 1.0f, 0.0f};  // the direction the light travels, any length
  bool wireframe = false;     // false: filled faces, hidden ones removed; true: outlines of all
  float center_x = 0.0f;      // frame point onto which the model origin projects
  float center_y = 0.0f;
  float camera_dist = 0.0f;   // viewer to model origin; raised to at least 100
  // The render's cancel flag, or null: append_mesh stops once it is set.
  const std::atomic<bool>* cancel = nullptr;
};

// Faces a mesh may have to be drawn by append_mesh: a frame that shows all of
// them, each a few pixels large, stays within about 2 s on this machine class
// (65,536 triangles facing the camera, none sharing a corner: 1.98 s at
// 640 x 360 with the machine's load at 9, glTF loading included; twice as
// many took 4.7 s) and its memory within about 200 MiB. A mesh of faces far
// larger on the frame can take longer: the work of filling grows with their
// area.
inline constexpr std::uint64_t kMaxDrawnFaces = 65536;

// The most drawing work the faces of one mesh drawn by append_mesh may take,
// counted before they are ordered or written, in units of one pixel filled.
// For each face drawn (those a solid shows, every face of a wireframe):
// kWorkPerFace, and of its box on the frame, widened by 2 px on every side
// (the grown under-face and the antialiased edge) and clipped to the window
// 0..kWorkWindowWidth x 0..kWorkWindowHeight, its pixels and kWorkPerRow for
// each of its rows. The frame's size is not known here, so the window is that
// of the largest frame the count is made for: a smaller frame counts what
// lies beyond its edge too.
//
// Measured (bench/mesh3d/large.cpp, 1920 x 1080, one frame, building the
// nodes and drawing them; the drawing runs on one core): filling costs under
// 1 ns a pixel of a face's box, but each face also costs about 15 us whatever
// its size and about 0.7 us a row (its edge line, its under-face): 65,536
// triangles 4 px wide took 1.1 s, 25 px wide 2.0 s, 40 px wide 2.75 s; 1,000
// triangles each half the frame 2.4 s (machine's load 5-6). At the limit, 780
// triangles each half the frame take 1.1 s and 65,536 triangles 16 px wide
// 1.7 s (load 2-4; up to 2.0 s and 2.2 s at load 6).
inline constexpr double kWorkWindowWidth = 7680.0;
inline constexpr double kWorkWindowHeight = 4320.0;
inline constexpr std::uint64_t kWorkPerFace = 16384;
inline constexpr std::uint64_t kWorkPerRow = 1024;
inline constexpr std::uint64_t kMaxDrawWork = 2'500'000'000;

// Why append_mesh drew nothing.
struct DrawRefusal {
  enum class Kind { TooManyFaces, TooMuchWork, Cancelled };
  Kind kind;
  std::string message;  // face_count_error's or draw_work_error's
};

// nullopt when a mesh of `faces` faces may be drawn, else "3D mesh has {n}
// faces, more than the limit of 65536".
[[nodiscard]] std::optional<std::string> face_count_error(std::uint64_t faces);

// nullopt when faces of `work` units (as kMaxDrawWork counts) may be drawn,
// else "3D mesh faces need {n} units of drawing work, more than the limit of
// 2500000000".
[[nodiscard]] std::optional<std::string> draw_work_error(std::uint64_t work);

// Appends one Path node per drawn face to `nodes`, farthest face first, after
// what `nodes` already holds. Never fails: an empty mesh, a mesh without faces
// and a solid mesh whose faces all turn away append nothing.
//
// - A light or face normal no longer than 1e-6 (or NaN) counts as (0, 1, 0).
// - A face's normal is the cross product (B - A) x (C - A) of its first three
//   corners A, B, C in model space. Where two of those coincide (within
//   rounding of their coordinates), A, B, C are its first three distinct
//   corners instead, so a quad with two corners on a pole is shaded like its
//   neighbours.
// - Solid mode keeps a face only when that normal points along the ray from
//   the camera to the face's centre (the mean of its corners); a normal no
//   longer than 1e-6 never does. Wireframe mode keeps every face. Meshes wound
//   with normals into the solid (the primitives) thus show the faces that turn
//   towards the camera, as the perspective shows them.
// - Light: a face is lit as its normal turns towards `light`, so with normals
//   into the solid the lit faces are those whose outside turns against it.
// - Brightness min(1, 0.25 + 0.75 * max(0, N.L)) scales red, green and blue
//   (rounded half away from zero, clamped to 0..255).
// - Order: wireframe faces by the mean depth of their vertices, largest first,
//   stably (a NaN depth sorts as the nearest). Solid faces so that no face is
//   drawn over a face in front of it (face_order.h); faces that do not overlap
//   on the frame keep the mean-depth order.
// - Path text "M x y L x y ... Z" with one decimal per number. Solid faces are
//   filled in their shade with a black edge of alpha 40 at width 0.5; wireframe
//   faces are stroked in their shade at width 1.5.
// - A face naming a vertex index at or beyond the vertex count is skipped.
void project_mesh(const Mesh3D& mesh, std::vector<model::SceneNode>& nodes,
                  const Projection& projection);

// What a frame draws of the mesh: nothing when the colour's alpha is 0 (not
// even a single face's edge line, nor a wireframe); else project_mesh's nodes,
// except that a solid of two or more faces becomes one Layer, so that it is
// drawn whole. Each face's antialiased edge would otherwise let the background
// through where two faces share a pixel. The layer holds
// - every face grown by 1.5 px (its edges moved out) and filled in its own
//   shade, opaque: together they cover in full every pixel a face touches;
// - then project_mesh's faces over them in the same order, opaque;
// and is clipped to the outline of all its faces together, antialiased: the
// faces' unrounded frame points rounded to 0.001 px, corners that round to one
// point welded, every face wound counter-clockwise on the frame and the edges
// that two faces run opposite ways dropped, so that the path runs along the
// solid's outline in loops, no slit opens between faces and no face cancels
// another's winding (every pixel inside is covered in full). Where a corner
// lies beyond 1e12 px (or is NaN) the outline is written face by face
// instead, each face grown by 0.01 px. And it is
// composited with the colour's alpha as its opacity: a translucent solid is
// seen as one translucent piece, not face over face. Away from the faces'
// edges the colours are project_mesh's.
//
// Fails, appending nothing, for a mesh of more than kMaxDrawnFaces faces
// (whatever its colour), for faces drawn whose work passes kMaxDrawWork
// (counted before they are ordered or written), and once
// `projection.cancel` is set.
[[nodiscard]] std::expected<void, DrawRefusal> append_mesh(const Mesh3D& mesh, std::vector<model::SceneNode>& nodes,
                                                           const Projection& projection);

// Turns every vertex about the x axis by `ax`, then the y axis by `ay`, then the
// z axis by `az` (radians, 32-bit arithmetic). A positive x angle tilts the top
// away from the viewer, a positive y angle brings the right side towards the
// viewer, a positive z angle turns counter-clockwise on the frame. Non-finite
// angles turn every vertex into NaN.
void rotate_vertices(std::vector<Vec3>& vertices, float ax, float ay, float az);

// Multiplies every coordinate by `factor`.
void scale_vertices(std::vector<Vec3>& vertices, float factor);

}  // namespace orvane::mesh3d

// Scene methods for 3D objects: the fixed-camera solids cube_3d, sphere_3d and
// torus_3d (radians, light (0.6, 1, 0.8), camera distance 500), and the
// option-driven mesh_3d and gltf (degrees, light and camera from the options).
// Each checks its arguments before it builds anything, projects the mesh with
// flat shading into Path nodes, no face over one in front of it, and appends
// them: a solid of several faces as one Layer that draws it whole (append_mesh
// in mesh3d/mesh.h), a wireframe face by face, farthest first. A mesh of more
// faces than append_mesh draws fails ("3D mesh has {n} faces, more than the
// limit of 65536"), mesh_3d's before it is built, and so does one whose faces
// need more drawing work than a frame allows ("3D mesh faces need {n} units of
// drawing work, more than the limit of 2500000000"); once the render is
// cancelled, mesh_3d and gltf stop within their drawing and end the run.
//
// A model comes only from the text given (glTF JSON, GLB bytes, or a base64
// data URI of either); no file is read. Nothing is cached: a model is loaded
// again on every call, that is on every frame that draws it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/ascii_text.h"
#include "mesh3d/mesh_draw.h"
#include "mesh3d/model_source.h"
#include "mesh3d/primitives.h"
#include "script/scene_api.h"
#include "script/scene_builder.h"
#include "script/script_args.h"

namespace orvane::script {

namespace {

using Result = std::expected<void, rhai::Error>;

// The fixed camera and light of the ready-made solids.
constexpr mesh3d::Vec3 kSolidLight{0.6f, 1.0f, 0.8f};
constexpr float kSolidCameraDist = 500.0f;

// Segment counts of mesh_3d's options above this fail before anything is
// allocated (and their product above mesh3d::kMaxDrawnFaces): a sphere or
// torus of 1024 x 1024 quads is already far more than a frame can show.
constexpr std::size_t kMaxSegments = 1024;

// The nodes drawn, appended to the scene; a refusal as the script's error: a
// cancelled render stops the script like its own progress check does.
Result append_drawn(SceneBuilder& scene, std::expected<void, mesh3d::DrawRefusal> drawn, model::NodeList nodes) {
  if (!drawn) {
    switch (drawn.error().kind) {
      case mesh3d::DrawRefusal::Kind::TooManyFaces:
      case mesh3d::DrawRefusal::Kind::TooMuchWork:
        return std::unexpected(script_runtime_error(std::move(drawn.error().message)));
      case mesh3d::DrawRefusal::Kind::Cancelled:
        return std::unexpected(rhai::make_error(rhai::ErrorKind::Terminated, {}));
    }
    std::unreachable();
  }
  return scene.append_all(std::move(nodes));
}

Result append_projection(SceneBuilder& scene, const mesh3d::Mesh3D& mesh, const mesh3d::Projection& projection) {
  model::NodeList nodes;
  auto drawn = mesh3d::append_mesh(mesh, nodes, projection);
  return append_drawn(scene, std::move(drawn), std::move(nodes));
}

// The checked position, angles and colour of a ready-made solid, in the order
// its checks run after the size: x, y, the angles, the colour.
struct SolidPose {
  float x = 0, y = 0, rot_x = 0, rot_y = 0, rot_z = 0;
  model::Color color{};
};

std::expected<SolidPose, rhai::Error> solid_pose(double x, double y, double rot_x, double rot_y,
                                                 std::optional<double> rot_z, std::string_view color) {
  SolidPose pose;
  auto fx = require_finite_f32("x", x);
  if (!fx) return failure(fx);
  auto fy = require_finite_f32("y", y);
  if (!fy) return failure(fy);
  auto ax = require_finite_f32("rot_x", rot_x);
  if (!ax) return failure(ax);
  auto ay = require_finite_f32("rot_y", rot_y);
  if (!ay) return failure(ay);
  if (rot_z) {
    auto az = require_finite_f32("rot_z", *rot_z);
    if (!az) return failure(az);
    pose.rot_z = *az;
  }
  auto parsed = parse_css_color_arg(color);
  if (!parsed) return failure(parsed);
  pose.x = *fx;
  pose.y = *fy;
  pose.rot_x = *ax;
  pose.rot_y = *ay;
  pose.color = *parsed;
  return pose;
}

Result draw_solid(SceneBuilder& scene, mesh3d::Mesh3D mesh, const SolidPose& pose) {
  mesh3d::rotate_vertices(mesh.vertices, pose.rot_x, pose.rot_y, pose.rot_z);
  return append_projection(scene, mesh, {pose.color, kSolidLight, false, pose.x, pose.y, kSolidCameraDist});
}

Result cube_3d(SceneBuilder& scene, double x, double y, double size, double rot_x, double rot_y, double rot_z,
               std::string_view color) {
  auto edge = require_non_negative_f32("size", size);
  if (!edge) return failure(edge);
  auto pose = solid_pose(x, y, rot_x, rot_y, rot_z, color);
  if (!pose) return failure(pose);
  return draw_solid(scene, mesh3d::cube_mesh(*edge), *pose);
}

Result sphere_3d(SceneBuilder& scene, double x, double y, double radius, double rot_x, double rot_y,
                 std::string_view color) {
  auto r = require_non_negative_f32("radius", radius);
  if (!r) return failure(r);
  auto pose = solid_pose(x, y, rot_x, rot_y, std::nullopt, color);
  if (!pose) return failure(pose);
  return draw_solid(scene, mesh3d::sphere_mesh(*r, 12, 16), *pose);
}

Result torus_3d(SceneBuilder& scene, double x, double y, double major_radius, double minor_radius, double rot_x,
                double rot_y, std::string_view color) {
  auto major = require_non_negative_f32("major radius", major_radius);
  if (!major) return failure(major);
  auto minor = require_non_negative_f32("minor radius", minor_radius);
  if (!minor) return failure(minor);
  auto pose = solid_pose(x, y, rot_x, rot_y, std::nullopt, color);
  if (!pose) return failure(pose);
  return draw_solid(scene, mesh3d::torus_mesh(*major, *minor, 16, 12), *pose);
}

// ---------------------------------------------------------------------------
// Options of mesh_3d and gltf

// The value under `key`, looked through a shared variable; nullptr when absent.
const rhai::Dynamic* option_value(const rhai::Map& options, std::string_view key) {
  const auto it = options.find(key);
  return it == options.end() ? nullptr : &it->second.flat();
}

// The long key with the default, then the short key with that as its default:
// the short key wins when both are present.
float option_pair(const rhai::Map& options, std::string_view long_key, std::string_view short_key, float fallback) {
  return option_number(options, short_key, option_number(options, long_key, fallback));
}

mesh3d::MeshPlacement read_placement(const rhai::Map& options, float default_scale) {
  mesh3d::MeshPlacement placement;
  placement.center_x = option_pair(options, "center_x", "x", 960.0f);
  placement.center_y = option_pair(options, "center_y", "y", 540.0f);
  placement.scale = option_number(options, "scale", default_scale);
  placement.rotate_x = option_pair(options, "rotate_x", "pitch", 0.0f);
  placement.rotate_y = option_pair(options, "rotate_y", "yaw", 0.0f);
  placement.rotate_z = option_pair(options, "rotate_z", "roll", 0.0f);
  placement.camera_dist = option_number(options, "camera_dist", 600.0f);
  const rhai::Dynamic* wireframe = option_value(options, "wireframe");
  placement.wireframe = wireframe && wireframe->is(rhai::Type::Bool) && wireframe->as_bool();
  return placement;
}

void read_light(const rhai::Map& options, mesh3d::MeshPlacement& placement) {
  placement.light = {option_number(options, "light_x", 0.5f), option_number(options, "light_y", 1.0f),
                     option_number(options, "light_z", 0.8f)};
}

// A segment count of mesh_3d: the option as a non-negative integer (else the
// default), refused above kMaxSegments.
std::expected<std::size_t, rhai::Error> segment_option(const rhai::Map& options, std::string_view key,
                                                       std::size_t fallback) {
  const std::size_t count = option_int(options, key, fallback);
  if (count > kMaxSegments) {
    return std::unexpected(
        script_runtime_error(std::string(key) + " must be at most " + std::to_string(kMaxSegments)));
  }
  return count;
}

// Refuses a grid of rows x columns quads that append_mesh would refuse, before
// it is built.
std::expected<void, rhai::Error> check_grid_faces(std::size_t rows, std::size_t columns) {
  if (auto refused = mesh3d::face_count_error(std::uint64_t{rows} * columns)) {
    return std::unexpected(script_runtime_error(std::move(*refused)));
  }
  return {};
}

std::expected<mesh3d::Mesh3D, rhai::Error> build_named_mesh(std::string_view kind, const rhai::Map& options,
                                                            float size) {
  if (kind == "cube" || kind == "box") return mesh3d::cube_mesh(size);
  if (kind == "sphere") {
    auto rings = segment_option(options, "rings", 16);
    if (!rings) return failure(rings);
    auto sectors = segment_option(options, "sectors", 24);
    if (!sectors) return failure(sectors);
    if (auto fits = check_grid_faces(*rings, *sectors); !fits) return failure(fits);
    return mesh3d::sphere_mesh(size / 2, *rings, *sectors);
  }
  if (kind == "torus" || kind == "donut") {
    const float tube = option_number(options, "tube_radius", 0.35f * size / 2);
    auto major = segment_option(options, "segs_major", 24);
    if (!major) return failure(major);
    auto minor = segment_option(options, "segs_minor", 16);
    if (!minor) return failure(minor);
    if (auto fits = check_grid_faces(*major, *minor); !fits) return failure(fits);
    return mesh3d::torus_mesh(size / 2, tube, *major, *minor);
  }
  return std::unexpected(script_runtime_error("Unknown 3D mesh type '" + std::string(kind) +
                                              "'. Valid types: 'cube', 'sphere', 'torus'"));
}

Result mesh_3d(SceneBuilder& scene, std::string_view kind, const rhai::Map& options, const CancelFlag& cancel) {
  mesh3d::MeshPlacement placement = read_placement(options, 1.0f);
  const float size = option_number(options, "size", 200.0f);
  auto color = parse_css_color_arg(option_string(options, "color").value_or("#3b82f6"));
  if (!color) return failure(color);
  read_light(options, placement);
  auto mesh = build_named_mesh(base::ascii_lower(kind), options, size);
  if (!mesh) return failure(mesh);
  model::NodeList nodes;
  auto drawn = mesh3d::draw_mesh(std::move(*mesh), placement, *color, nodes, cancel.get());
  return append_drawn(scene, std::move(drawn), std::move(nodes));
}

// The animation time asked for, or nothing when the options hold neither a
// "time" nor a "frame" key (whatever their values): "time" counts when it is a
// float, else "frame" when it is an integer, over "fps" when that is a float
// (30 otherwise); else 0.
std::optional<float> pose_time(const rhai::Map& options) {
  const rhai::Dynamic* time = option_value(options, "time");
  const rhai::Dynamic* frame = option_value(options, "frame");
  if (!time && !frame) return std::nullopt;
  if (time && time->is(rhai::Type::Float)) return static_cast<float>(time->as_float());
  if (frame && frame->is(rhai::Type::Int)) {
    const rhai::Dynamic* fps = option_value(options, "fps");
    const float rate = fps && fps->is(rhai::Type::Float) ? static_cast<float>(fps->as_float()) : 30.0f;
    return static_cast<float>(frame->as_int()) / rate;
  }
  return 0.0f;
}

Result gltf(SceneBuilder& scene, std::string_view src, const rhai::Map& options, const CancelFlag& cancel) {
  mesh3d::MeshPlacement placement = read_placement(options, 100.0f);
  read_light(options, placement);
  auto model = mesh3d::load_model_source(src);
  if (!model) return std::unexpected(script_runtime_error(std::move(model.error())));
  model::Color color = model::Color::from_packed(model->base_color);
  if (const auto text = option_string(options, "color")) {
    auto parsed = parse_css_color_arg(*text);
    if (!parsed) return failure(parsed);
    color = *parsed;
  }
  model::NodeList nodes;
  auto drawn = mesh3d::draw_model(std::move(*model), pose_time(options), placement, color, nodes, cancel.get());
  return append_drawn(scene, std::move(drawn), std::move(nodes));
}

}  // namespace

void register_3d_functions(rhai::Engine& engine, CancelFlag cancel) {
  engine.register_fn("cube_3d", cube_3d);
  engine.register_fn("sphere_3d", sphere_3d);
  engine.register_fn("torus_3d", torus_3d);
  engine.register_fn("mesh_3d", [cancel](SceneBuilder& scene, std::string_view kind, const rhai::Map& options) {
    return mesh_3d(scene, kind, options, cancel);
  });
  engine.register_fn("gltf", [cancel](SceneBuilder& scene, std::string_view src) { return gltf(scene, src, {}, cancel); });
  engine.register_fn("gltf", [cancel = std::move(cancel)](SceneBuilder& scene, std::string_view src,
                                                          const rhai::Map& options) {
    return gltf(scene, src, options, cancel);
  });
}

}  // namespace orvane::script

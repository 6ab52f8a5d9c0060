/*
 * Exercises the path from model source text to drawn scene nodes. load_model_source turns JSON
 * text, GLB bytes or a data URI into a model or an error message, and draw_model then appends
 * paths for that model at a placement and an optional animation time. The early tests pin exact
 * messages and exact path text, and the later ones compare two encodings of one strip and feed in
 * damaged bytes. Success is checked before a model is dereferenced, since the loaders return
 * either a value or an error.
 */
#include "mesh3d/model_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gltf_fixtures.h"
#include "mesh3d/gltf_pose.h"
#include "mesh3d/mesh_draw.h"

namespace orvane::mesh3d {
namespace {

using namespace testing;

// Folds success and failure into one string, so a single table column can hold either the expected
// model name or the exact error text.
std::string outcome(std::string_view source) {
  const auto model = load_model_source(source);
  return model ? "loaded " + model->name : model.error();
}

TEST(ModelSource, FormsAndMessages) {
  const std::string glb_uri = std::string(kGlbDataUriPrefix) + base64(triangle_glb());
  const std::string json_uri = std::string(kGltfJsonDataUriPrefix) + base64(triangle_gltf());
  struct Case {
    const char* name;
    std::string source;
    std::string want;
  };
  // The expected text shows which route a source took. A recognised prefix gives a message
  // specific to its form, and anything unrecognised falls through to the GLB parser. That parser
  // reads the first four bytes as a little-endian number, so "mode" (6d 6f 64 65) is reported as
  // 0x65646f6d. Base64 offsets count from after the prefix: in "Z3\nRG" the newline is at offset
  // 2.
  const Case kCases[] = {
      {"JSON text", triangle_gltf(), "loaded Tri"},
      {"JSON text with space around", "\n  " + triangle_gltf() + " \t", "loaded Tri"},
      {"GLB data URI", " " + glb_uri + "\n", "loaded Tri"},
      {"glTF JSON data URI", json_uri, "loaded Tri"},
      {"GLB bytes as text", as_text(triangle_glb()), "loaded Tri"},
      {"JSON that fails", "{\"meshes\":[]}", "Failed to parse glTF: glTF file contains no meshes"},
      {"GLB data URI, bad base64", std::string(kGlbDataUriPrefix) + "Z3\nRG",
       "Failed to decode GLB base64: invalid byte 0x0A at offset 2"},
      {"GLB data URI, bad GLB", std::string(kGlbDataUriPrefix) + base64("glTF"),
       "Failed to parse GLB: Invalid GLB: file too short"},
      {"JSON data URI, bad base64", std::string(kGltfJsonDataUriPrefix) + "e30",
       "Failed to decode glTF JSON base64: invalid padding at offset 3"},
      {"JSON data URI, not UTF-8", std::string(kGltfJsonDataUriPrefix) + base64("{\xFF}"),
       "Invalid UTF-8 in glTF JSON base64: invalid utf-8 sequence from index 1"},
      {"JSON data URI, bad JSON", std::string(kGltfJsonDataUriPrefix) + base64("{}"),
       "Failed to parse glTF: glTF file contains no meshes"},
      {"empty", "  ", "Failed to parse 3D glTF/GLB: Invalid GLB: file too short"},
      {"a file name is only text", "models/robot.glb", "Failed to parse 3D glTF/GLB: Invalid GLB magic header: 0x65646f6d"},
      {"other data URI", "data:model/gltf-binary,AAAA", "Failed to parse 3D glTF/GLB: Invalid GLB magic header: 0x61746164"},
  };
  for (const Case& c : kCases) EXPECT_EQ(outcome(c.source), c.want) << c.name;
}

TEST(MeshDraw, UnposedModelSpansOneHundredUnitsAroundTheFrameCentre) {
  auto model = load_model_source(triangle_gltf());
  ASSERT_TRUE(model.has_value());
  std::vector<model::SceneNode> nodes;
  MeshPlacement placement;
  placement.scale = 100;
  placement.camera_dist = 1e9f;  // no visible perspective
  EXPECT_TRUE(draw_model(*model, std::nullopt, placement, model::Color::from_packed(model->base_color), nodes).has_value());
  ASSERT_EQ(nodes.size(), 1u);
  // The width is 1010 - 910 = 100, equal to the scale, and the height is 565 - 515 = 50. Both
  // spans are centred on (960, 540), the placement's default centre.
  EXPECT_EQ(std::get<model::Path>(nodes[0]).d, "M 910.0 565.0 L 1010.0 565.0 L 910.0 515.0 Z");
}

TEST(MeshDraw, PosedModelDrawsItsBentPose) {
  auto model = load_model_source(strip_gltf());
  ASSERT_TRUE(model.has_value());
  const auto draw = [&](std::optional<float> t) {
    std::vector<model::SceneNode> nodes;
    MeshPlacement placement;
    placement.wireframe = true;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda returns
    // the path texts.
    EXPECT_TRUE(draw_model(*model, t, placement, model::Color{}, nodes).has_value());
    std::vector<std::string> texts;
    for (const auto& node : nodes) texts.push_back(std::get<model::Path>(node).d);
    return texts;
  };
  // No time means the rest pose, which for this strip matches the start of its animation. The next
  // check shows that the time does reach the drawing.
  EXPECT_EQ(draw(std::nullopt), draw(0.0f));
  EXPECT_NE(draw(std::nullopt), draw(1.0f));
}

// Exporters commonly interleave vertex attributes in one strided view. Read
// with the stride, the interleaved strip is the packed strip: the same rest
// mesh and skin, and the same drawing at rest and through its animation.
TEST(MeshDraw, InterleavedModelDrawsLikeItsPackedTwin) {
  const auto packed = load_model_source(strip_gltf());
  ASSERT_TRUE(packed.has_value()) << packed.error();
  const auto draw = [](const GltfModel& model, std::optional<float> t) {
    std::vector<model::SceneNode> nodes;
    MeshPlacement placement;
    placement.scale = 300;
    EXPECT_TRUE(draw_model(model, t, placement, model::Color::from_packed(model.base_color), nodes).has_value());
    return nodes;
  };
  for (const std::string& source : {interleaved_strip_gltf(), as_text(interleaved_strip_glb())}) {
    const auto interleaved = load_model_source(source);
    ASSERT_TRUE(interleaved.has_value()) << interleaved.error();
    EXPECT_EQ(interleaved->mesh.vertices, packed->mesh.vertices);
    EXPECT_EQ(interleaved->mesh.faces, packed->mesh.faces);
    // The loop below indexes both lists by the packed size, so a mismatch has to end the test
    // here.
    ASSERT_EQ(interleaved->skin_vertices.size(), packed->skin_vertices.size());
    for (std::size_t i = 0; i < packed->skin_vertices.size(); ++i) {
      EXPECT_EQ(interleaved->skin_vertices[i].position, packed->skin_vertices[i].position) << i;
      EXPECT_EQ(interleaved->skin_vertices[i].joints, packed->skin_vertices[i].joints) << i;
      EXPECT_EQ(interleaved->skin_vertices[i].weights, packed->skin_vertices[i].weights) << i;
    }
    ASSERT_TRUE(interleaved->skin.has_value());
    EXPECT_EQ(interleaved->skin->inverse_bind_matrices, packed->skin->inverse_bind_matrices);
    ASSERT_EQ(interleaved->animations.size(), 1u);
    ASSERT_EQ(interleaved->animations[0].channels.size(), 1u);
    EXPECT_EQ(interleaved->animations[0].channels[0].times, packed->animations[0].channels[0].times);
    EXPECT_EQ(interleaved->animations[0].channels[0].values, packed->animations[0].channels[0].values);
    for (const std::optional<float> t : {std::optional<float>(), std::optional(0.0f), std::optional(0.5f),
                                         std::optional(1.0f)}) {
      const auto nodes = draw(*interleaved, t);
      // Two empty drawings would compare equal, so the comparison needs something drawn.
      EXPECT_FALSE(nodes.empty());
      // Whole nodes are compared, not only their path text. A failure at rest is labelled -1.
      EXPECT_EQ(nodes, draw(*packed, t)) << (t ? *t : -1.0f);
    }
  }
}

// Every reader of model data must survive truncated and garbled input: each
// prefix of the test models, and copies with bytes overwritten, load or fail
// with a message, without a fault. (Run under AddressSanitizer as well.)
TEST(ModelSource, TruncatedAndGarbledModelsFailCleanly) {
  const std::vector<ByteList> models{strip_glb(), triangle_glb(), text_bytes(strip_gltf()),
                                     interleaved_strip_glb()};
  std::uint32_t seed = 12345;
  // Unsigned arithmetic wraps modulo 2^32, and the fixed seed repeats the same damage on each run.
  // The state carries on from one model to the next, so reordering the models changes the bytes
  // they get.
  const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  std::size_t loaded = 0;
  for (const ByteList& whole : models) {
    // Every length is tried up to 64, then every seventh: 64, 71, 78 and so on. Length 0 covers
    // empty input.
    for (std::size_t n = 0; n <= whole.size(); n += (n < 64 ? 1 : 7)) {
      const ByteList prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
      loaded += load_glb(prefix).has_value();
      loaded += load_model_source(as_text(prefix)).has_value();
    }
    for (int round = 0; round < 300; ++round) {
      ByteList garbled = whole;
      // Rounds cycle through one to four overwrites. Positions may repeat, so fewer distinct bytes
      // can change.
      for (int k = 0; k < 1 + round % 4; ++k) {
        const std::uint32_t r = next();
        // The value comes from the top byte because the low bits of such a generator repeat after
        // short cycles.
        garbled[r % garbled.size()] = static_cast<std::uint8_t>(next() >> 24);
      }
      // The same bytes go through the GLB parser directly and through the form detection, JSON
      // text included.
      for (const auto& model : {load_glb(garbled), load_model_source(as_text(garbled))}) {
        if (!model) continue;
        ++loaded;
        // Whatever loads must be safe to pose and draw.
        std::vector<model::SceneNode> nodes;
        EXPECT_TRUE(draw_model(*model, 0.37f, MeshPlacement{}, model::Color{}, nodes).has_value());
      }
    }
  }
  // Fails if every input was rejected, which would leave the successful path untested.
  EXPECT_GT(loaded, 0u);
}

}  // namespace
}  // namespace orvane::mesh3d

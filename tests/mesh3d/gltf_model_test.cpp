#include "mesh3d/gltf_model.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "gltf_fixtures.h"
#include "mesh3d/node_transforms.h"

namespace orvane::mesh3d {
namespace {

using namespace testing;

// A document over the triangle's 42-byte buffer with the given root members
// (views, accessors, meshes ... as needed).
std::string over_triangle_buffer(const std::string& members) {
  return R"({"buffers":[{"uri":")" + buffer_uri(triangle_bin()) + R"("}],)" + members + "}";
}

const std::string kViews =
    R"("bufferViews":[{"buffer":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":6}])";
const std::string kMeshes = R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}])";

std::string accessors(const std::string& position, const std::string& indices) {
  return R"("accessors":[)" + position + "," + indices + "]";
}
const std::string kPositions = R"({"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"})";
const std::string kIndices = R"({"bufferView":1,"componentType":5123,"count":3,"type":"SCALAR"})";

std::string load_error(const std::expected<GltfModel, std::string>& model) {
  return model ? std::string("(loaded)") : model.error();
}

TEST(LoadGlb, ContainerMessages) {
  const ByteList good = triangle_glb();
  ByteList bad_magic = good;
  bad_magic[3] = 'G';
  ByteList version_1 = good;
  version_1[4] = 1;
  ByteList overrun = glb_with_chunks({{kJsonChunk, text_bytes("{}")}});
  overrun[12] = 3;  // the chunk claims one byte more than there is
  ByteList late_overrun = triangle_glb();
  late_overrun.insert(late_overrun.end(), {100, 0, 0, 0, 9, 0, 0, 0});
  struct Case {
    const char* name;
    ByteList bytes;
    const char* message;
  };
  const Case kCases[] = {
      {"empty", {}, "Invalid GLB: file too short"},
      {"11 bytes", ByteList(good.begin(), good.begin() + 11), "Invalid GLB: file too short"},
      {"magic ending in G", bad_magic, "Invalid GLB magic header: 0x47546c67"},
      {"zero magic", ByteList(12, 0), "Invalid GLB magic header: 0x0"},
      {"version 1", version_1, "Unsupported GLB version: 1"},
      {"header only", glb_with_chunks({}), "GLB contains no JSON chunk"},
      {"19 bytes", ByteList(good.begin(), good.begin() + 19), "GLB contains no JSON chunk"},
      {"only BIN and other chunks", glb_with_chunks({{kBinChunk, {1, 2}}, {7, {}}}), "GLB contains no JSON chunk"},
      {"chunk one byte past the end", overrun, "GLB chunk extends past end of file"},
      {"overrun after a JSON chunk", late_overrun, "GLB chunk extends past end of file"},
      {"JSON chunk not UTF-8", glb_with_chunks({{kJsonChunk, {'{', 0xC3, '}'}}}),
       "Invalid UTF-8 in GLB JSON chunk: invalid utf-8 sequence from index 1"},
      {"bad JSON chunk before a good one",
       glb_with_chunks({{kJsonChunk, {0xFF}}, {kJsonChunk, text_bytes(triangle_json("{}"))}}),
       "Invalid UTF-8 in GLB JSON chunk: invalid utf-8 sequence from index 0"},
      {"JSON errors pass through", glb(""), "glTF JSON parse error: EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : kCases) EXPECT_EQ(load_error(load_glb(c.bytes)), c.message) << c.name;
}

TEST(LoadGlb, LenientContainerDetails) {
  ByteList wrong_total = triangle_glb();
  wrong_total[8] = 1;
  wrong_total[9] = wrong_total[10] = wrong_total[11] = 0;
  ByteList trailing = triangle_glb();
  trailing.insert(trailing.end(), {1, 2, 3, 4, 5, 6, 7});
  const ByteList two_json = glb_with_chunks(
      {{kJsonChunk, text_bytes("not json")}, {kBinChunk, triangle_bin()}, {kJsonChunk, text_bytes(triangle_json("{}"))}});
  for (const ByteList& bytes : {triangle_glb(), wrong_total, trailing, two_json}) {
    const auto model = load_glb(bytes);
    ASSERT_TRUE(model.has_value()) << model.error();
    EXPECT_EQ(model->mesh.vertices.size(), 3u);
  }
}

TEST(LoadGltf, DocumentAndAccessorMessages) {
  const std::string k16 = R"({"bufferView":1,"componentType":5123,"count":4,"type":"SCALAR"})";
  struct Case {
    const char* name;
    std::string document;
    std::string message;
  };
  const Case kCases[] = {
      {"JSON", "{", "glTF JSON parse error: EOF while parsing an object at line 1 column 1"},
      {"file URI", R"({"buffers":[{"uri":"model.bin"}]})",
       "External file URIs not supported in sandboxed glTF parser: model.bin"},
      {"other data URI", R"({"buffers":[{"uri":"data:image/png;base64,AAAA"}]})",
       "External file URIs not supported in sandboxed glTF parser: data:image/png;base64,AAAA"},
      {"prefix case", R"({"buffers":[{"uri":"data:application/Octet-stream;base64,"}]})",
       "External file URIs not supported in sandboxed glTF parser: data:application/Octet-stream;base64,"},
      {"long other data URI", R"({"buffers":[{"uri":"data:image/png;base64,)" + std::string(4000, 'A') + R"("}]})",
       "External file URIs not supported in sandboxed glTF parser: data:image/png;base64," + std::string(26, 'A') +
           "... (4022 bytes)"},
      {"base64", R"({"buffers":[{"uri":"data:application/octet-stream;base64,"},{"uri":"data:application/gltf-buffer;base64,AA A"}]})",
       "Base64 decode error in buffer 1: invalid byte 0x20 at offset 2"},
      {"unpadded base64", R"({"buffers":[{"uri":"data:application/gltf-buffer;base64,AA"}]})",
       "Base64 decode error in buffer 0: invalid padding at offset 2"},
      {"no URI, no chunk", R"({"buffers":[{"byteLength":4}],"meshes":[]})",
       "Buffer 0 has no URI and no binary chunk was provided"},
      {"no meshes", over_triangle_buffer(R"("meshes":[])"), "glTF file contains no meshes"},
      {"no primitives", over_triangle_buffer(R"("meshes":[{"name":"m"}])"), "Mesh has no primitives"},
      {"no POSITION", over_triangle_buffer(R"("meshes":[{"primitives":[{"attributes":{"NORMAL":0}}]}])"),
       "Primitive missing POSITION attribute"},
      {"POSITION accessor index", over_triangle_buffer(kMeshes), "Invalid accessor index 0"},
      {"POSITION shape",
       over_triangle_buffer(kViews + "," + accessors(R"({"bufferView":0,"componentType":5126,"count":3,"type":"VEC4"})", kIndices) + "," + kMeshes),
       "POSITION accessor must be VEC3 of FLOAT"},
      {"POSITION shape before view",
       over_triangle_buffer(accessors(R"({"componentType":5125,"count":3,"type":"VEC3"})", kIndices) + "," + kMeshes),
       "POSITION accessor must be VEC3 of FLOAT"},
      {"no bufferView",
       over_triangle_buffer(accessors(R"({"componentType":5126,"count":3,"type":"VEC3"})", kIndices) + "," + kMeshes),
       "Accessor has no bufferView"},
      {"bufferView index", over_triangle_buffer(accessors(kPositions, kIndices) + "," + kMeshes),
       "Invalid bufferView index 0"},
      {"buffer index",
       over_triangle_buffer(R"("bufferViews":[{"buffer":3,"byteLength":36}],)" + accessors(kPositions, kIndices) + "," + kMeshes),
       "Invalid buffer index 3"},
      {"positions overrun",
       over_triangle_buffer(kViews + "," + accessors(R"({"bufferView":0,"byteOffset":8,"componentType":5126,"count":3,"type":"VEC3"})", kIndices) + "," + kMeshes),
       "Buffer overrun reading VEC3 positions"},
      {"count whose size overflows",
       over_triangle_buffer(kViews + "," + accessors(R"({"bufferView":0,"componentType":5126,"count":1537228672809129302,"type":"VEC3"})", kIndices) + "," + kMeshes),
       "Buffer overrun reading VEC3 positions"},
      {"offsets whose sum overflows",
       over_triangle_buffer(R"("bufferViews":[{"buffer":0,"byteOffset":18446744073709551615,"byteLength":36}],)" +
                            accessors(R"({"bufferView":0,"byteOffset":1,"componentType":5126,"count":0,"type":"VEC3"})", kIndices) + "," + kMeshes),
       "Buffer overrun reading VEC3 positions"},
      {"indices accessor index",
       over_triangle_buffer(kViews + R"(,"accessors":[)" + kPositions + R"(],)" + kMeshes), "Invalid accessor index 1"},
      {"8-bit indices",
       over_triangle_buffer(kViews + "," + accessors(kPositions, R"({"bufferView":1,"componentType":5121,"count":3,"type":"SCALAR"})") + "," + kMeshes),
       "Unsupported index componentType"},
      {"u16 overrun", over_triangle_buffer(kViews + "," + accessors(kPositions, k16) + "," + kMeshes),
       "Buffer overrun reading u16 indices"},
      {"u32 overrun",
       over_triangle_buffer(kViews + "," + accessors(kPositions, R"({"bufferView":1,"componentType":5125,"count":2,"type":"SCALAR"})") + "," + kMeshes),
       "Buffer overrun reading u32 indices"},
      {"index beyond the vertices",
       over_triangle_buffer(kViews + "," + accessors(R"({"bufferView":0,"componentType":5126,"count":2,"type":"VEC3"})", kIndices) + "," + kMeshes),
       "Vertex index 2 out of range for 2 vertices"},
  };
  for (const Case& c : kCases) EXPECT_EQ(load_error(load_gltf(c.document)), c.message) << c.name;
}

TEST(LoadGltf, TriangleFromJsonAndFromGlb) {
  for (const auto& model : {load_gltf(triangle_gltf()), load_glb(triangle_glb())}) {
    ASSERT_TRUE(model.has_value()) << model.error();
    EXPECT_EQ(model->name, "Tri");
    EXPECT_EQ(model->mesh.faces, (std::vector<std::vector<std::size_t>>{{0, 1, 2}}));
    // Positions span 2 in x and 1 in y: centred on (1, 0.5, 0) and halved.
    EXPECT_EQ(model->center, (Vec3{1, 0.5f, 0}));
    EXPECT_EQ(model->scale, 0.5f);
    EXPECT_EQ(model->mesh.vertices, (std::vector<Vec3>{{-0.5f, -0.25f, 0}, {0.5f, -0.25f, 0}, {-0.5f, 0.25f, 0}}));
    // baseColorFactor (1.2, 0.5, -1, 1): clamped, scaled, truncated.
    EXPECT_EQ(model->base_color, (model::Color{255, 127, 0, 255}).packed());
    ASSERT_EQ(model->skin_vertices.size(), 3u);
    EXPECT_EQ(model->skin_vertices[1].position, (Vec3{2, 0, 0}));
    EXPECT_EQ(model->skin_vertices[1].joints, (std::array<std::uint16_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(model->skin_vertices[1].weights, (std::array<float, 4>{1, 0, 0, 0}));
    EXPECT_FALSE(model->skin.has_value());
    EXPECT_TRUE(model->nodes.empty() && model->animations.empty());
  }
}

TEST(LoadGltf, BuffersAndFaces) {
  // Two buffers without URI both hold the whole chunk; the second one is used.
  const std::string two = R"({"buffers":[{"byteLength":1},{}],
      "bufferViews":[{"buffer":1,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":6}],)" +
                          accessors(kPositions, kIndices) + "," + kMeshes + "}";
  const auto from_chunk = load_gltf(two, triangle_bin());
  ASSERT_TRUE(from_chunk.has_value()) << from_chunk.error();
  EXPECT_EQ(from_chunk->mesh.vertices.size(), 3u);

  const std::string empty_buffer = R"({"buffers":[{"uri":"data:application/gltf-buffer;base64,"}],)" + kViews +
                                   "," + accessors(kPositions, kIndices) + "," + kMeshes + "}";
  EXPECT_EQ(load_error(load_gltf(empty_buffer)), "Buffer overrun reading VEC3 positions");

  // Seven indices: two triangles. Five positions without indices: one triangle.
  BinWriter bin;
  bin.f32({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 2, 0});
  bin.u16({0, 1, 2, 2, 1, 3, 4});
  const std::string buffer = R"({"buffers":[{"uri":")" + buffer_uri(bin.bytes) + R"("}],
      "bufferViews":[{"buffer":0,"byteLength":60},{"buffer":0,"byteOffset":60,"byteLength":14}],
      "accessors":[{"bufferView":0,"componentType":5126,"count":5,"type":"VEC3"},
                   {"bufferView":1,"componentType":5123,"count":7,"type":"SCALAR"}],)";
  const auto indexed = load_gltf(buffer + R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}]})");
  ASSERT_TRUE(indexed.has_value()) << indexed.error();
  EXPECT_EQ(indexed->mesh.faces, (std::vector<std::vector<std::size_t>>{{0, 1, 2}, {2, 1, 3}}));
  const auto plain = load_gltf(buffer + R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"material":3}]},{"name":"later"}],
      "materials":[{},{}]})");
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(plain->mesh.faces, (std::vector<std::vector<std::size_t>>{{0, 1, 2}}));
  EXPECT_EQ(plain->name, "Model3D");
  EXPECT_EQ(plain->base_color, (model::Color{0x3b, 0x82, 0xf6, 0xff}).packed());
}

TEST(LoadGltf, Normalisation) {
  struct Case {
    const char* name;
    std::vector<float> positions;
    Vec3 center;
    float scale;
  };
  const Case kCases[] = {
      {"single point", {3, 4, 5}, {3, 4, 5}, 10000},
      {"box 4x2x1", {0, 0, 0, 4, 2, 1, 1, 1, 1}, {2, 1, 0.5f}, 0.25f},
      {"NaN ignored", {0, 0, 0, std::numeric_limits<float>::quiet_NaN(), 8, 0, 2, 0, 0}, {1, 4, 0}, 0.125f},
      {"no positions", {}, {0, 0, 0}, 1},
  };
  for (const Case& c : kCases) {
    BinWriter bin;
    for (float v : c.positions) bin.f32({v});
    const std::size_t count = c.positions.size() / 3;
    const std::string document = R"({"buffers":[{"uri":")" + buffer_uri(bin.bytes) + R"("}],
        "bufferViews":[{"buffer":0,"byteLength":1}],
        "accessors":[{"bufferView":0,"componentType":5126,"count":)" + std::to_string(count) + R"(,"type":"VEC3"}],
        "meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}]})";
    const auto model = load_gltf(document);
    ASSERT_TRUE(model.has_value()) << c.name << ": " << model.error();
    EXPECT_EQ(model->center, c.center) << c.name;
    EXPECT_EQ(model->scale, c.scale) << c.name;
    EXPECT_EQ(model->mesh.vertices.size(), count) << c.name;
    if (count > 0) {
      EXPECT_EQ(model->mesh.vertices[0][0], (c.positions[0] - c.center[0]) * c.scale) << c.name;
    }
  }
}

// Three vertices 16 bytes apart, each position followed by a float of padding
// (9), then 16 bytes more of 9s: 64 bytes. POSITION is accessor 0 over view 0.
std::string strided_positions(const std::string& view, const std::string& accessor) {
  BinWriter bin;
  bin.f32({0, 0, 0, 9, 2, 0, 0, 9, 0, 1, 0, 9, 9, 9, 9, 9});
  return R"({"buffers":[{"uri":")" + buffer_uri(bin.bytes) + R"("}],"bufferViews":[)" + view +
         R"(],"accessors":[)" + accessor + R"(],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}]})";
}

std::string strided_view(const std::string& stride, int offset = 0, int length = 48) {
  return R"({"buffer":0,"byteOffset":)" + std::to_string(offset) + R"(,"byteLength":)" + std::to_string(length) +
         R"(,"byteStride":)" + stride + "}";
}

std::string position_accessor(const std::string& count = "3", int offset = 0) {
  return R"({"bufferView":0,"byteOffset":)" + std::to_string(offset) + R"(,"componentType":5126,"count":)" + count +
         R"(,"type":"VEC3"})";
}

TEST(LoadGltf, StridedPositions) {
  const auto model = load_gltf(strided_positions(strided_view("16"), position_accessor()));
  ASSERT_TRUE(model.has_value()) << model.error();
  ASSERT_EQ(model->skin_vertices.size(), 3u);
  EXPECT_EQ(model->skin_vertices[0].position, (Vec3{0, 0, 0}));
  EXPECT_EQ(model->skin_vertices[1].position, (Vec3{2, 0, 0}));
  EXPECT_EQ(model->skin_vertices[2].position, (Vec3{0, 1, 0}));
  EXPECT_EQ(model->mesh.faces, (std::vector<std::vector<std::size_t>>{{0, 1, 2}}));

  // The accessor's offset moves every element: y, z and the padding of each vertex.
  const auto shifted = load_gltf(strided_positions(strided_view("16"), position_accessor("3", 4)));
  ASSERT_TRUE(shifted.has_value()) << shifted.error();
  EXPECT_EQ(shifted->skin_vertices[2].position, (Vec3{1, 0, 9}));

  struct Case {
    const char* name;
    std::string view;
    std::string accessor;
    const char* message;
  };
  const Case kCases[] = {
      {"stride of one position", strided_view("12"), position_accessor(), "(loaded)"},
      {"largest stride", strided_view("252", 0, 64), position_accessor("1"), "(loaded)"},
      {"stride 0", strided_view("0"), position_accessor(), "Invalid byteStride 0 for accessor 0"},
      {"stride 2", strided_view("2"), position_accessor(), "Invalid byteStride 2 for accessor 0"},
      {"below the element size", strided_view("8"), position_accessor(), "Invalid byteStride 8 for accessor 0"},
      {"not a multiple of 4", strided_view("14"), position_accessor(), "Invalid byteStride 14 for accessor 0"},
      {"above 252", strided_view("256", 0, 64), position_accessor("1"), "Invalid byteStride 256 for accessor 0"},
      {"largest index", strided_view("18446744073709551615"), position_accessor(),
       "Invalid byteStride 18446744073709551615 for accessor 0"},
      {"bad stride, no elements", strided_view("3"), position_accessor("0"), "Invalid byteStride 3 for accessor 0"},
      // The last element must end inside the view and inside the buffer; the
      // stride after it needs no room.
      {"last element ends at the view's end", strided_view("16", 0, 44), position_accessor(), "(loaded)"},
      {"last element one byte past the view", strided_view("16", 0, 43), position_accessor(),
       "Buffer overrun reading VEC3 positions"},
      {"view at the buffer's end", strided_view("16", 20, 44), position_accessor(), "(loaded)"},
      {"view beyond the buffer", strided_view("16", 24, 48), position_accessor(),
       "Buffer overrun reading VEC3 positions"},
      {"accessor offset past the view", strided_view("16"), position_accessor("3", 8),
       "Buffer overrun reading VEC3 positions"},
      {"count whose span overflows", strided_view("16"), position_accessor("1152921504606846977"),
       "Buffer overrun reading VEC3 positions"},
      {"no elements read nothing", strided_view("16"), position_accessor("0", 1000), "(loaded)"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(load_error(load_gltf(strided_positions(c.view, c.accessor))), c.message) << c.name;
  }
}

// Twelve positions with the given JOINTS_0 / WEIGHTS_0 accessors (views 1 and
// 2; views 4 to 7 see the same joints and weights through strides).
std::expected<GltfModel, std::string> skinned(const std::string& joints, const std::string& weights,
                                              const std::string& attributes) {
  BinWriter bin;
  for (int i = 0; i < 12; ++i) bin.f32({float(i), 0, 0});                // 0: 144 bytes
  for (int i = 0; i < 10; ++i) bin.u8({std::uint8_t(i), 1, 2, 3});         // 144: 40 bytes
  for (int i = 0; i < 12; ++i) bin.f32({0.5f, 0.5f, 0, 0});              // 184: 192 bytes
  bin.u8({255, 0, 0, 0});                                                  // 376: 4 bytes
  return load_gltf(R"({"buffers":[{"uri":")" + buffer_uri(bin.bytes) + R"("}],
      "bufferViews":[{"buffer":0,"byteLength":144},{"buffer":0,"byteOffset":144,"byteLength":40},
                     {"buffer":0,"byteOffset":184,"byteLength":192},{"buffer":0,"byteOffset":376,"byteLength":4},
                     {"buffer":0,"byteOffset":144,"byteLength":40,"byteStride":8},
                     {"buffer":0,"byteOffset":144,"byteLength":40,"byteStride":2},
                     {"buffer":0,"byteOffset":184,"byteLength":192,"byteStride":12},
                     {"buffer":0,"byteOffset":184,"byteLength":192,"byteStride":32}],
      "accessors":[{"bufferView":0,"componentType":5126,"count":12,"type":"VEC3"},)" +
                   joints + "," + weights + R"(],
      "meshes":[{"primitives":[{"attributes":{"POSITION":0,)" + attributes + R"(}}]}]})");
}

// Accessors of skin joints (unsigned bytes) and weights (floats) over a buffer view.
std::string joints(int view, int count) {
  return R"({"bufferView":)" + std::to_string(view) + R"(,"componentType":5121,"count":)" + std::to_string(count) +
         R"(,"type":"VEC4"})";
}
std::string weights(int view, int count) {
  return R"({"bufferView":)" + std::to_string(view) + R"(,"componentType":5126,"count":)" + std::to_string(count) +
         R"(,"type":"VEC4"})";
}

TEST(LoadGltf, SkinVertexRecords) {
  // Accessors over the packed views (1, 2) or the strided ones (4 to 7).
  const std::string joints10 = joints(1, 10);
  const std::string weights12 = weights(2, 12);
  const std::string both = R"("JOINTS_0":1,"WEIGHTS_0":2)";
  using J = std::array<std::uint16_t, 4>;
  using W = std::array<float, 4>;

  auto model = skinned(joints10, weights12, both);
  ASSERT_TRUE(model.has_value()) << model.error();
  EXPECT_EQ(model->skin_vertices[9].joints, (J{9, 1, 2, 3}));
  EXPECT_EQ(model->skin_vertices[10].joints, (J{0, 0, 0, 0}));
  EXPECT_EQ(model->skin_vertices[11].weights, (W{0.5f, 0.5f, 0, 0}));

  // Unreadable joints or weights, a bad stride included, count as absent.
  struct Case {
    const char* name;
    std::string joints;
    std::string weights;
    std::string attributes;
    J joints0;
    J joints1;
    W weights0;
  };
  const J kNone{0, 0, 0, 0};
  const W kRest{1, 0, 0, 0};
  const Case kCases[] = {
      {"weights absent", joints10, weights12, R"("JOINTS_0":1)", kNone, kNone, kRest},
      {"16-bit weights count as absent", joints10, R"({"bufferView":2,"componentType":5123,"count":12,"type":"VEC4"})",
       both, kNone, kNone, kRest},
      {"weights overrun", joints10, weights(2, 13), both, kNone, kNone, kRest},
      {"joints accessor missing", joints10, weights12, R"("JOINTS_0":7,"WEIGHTS_0":2)", kNone, kNone, kRest},
      {"8-bit weights", joints10, R"({"bufferView":3,"componentType":5121,"count":1,"type":"VEC4"})", both,
       {0, 1, 2, 3}, {1, 1, 2, 3}, kRest},
      {"every other joint record", joints(4, 5), weights12, both, {0, 1, 2, 3}, {2, 1, 2, 3}, {0.5f, 0.5f, 0, 0}},
      {"strided joints past their view", joints(4, 6), weights12, both, kNone, kNone, kRest},
      {"joint stride below 4", joints(5, 5), weights12, both, kNone, kNone, kRest},
      {"strided weights", joints10, weights(7, 6), both, {0, 1, 2, 3}, {1, 1, 2, 3}, {0.5f, 0.5f, 0, 0}},
      {"weight stride below the element", joints10, weights(6, 6), both, kNone, kNone, kRest},
  };
  for (const Case& c : kCases) {
    model = skinned(c.joints, c.weights, c.attributes);
    ASSERT_TRUE(model.has_value()) << c.name << ": " << model.error();
    EXPECT_EQ(model->skin_vertices[0].joints, c.joints0) << c.name;
    EXPECT_EQ(model->skin_vertices[1].joints, c.joints1) << c.name;
    EXPECT_EQ(model->skin_vertices[0].weights, c.weights0) << c.name;
  }
}

TEST(LoadGltf, StridedSkinAttributesFailSilently) {
  using J = std::array<std::uint16_t, 4>;
  using W = std::array<float, 4>;
  struct Case {
    const char* name;
    std::string joints;
    std::string weights;
    J joints1;
    W weights0;
  };
  const Case kCases[] = {
      {"every other joint record", joints(4, 5), weights(2, 12), {2, 1, 2, 3}, {0.5f, 0.5f, 0, 0}},
      {"joints past their view", joints(4, 6), weights(2, 12), {0, 0, 0, 0}, {1, 0, 0, 0}},
      {"joint stride below 4", joints(5, 5), weights(2, 12), {0, 0, 0, 0}, {1, 0, 0, 0}},
      {"strided weights", joints(1, 10), weights(7, 6), {1, 1, 2, 3}, {0.5f, 0.5f, 0, 0}},
      {"weight stride below the element", joints(1, 10), weights(6, 6), {0, 0, 0, 0}, {1, 0, 0, 0}},
  };
  for (const Case& c : kCases) {
    const auto model = skinned(c.joints, c.weights, R"("JOINTS_0":1,"WEIGHTS_0":2)");
    ASSERT_TRUE(model.has_value()) << c.name << ": " << model.error();
    EXPECT_EQ(model->skin_vertices[1].joints, c.joints1) << c.name;
    EXPECT_EQ(model->skin_vertices[0].weights, c.weights0) << c.name;
  }
}

TEST(LoadGltf, NodesSkinAndAnimations) {
  BinWriter bin;
  bin.f32({0, 0, 0, 1, 0, 0, 0, 1, 0});  // 0: positions
  bin.f32({0, 2, 1});                    // 36: key times
  bin.f32({1, 2, 3, 4, 5, 6, 7, 8, 9});  // 48: three VEC3 values
  const std::string document = R"({"buffers":[{"uri":")" + buffer_uri(bin.bytes) + R"("}],
      "bufferViews":[{"buffer":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":12},
                     {"buffer":0,"byteOffset":48,"byteLength":36}],
      "accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},
                   {"bufferView":1,"componentType":5126,"count":3,"type":"SCALAR"},
                   {"bufferView":2,"componentType":5126,"count":3,"type":"VEC3"},
                   {"bufferView":2,"componentType":5126,"count":1,"type":"MAT4"},
                   {"bufferView":2,"componentType":5126,"count":2,"type":"VEC4"}],
      "meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],
      "nodes":[{"rotation":[0,0,0,0]},{"name":"named","rotation":[0,0,0,2]},{"rotation":[0,3,0,4]},
               {"translation":[1,2,3],"scale":[0,1,2],"children":[9]}],
      "skins":[{"joints":[0,1,2]},{"joints":[0]}],
      "animations":[
        {"name":"Walk","channels":[{"sampler":0,"target":{"node":1,"path":"translation"}},
                                   {"sampler":0,"target":{"node":1,"path":"weights"}},
                                   {"sampler":5,"target":{"node":1,"path":"scale"}},
                                   {"sampler":0,"target":{"path":"scale"}},
                                   {"sampler":1,"target":{"node":7,"path":"rotation"}}],
         "samplers":[{"input":1,"output":2},{"input":1,"output":4}]},
        {"channels":[{"sampler":0,"target":{"node":1,"path":"weights"}}],"samplers":[{"input":1,"output":2}]}]})";
  const auto model = load_gltf(document);
  ASSERT_TRUE(model.has_value()) << model.error();
  ASSERT_EQ(model->nodes.size(), 4u);
  EXPECT_EQ(model->nodes[0].name, "Node_0");
  EXPECT_EQ(model->nodes[1].name, "named");
  EXPECT_EQ(model->nodes[2].name, "Node_2");
  EXPECT_EQ(model->nodes[0].rotation, (Quat{0, 0, 0, 1}));
  EXPECT_EQ(model->nodes[1].rotation, (Quat{0, 0, 0, 1}));
  EXPECT_EQ(model->nodes[2].rotation, (Quat{0, 0.6f, 0, 0.8f}));
  EXPECT_EQ(model->nodes[3].translation, (Vec3{1, 2, 3}));
  EXPECT_EQ(model->nodes[3].scale, (Vec3{0, 1, 2}));
  EXPECT_EQ(model->nodes[3].children, (std::vector<std::uint64_t>{9}));

  ASSERT_TRUE(model->skin.has_value());
  EXPECT_EQ(model->skin->joints, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(model->skin->inverse_bind_matrices, std::vector<Mat4>(3, kIdentity));

  ASSERT_EQ(model->animations.size(), 2u);
  const GltfAnimation& walk = model->animations[0];
  EXPECT_EQ(walk.name, "Walk");
  ASSERT_EQ(walk.channels.size(), 2u);  // the translation and the one aimed at node 7
  EXPECT_EQ(walk.channels[0].path, GltfAnimPath::Translation);
  EXPECT_EQ(walk.channels[0].times, (std::vector<float>{0, 2, 1}));
  EXPECT_EQ(walk.channels[0].values[1], (std::array<float, 4>{4, 5, 6, 1}));
  EXPECT_EQ(walk.channels[1].path, GltfAnimPath::Rotation);
  EXPECT_EQ(walk.channels[1].values.size(), 2u);  // fewer values than key times: kept
  EXPECT_EQ(walk.duration, 1.0f);                 // the last key time, not the largest
  EXPECT_EQ(model->animations[1].name, "Animation");
  EXPECT_TRUE(model->animations[1].channels.empty());
  EXPECT_EQ(model->animations[1].duration, 0.0f);

  // An inverse-bind accessor that overruns leaves the matrix list empty; the load goes on.
  std::string overrun = document;
  overrun.replace(overrun.find(R"("joints":[0,1,2])"), 16, R"("joints":[0,1,2],"inverseBindMatrices":3)");
  const auto without_matrices = load_gltf(overrun);
  ASSERT_TRUE(without_matrices.has_value()) << without_matrices.error();
  EXPECT_TRUE(without_matrices->skin->inverse_bind_matrices.empty());
}

TEST(LoadGltf, AccessorsNamingTheSameBytesAgainAndAgainAreBounded) {
  // 500 channels all read the same 4 KiB of key times: 2 MB of lists, over a
  // budget of 1 MiB.
  BinWriter bin;
  bin.f32({0, 0, 0, 1, 0, 0, 0, 1, 0});
  bin.bytes.resize(36 + 4096);
  std::string channels;
  for (int i = 0; i < 500; ++i) {
    channels += std::string(i ? "," : "") + R"({"sampler":0,"target":{"node":0,"path":"scale"}})";
  }
  const std::string document = R"({"buffers":[{"uri":")" + buffer_uri(bin.bytes) + R"("}],
      "bufferViews":[{"buffer":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":4096}],
      "accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},
                   {"bufferView":1,"componentType":5126,"count":1024,"type":"SCALAR"},
                   {"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"}],
      "meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],
      "nodes":[{}],
      "animations":[{"channels":[)" + channels + R"(],"samplers":[{"input":1,"output":2}]}]})";
  constexpr std::uint64_t kBudget = 1 << 20;
  EXPECT_EQ(load_error(load_gltf(document, std::nullopt, kBudget)),
            "Model data too large: accessors need more than 1048576 bytes");
  // The same with 50 channels loads.
  const std::size_t cut = document.find(R"(,{"sampler")", 0);
  std::string few = document;
  std::size_t at = cut;
  for (int i = 0; i < 50; ++i) at = few.find(R"(,{"sampler")", at + 1);
  few.erase(at, few.find("]", at) - at);
  const auto model = load_gltf(few, std::nullopt, kBudget);
  ASSERT_TRUE(model.has_value()) << model.error();
  EXPECT_EQ(model->animations[0].channels.size(), 51u);
}

std::string with_nodes(const std::string& nodes) {
  return over_triangle_buffer(kViews + "," + accessors(kPositions, kIndices) + "," + kMeshes +
                              R"(,"nodes":)" + nodes);
}

std::string chain(std::size_t length) {
  std::string nodes = "[";
  for (std::size_t i = 0; i < length; ++i) {
    if (i) nodes += ',';
    nodes += i + 1 < length ? R"({"children":[)" + std::to_string(i + 1) + "]}" : "{}";
  }
  return nodes + "]";
}

TEST(LoadGltf, NodeHierarchyMustBeAForest) {
  struct Case {
    const char* name;
    std::string nodes;
    const char* message;
  };
  const Case kCases[] = {
      {"two parents", R"([{"children":[2]},{"children":[2]},{}])", "Node 2 is listed as a child more than once"},
      {"twice under one parent", R"([{"children":[1,1]},{}])", "Node 1 is listed as a child more than once"},
      {"cycle", R"([{"children":[1]},{"children":[0]}])", "Node hierarchy has a cycle through node 0"},
      {"cycle below a root", R"([{"children":[1]},{"children":[2]},{"children":[1]}])",
       "Node 1 is listed as a child more than once"},
      {"own child", R"([{},{"children":[1]}])", "Node hierarchy has a cycle through node 1"},
      {"too deep", chain(kMaxNodeDepth + 1), "Node hierarchy is deeper than 1024 levels"},
      {"deepest allowed", chain(kMaxNodeDepth), "(loaded)"},
      {"child beyond the nodes", R"([{"children":[5,1]},{}])", "(loaded)"},
  };
  for (const Case& c : kCases) EXPECT_EQ(load_error(load_gltf(with_nodes(c.nodes))), c.message) << c.name;
}

}  // namespace
}  // namespace orvane::mesh3d

#include "mesh3d/gltf_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace orvane::mesh3d {
namespace {

struct Refusal {
  const char* document;
  const char* message;
  // The text at which the reader stood: the message ends in " at line 1 column
  // {}" with the column of its first byte.
  const char* where;
};

std::string located(const Refusal& c) {
  const std::string document = c.document;
  const std::size_t at = document.find(c.where);
  EXPECT_NE(at, std::string::npos) << c.document;
  EXPECT_EQ(document.find(c.where, at + 1), std::string::npos) << "ambiguous position in " << c.document;
  return std::string(c.message) + " at line 1 column " + std::to_string(at + 1);
}

TEST(GltfJson, EveryReaderMessage) {
  const Refusal kCases[] = {
      // missing field, named by the first absent required field in field order
      {R"({"bufferViews":[{"byteOffset":4}]})", "missing field `buffer`", R"({"byteOffset")"},
      {R"({"accessors":[{"bufferView":0}]})", "missing field `componentType`", R"({"bufferView")"},
      {R"({"meshes":[{"primitives":[{"indices":0}]}]})", "missing field `attributes`", R"({"indices")"},
      {R"({"animations":[{"channels":[{"target":{"path":"x"}}]}]})", "missing field `sampler`", R"({"target")"},
      {R"({"animations":[{"channels":[{"sampler":0,"target":{}}]}]})", "missing field `path`", "{}"},
      // duplicate field, whatever the values
      {R"({"nodes":[{"name":"a","name":5}]})", "duplicate field `name`", R"("name":5)"},
      {R"({"buffers":[],"buffers":[]})", "duplicate field `buffers`", R"("buffers":[]})"},
      // invalid length: positional forms cut short, short vectors
      {R"({"bufferViews":[[0]]})", "invalid length 2, expected struct GltfBufferView with 3 elements", "[0]"},
      {R"({"skins":[[]]})", "invalid length 1, expected struct GltfSkinDef with 3 elements", "[]"},
      {R"({"animations":[{"channels":[{"sampler":0,"target":[3]}]}]})",
       "invalid length 1, expected struct GltfAnimTargetDef with 2 elements", "[3]"},
      {R"({"accessors":[[null,0,5126]]})", "invalid length 3, expected struct GltfAccessor with 5 elements",
       "[null"},
      {R"({"meshes":[{"primitives":[[]]}]})", "invalid length 0, expected struct GltfPrimitive with 3 elements",
       "[]"},
      {R"({"animations":[{"channels":[[0]]}]})",
       "invalid length 1, expected struct GltfAnimChannelDef with 2 elements", "[0]"},
      {R"({"animations":[{"samplers":[[1]]}]})",
       "invalid length 1, expected struct GltfAnimSamplerDef with 2 elements", "[1]"},
      {R"({"nodes":[{"translation":[1,2]}]})", "invalid length 2, expected an array of length 3", "[1,2]"},
      {R"({"materials":[{"pbrMetallicRoughness":{"baseColorFactor":[]}}]})",
       "invalid length 0, expected an array of length 4", "[]"},
      // invalid type, one row per kind of found value
      {"5", "invalid type: integer `5`, expected struct GltfRoot", "5"},
      {R"({"meshes":null})", "invalid type: null, expected a sequence", "null"},
      {R"({"nodes":[{"children":null}]})", "invalid type: null, expected a sequence", "null"},
      {R"({"animations":[{"channels":[{"sampler":0,"target":null}]}]})",
       "invalid type: null, expected struct GltfAnimTargetDef", "null"},
      {R"({"buffers":true})", "invalid type: boolean `true`, expected a sequence", "true"},
      {R"({"buffers":{}})", "invalid type: map, expected a sequence", "{}}"},
      {R"({"meshes":[{"primitives":[{"attributes":[]}]}]})", "invalid type: sequence, expected a map", "[]}"},
      {R"({"accessors":[{"componentType":5126,"count":3.0,"type":"VEC3"}]})",
       "invalid type: floating point `3.0`, expected usize", "3.0"},
      {R"({"accessors":[{"componentType":5126,"count":"3","type":"VEC3"}]})",
       "invalid type: string \"3\", expected usize", "\"3\""},
      {R"({"accessors":[{"componentType":5126,"count":18446744073709551616,"type":"VEC3"}]})",
       "invalid type: floating point `1.8446744073709552e19`, expected usize", "18446744073709551616"},
      {R"({"accessors":[{"componentType":1.5,"count":1,"type":"VEC3"}]})",
       "invalid type: floating point `1.5`, expected u32", "1.5"},
      {R"({"nodes":[{"scale":["a",1,1]}]})", "invalid type: string \"a\", expected f32", "\"a\""},
      {R"({"nodes":[{"name":7}]})", "invalid type: integer `7`, expected a string", "7"},
      {R"({"nodes":[{"rotation":{}}]})", "invalid type: map, expected an array of length 4", "{}}"},
      {R"({"nodes":[4]})", "invalid type: integer `4`, expected struct GltfNodeDef", "4"},
      // invalid value: integers out of range
      {R"({"bufferViews":[{"buffer":0,"byteOffset":-4,"byteLength":1}]})",
       "invalid value: integer `-4`, expected usize", "-4"},
      {R"({"accessors":[{"componentType":4294967296,"count":1,"type":"VEC3"}]})",
       "invalid value: integer `4294967296`, expected u32", "4294967296"},
      {R"({"accessors":[{"componentType":-1,"count":1,"type":"VEC3"}]})",
       "invalid value: integer `-1`, expected u32", "-1"},
      // trailing characters: after the document, long vectors, long positional forms
      {"{} []", "trailing characters", "[]"},
      {R"({"nodes":[{"translation":[1,2,3,4]}]})", "trailing characters", "4]"},
      {R"({"bufferViews":[[0,0,4,9]]})", "trailing characters", "9"},
      // byteStride: absent or a number, never null; not part of the positional form
      {R"({"bufferViews":[{"buffer":0,"byteLength":4,"byteStride":null}]})",
       "invalid type: null, expected usize", "null"},
      {R"({"bufferViews":[{"buffer":0,"byteLength":4,"byteStride":-4}]})",
       "invalid value: integer `-4`, expected usize", "-4"},
      {R"({"bufferViews":[{"byteStride":4,"buffer":0,"byteLength":4,"byteStride":8}]})",
       "duplicate field `byteStride`", R"("byteStride":8)"},
      // syntax, as the strict reader reports it
      {"\xEF\xBB\xBF{}", "expected value", "\xEF"},
      {R"({"nodes":[{"scale":[1e400,1,1]}]})", "number out of range", "1e400"},
      {R"({"buffers":[}])", "expected value", "}"},
  };
  for (const Refusal& c : kCases) {
    const auto root = read_gltf_root(c.document);
    ASSERT_FALSE(root.has_value()) << c.document;
    EXPECT_EQ(root.error(), located(c)) << c.document;
  }
  EXPECT_EQ(read_gltf_root("").error(), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(read_gltf_root("{\n\"meshes\":\n  7}").error(),
            "invalid type: integer `7`, expected a sequence at line 3 column 3");
}

TEST(GltfJson, EmptyDocumentsAndSkippedKeys) {
  for (const char* document :
       {"{}", "[]", " \r\n\t{}\n\n",
        R"({"asset":{"version":"2.0"},"extras":{"a":[[[{"b":null}]]]},"extras":1,"extensions":{},"scene":0})"}) {
    const auto root = read_gltf_root(document);
    ASSERT_TRUE(root.has_value()) << document << ": " << root.error();
    EXPECT_TRUE(root->buffers.empty() && root->buffer_views.empty() && root->accessors.empty() &&
                root->meshes.empty() && root->materials.empty() && root->nodes.empty() &&
                root->skins.empty() && root->animations.empty())
        << document;
  }
}

TEST(GltfJson, FieldsAndTheirDefaults) {
  const auto root = read_gltf_root(R"({
    "buffers":[{"ByteLength":5,"name":"b"},{"byteLength":9,"\u0075ri":"data:x"},{"uri":null}],
    "bufferViews":[[1,2,3],{"buffer":0,"byteLength":4,"byteStride":16}],
    "accessors":[{"bufferView":null,"componentType":5126,"count":2,"type":"VEC3","min":[0]},
                 [1,8,5123,4,"SCALAR"]],
    "meshes":[{"primitives":[{"attributes":{"POSITION":1,"POSITION":4,"NORMAL":2},"indices":null}]}],
    "materials":[{"pbrMetallicRoughness":null},{"pbrMetallicRoughness":{"baseColorFactor":[1,0.5,0,1e39]}}],
    "nodes":[{"name":null,"rotation":[0,0,0,1],"children":[2,3],"matrix":[1]}],
    "skins":[{}],
    "animations":[{"channels":[{"sampler":0,"target":[3,"rotation"]},{"sampler":1,"target":[null,"scale"]}],
                   "samplers":[[0,1],{"input":2,"output":3,"interpolation":"STEP"}]}]})");
  ASSERT_TRUE(root.has_value()) << root.error();
  EXPECT_EQ(root->buffers[0].byte_length, 0u);
  EXPECT_EQ(root->buffers[1].uri, "data:x");
  EXPECT_FALSE(root->buffers[2].uri.has_value());
  EXPECT_EQ(root->buffer_views[0].buffer, 1u);
  EXPECT_EQ(root->buffer_views[0].byte_offset, 2u);
  EXPECT_EQ(root->buffer_views[1].byte_offset, 0u);
  EXPECT_FALSE(root->buffer_views[0].byte_stride.has_value());
  EXPECT_EQ(root->buffer_views[1].byte_stride, 16u);
  EXPECT_FALSE(root->accessors[0].buffer_view.has_value());
  EXPECT_EQ(root->accessors[1].buffer_view, 1u);
  EXPECT_EQ(root->accessors[1].type, "SCALAR");
  EXPECT_EQ(root->meshes[0].primitives[0].attributes.at("POSITION"), 4u);
  EXPECT_FALSE(root->meshes[0].primitives[0].indices.has_value());
  EXPECT_FALSE(root->materials[0].pbr_metallic_roughness.has_value());
  const auto& factor = *root->materials[1].pbr_metallic_roughness->base_color_factor;
  EXPECT_EQ(factor[1], 0.5f);
  EXPECT_TRUE(std::isinf(factor[3]));
  EXPECT_FALSE(root->nodes[0].name.has_value());
  EXPECT_EQ(root->nodes[0].rotation, (std::array<float, 4>{0, 0, 0, 1}));
  EXPECT_EQ(root->nodes[0].children, (std::vector<GltfIndex>{2, 3}));
  EXPECT_FALSE(root->skins[0].inverse_bind_matrices.has_value());
  EXPECT_TRUE(root->skins[0].joints.empty());
  const auto& channels = root->animations[0].channels;
  EXPECT_EQ(channels[0].target.node, 3u);
  EXPECT_EQ(channels[0].target.path, "rotation");
  EXPECT_FALSE(channels[1].target.node.has_value());
  EXPECT_EQ(root->animations[0].samplers[1].output, 3u);
}

TEST(GltfJson, UnknownKeysAreCheckedButNestingIsBounded) {
  std::string deep = R"({"extras":)";
  for (int i = 0; i < 200; ++i) deep += '[';
  for (int i = 0; i < 200; ++i) deep += ']';
  deep += '}';
  const auto root = read_gltf_root(deep);
  ASSERT_FALSE(root.has_value());
  EXPECT_TRUE(root.error().starts_with("recursion limit exceeded at line 1 column ")) << root.error();
  EXPECT_TRUE(read_gltf_root(R"({"extras":[1,]})").error().starts_with("trailing comma"));
}

}  // namespace
}  // namespace orvane::mesh3d

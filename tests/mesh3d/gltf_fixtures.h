// Small glTF and GLB models built in memory for the tests: a triangle and a
// skinned two-bone strip with a rotation animation (also with interleaved
// vertex data), plus the pieces to build others (binary buffers, base64, GLB
// containers).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::mesh3d::testing {

using ByteList = std::vector<std::uint8_t>;

// Little-endian binary data; each add returns the byte offset it wrote at.
struct BinWriter {
  ByteList bytes;

  std::size_t f32(std::initializer_list<float> values) {
    const std::size_t at = bytes.size();
    for (float v : values) {
      std::uint32_t u = 0;
      std::memcpy(&u, &v, 4);
      u32_raw(u);
    }
    return at;
  }
  std::size_t u16(std::initializer_list<std::uint16_t> values) {
    const std::size_t at = bytes.size();
    for (std::uint16_t v : values) {
      bytes.push_back(static_cast<std::uint8_t>(v));
      bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return at;
  }
  std::size_t u32(std::initializer_list<std::uint32_t> values) {
    const std::size_t at = bytes.size();
    for (std::uint32_t v : values) u32_raw(v);
    return at;
  }
  std::size_t u8(std::initializer_list<std::uint8_t> values) {
    const std::size_t at = bytes.size();
    bytes.insert(bytes.end(), values);
    return at;
  }

 private:
  void u32_raw(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
};

inline std::string base64(std::span<const std::uint8_t> data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t n = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(n >> s) & 63];
  }
  if (data.size() - i == 1) {
    const std::uint32_t n = data[i] << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (data.size() - i == 2) {
    const std::uint32_t n = data[i] << 16 | data[i + 1] << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

inline std::string base64(std::string_view text) {
  return base64(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

inline std::string buffer_uri(std::span<const std::uint8_t> data) {
  return "data:application/octet-stream;base64," + base64(data);
}

// A GLB container: header, then the chunks given (type, data) without padding.
struct Chunk {
  std::uint32_t type;
  ByteList data;
};
inline constexpr std::uint32_t kJsonChunk = 0x4E4F534A;
inline constexpr std::uint32_t kBinChunk = 0x004E4942;

inline ByteList glb_with_chunks(const std::vector<Chunk>& chunks, std::uint32_t version = 2) {
  BinWriter out;
  out.u32({0x46546C67, version, 0});
  for (const Chunk& chunk : chunks) {
    out.u32({static_cast<std::uint32_t>(chunk.data.size()), chunk.type});
    out.bytes.insert(out.bytes.end(), chunk.data.begin(), chunk.data.end());
  }
  const auto total = static_cast<std::uint32_t>(out.bytes.size());
  std::memcpy(out.bytes.data() + 8, &total, 4);
  return out.bytes;
}

inline ByteList text_bytes(std::string_view text) { return ByteList(text.begin(), text.end()); }

inline ByteList glb(std::string_view json, std::optional<ByteList> bin = std::nullopt) {
  std::vector<Chunk> chunks{{kJsonChunk, text_bytes(json)}};
  if (bin) chunks.push_back({kBinChunk, *bin});
  return glb_with_chunks(chunks);
}

inline std::string as_text(std::span<const std::uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A triangle (0,0,0), (2,0,0), (0,1,0) with u16 indices, named "Tri", in
// material colour (1.2, 0.5, -1, 1). `buffer` is the buffer's JSON (uri or not).
inline std::string triangle_json(std::string_view buffer_json) {
  return std::string(R"({"asset":{"version":"2.0"},"buffers":[)") + std::string(buffer_json) + R"(],
    "bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":6}],
    "accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},
                 {"bufferView":1,"componentType":5123,"count":3,"type":"SCALAR"}],
    "materials":[{"pbrMetallicRoughness":{"baseColorFactor":[1.2,0.5,-1,1]}}],
    "meshes":[{"name":"Tri","primitives":[{"attributes":{"POSITION":0},"indices":1,"material":0}]}]})";
}

inline ByteList triangle_bin() {
  BinWriter bin;
  bin.f32({0, 0, 0, 2, 0, 0, 0, 1, 0});
  bin.u16({0, 1, 2});
  return bin.bytes;
}

inline std::string triangle_gltf() {
  return triangle_json(R"({"byteLength":42,"uri":")" + buffer_uri(triangle_bin()) + R"("})");
}

inline ByteList triangle_glb() { return glb(triangle_json(R"({"byteLength":42})"), triangle_bin()); }

// A strip one unit wide and two high: rows at y = 0, 1, 2 (two vertices each,
// x = 0 and 1), four triangles facing the viewer. Node 0 is the root bone at
// the origin, node 1 its child bone at (0, 1, 0); the skin binds rows 0 and 1
// to bone 0 and row 2 to bone 1. The animation "Bend" turns bone 1 about z from
// 0 to 90 degrees over one second.
inline ByteList strip_bin() {
  BinWriter bin;
  bin.f32({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 2, 0, 1, 2, 0});  // 0: positions, 72 bytes
  bin.u16({0, 1, 2, 1, 3, 2, 2, 3, 4, 3, 5, 4});                    // 72: indices, 24 bytes
  bin.u8({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});  // 96: joints, 24
  bin.f32({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});  // 120: weights, 96
  bin.f32({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,                          // 216: inverse binds, 128
           1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1});
  bin.f32({0, 1});                                                                  // 344: key times, 8
  bin.f32({0, 0, 0, 1, 0, 0, 0.70710677f, 0.70710677f});                            // 352: rotations, 32
  return bin.bytes;                                                                 // 384 bytes
}

// The strip's document over the given views and accessors: accessor 0 is
// POSITION, 1 the indices, 2 JOINTS_0, 3 WEIGHTS_0, 4 the inverse binds, 5 the
// key times and 6 the rotations.
inline std::string strip_document(std::string_view buffer_json, std::string_view views, std::string_view accessors) {
  return std::string(R"({"buffers":[)") + std::string(buffer_json) + R"(],
    "bufferViews":)" + std::string(views) + R"(,
    "accessors":)" + std::string(accessors) + R"(,
    "meshes":[{"name":"Strip","primitives":[{"attributes":{"POSITION":0,"JOINTS_0":2,"WEIGHTS_0":3},"indices":1}]}],
    "nodes":[{"name":"Root","children":[1]},{"name":"Tip","translation":[0,1,0]},{"mesh":0,"skin":0}],
    "skins":[{"joints":[0,1],"inverseBindMatrices":4}],
    "animations":[{"name":"Bend","channels":[{"sampler":0,"target":{"node":1,"path":"rotation"}}],
                   "samplers":[{"input":5,"output":6,"interpolation":"LINEAR"}]}]})";
}

inline std::string strip_json(std::string_view buffer_json) {
  return strip_document(buffer_json, R"([
      {"buffer":0,"byteOffset":0,"byteLength":72},{"buffer":0,"byteOffset":72,"byteLength":24},
      {"buffer":0,"byteOffset":96,"byteLength":24},{"buffer":0,"byteOffset":120,"byteLength":96},
      {"buffer":0,"byteOffset":216,"byteLength":128},{"buffer":0,"byteOffset":344,"byteLength":8},
      {"buffer":0,"byteOffset":352,"byteLength":32}])", R"([
      {"bufferView":0,"componentType":5126,"count":6,"type":"VEC3"},
      {"bufferView":1,"componentType":5123,"count":12,"type":"SCALAR"},
      {"bufferView":2,"componentType":5121,"count":6,"type":"VEC4"},
      {"bufferView":3,"componentType":5126,"count":6,"type":"VEC4"},
      {"bufferView":4,"componentType":5126,"count":2,"type":"MAT4"},
      {"bufferView":5,"componentType":5126,"count":2,"type":"SCALAR"},
      {"bufferView":6,"componentType":5126,"count":2,"type":"VEC4"}])");
}

// The same strip with its vertex attributes interleaved, as many exporters
// write them: one view with a 32-byte stride holding each vertex's position
// (12 bytes), joints (4) and weights (16) in turn, 192 bytes in all. The
// indices, inverse binds, key times and rotations follow at the packed strip's
// offsets, in views that declare strides these accessors must not apply.
inline ByteList interleaved_strip_bin() {
  const ByteList packed = strip_bin();
  ByteList out;
  const auto copy = [&](std::size_t at, std::size_t size) {
    out.insert(out.end(), packed.begin() + static_cast<std::ptrdiff_t>(at),
               packed.begin() + static_cast<std::ptrdiff_t>(at + size));
  };
  for (std::size_t v = 0; v < 6; ++v) {
    copy(12 * v, 12);
    copy(96 + 4 * v, 4);
    copy(120 + 16 * v, 16);
  }
  copy(72, 24);    // 192: indices
  copy(216, 168);  // 216: inverse binds, key times, rotations as before
  return out;
}

inline std::string interleaved_strip_json(std::string_view buffer_json) {
  return strip_document(buffer_json, R"([
      {"buffer":0,"byteOffset":0,"byteLength":192,"byteStride":32},
      {"buffer":0,"byteOffset":192,"byteLength":24,"byteStride":8},
      {"buffer":0,"byteOffset":216,"byteLength":128,"byteStride":4},
      {"buffer":0,"byteOffset":344,"byteLength":8,"byteStride":16},
      {"buffer":0,"byteOffset":352,"byteLength":32,"byteStride":4}])", R"([
      {"bufferView":0,"componentType":5126,"count":6,"type":"VEC3"},
      {"bufferView":1,"componentType":5123,"count":12,"type":"SCALAR"},
      {"bufferView":0,"byteOffset":12,"componentType":5121,"count":6,"type":"VEC4"},
      {"bufferView":0,"byteOffset":16,"componentType":5126,"count":6,"type":"VEC4"},
      {"bufferView":2,"componentType":5126,"count":2,"type":"MAT4"},
      {"bufferView":3,"componentType":5126,"count":2,"type":"SCALAR"},
      {"bufferView":4,"componentType":5126,"count":2,"type":"VEC4"}])");
}

inline std::string interleaved_strip_gltf() {
  return interleaved_strip_json(R"({"byteLength":384,"uri":")" + buffer_uri(interleaved_strip_bin()) + R"("})");
}

inline ByteList interleaved_strip_glb() {
  return glb(interleaved_strip_json(R"({"byteLength":384})"), interleaved_strip_bin());
}

inline std::string strip_gltf() {
  return strip_json(R"({"byteLength":384,"uri":")" + buffer_uri(strip_bin()) + R"("})");
}

inline ByteList strip_glb() { return glb(strip_json(R"({"byteLength":384})"), strip_bin()); }

}  // namespace orvane::mesh3d::testing

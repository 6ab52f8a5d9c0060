// How long the engine spends on one worker answer of a 1920x1080 frame before
// the frame reaches the video writer: reading the line (strict JSON), decoding
// the raw RGBA base64 payload and premultiplying. The worker's own time and the
// pipe are not included.
//
//   build/bench/browser/orvane_bench_browser [repetitions]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "browser/payload.h"
#include "browser/protocol.h"
#include "media/image_decoding.h"

namespace {

std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 10;
  constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
  std::string rgba(std::size_t{kWidth} * kHeight * 4, '\0');
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<char>(i % 4 == 3 ? 255 : i * 7);
  const std::string line = R"({"type":"frame","frame":12,"width":1920,"height":1080,"rgba_base64":")" +
                           base64(rgba) + "\"}";

  double parse_ms = 0, decode_ms = 0;
  for (int r = 0; r < repetitions; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    auto message = orvane::browser::parse_worker_message(line);
    const auto t1 = std::chrono::steady_clock::now();
    if (!message) return std::fprintf(stderr, "%s\n", message.error().c_str()), 1;
    auto payload = orvane::browser::decode_frame_payload(
        std::get<orvane::browser::WebFrameResponse>(*message), 30.0, 1 << 20);
    if (!payload) return std::fprintf(stderr, "%s\n", payload.error().c_str()), 1;
    orvane::media::premultiply_rgba(payload->image.bytes());
    const auto t2 = std::chrono::steady_clock::now();
    parse_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    decode_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  std::printf("1920x1080 rgba_base64 answer (%zu bytes): parse %.1f ms, decode %.1f ms per frame\n",
              line.size(), parse_ms / repetitions, decode_ms / repetitions);
  return 0;
}

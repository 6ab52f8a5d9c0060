// How long the engine spends on one worker answer of a 1920x1080 frame before
// the frame reaches the video writer: reading the line (strict JSON), decoding
// the raw RGBA base64 payload and premultiplying. The worker's own time and the
// pipe are not included.
//
// Then the cost of a frame-cache hit with props of about 1 MB: a hit involves
// no worker, so what it costs is the frame key (the request's settings part of
// it is made once per render, not per frame). Uses the tests' Python worker.
//
//   build/bench/browser/orvane_bench_browser [repetitions]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "browser/payload.h"
#include "browser/protocol.h"
#include "browser/web_backend.h"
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

// Props of about `bytes` bytes of JSON text: an array of small objects.
nlohmann::json large_props(std::size_t bytes) {
  nlohmann::json items = nlohmann::json::array();
  for (std::size_t i = 0; i * 40 < bytes; ++i)
    items.push_back({{"label", "item " + std::to_string(i)}, {"value", i * 0.5}});
  return {{"items", std::move(items)}};
}

int cache_hits(int repetitions) {
  auto backend = orvane::browser::WebBackend::create(
      "/usr/bin/python3", ORVANE_SOURCE_DIR "/tests/browser/workers/test_worker.py",
      "bench://worker?payload=rgba", 1, [](std::string_view) { return std::optional<std::string>(); });
  if (!backend) return std::fprintf(stderr, "%s\n", orvane::model::message(backend.error()).c_str()), 1;
  (*backend)->set_props(large_props(1 << 20));
  if (!(*backend)->request_frame(30.0, 64, 36, 0)) return std::fprintf(stderr, "first frame failed\n"), 1;
  const int hits = repetitions * 100;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < hits; ++i) {
    if (!(*backend)->request_frame(30.0, 64, 36, 0)) return std::fprintf(stderr, "hit failed\n"), 1;
  }
  const auto t1 = std::chrono::steady_clock::now();
  std::printf("cache hit with 1 MB props: %.2f us per frame (%llu hits)\n",
              std::chrono::duration<double, std::micro>(t1 - t0).count() / hits,
              static_cast<unsigned long long>((*backend)->stats().cache_hits));
  return 0;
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
  return cache_hits(repetitions);
}

// Turns the image payload of a worker's frame answer into RGBA pixels.
//
// The first payload present counts, in this order: png_base64, jpeg_base64,
// video_frame, rgba_base64, file_path; later ones are neither decoded nor
// read nor deleted. Every failure is a reason text for the frame's error.
//
// Files named by an answer are read and then deleted only when they are
// regular files (not symbolic links) inside the system temporary directory
// ($TMPDIR, else /tmp); any other path is refused without touching it, so a
// worker cannot make the engine read or delete files elsewhere.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/base64.h"
#include "browser/protocol.h"
#include "model/rgba_image.h"

namespace orvane::browser {

// Where a frame that came from a video source stands in that source.
struct VideoTime {
  std::int64_t timestamp_us = 0;  // as the worker sent it
  double source_position = 0.0;   // in frames of the request's frame rate

  friend bool operator==(const VideoTime&, const VideoTime&) = default;
};

struct DecodedPayload {
  model::RgbaImage image;  // straight alpha, as the worker gave it
  std::optional<VideoTime> video_time;
};

// Decodes the answer's payload. `fps` is the request's frame rate (a video
// frame gets a video time only when it is finite and above 0); `file_limit`
// bounds the size of an image file named by file_path. An answer whose width
// or height is 0 is refused: it holds no frame.
[[nodiscard]] std::expected<DecodedPayload, std::string> decode_frame_payload(
    const WebFrameResponse& response, double fps, std::uint64_t file_limit);

// The reason texts of a base64 failure: "Invalid symbol {byte}, offset {n}.",
// "Invalid input length: {n}", "Invalid last symbol {byte}, offset {n}.",
// "Invalid padding".
[[nodiscard]] std::string base64_reason(const base::Base64Error& error);

// Reads the file named by a worker whole and deletes it, or gives the reason
// it cannot: the system's error text, "not a regular file inside the system
// temporary directory", or "file of {n} bytes is larger than the {limit}
// bytes allowed". Nothing is deleted on failure.
[[nodiscard]] std::expected<std::string, std::string> take_worker_file(const std::string& path,
                                                                       std::uint64_t limit);

}  // namespace orvane::browser

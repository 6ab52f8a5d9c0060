#include "browser/payload.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <span>

#include "base/os_error.h"
#include "base/temporary_file.h"
#include "base/unique_fd.h"
#include "media/image_decoding.h"

namespace orvane::browser {

std::string base64_reason(const base::Base64Error& error) {
  const std::string offset = std::to_string(error.offset);
  switch (error.kind) {
    case base::Base64Error::Kind::InvalidByte:
      return "Invalid symbol " + std::to_string(error.byte) + ", offset " + offset + ".";
    case base::Base64Error::Kind::InvalidLength:
      return "Invalid input length: " + offset;
    case base::Base64Error::Kind::InvalidPadding:
      return "Invalid padding";
    case base::Base64Error::Kind::NonCanonicalTail:
      return "Invalid last symbol " + std::to_string(error.byte) + ", offset " + offset + ".";
  }
  std::unreachable();
}

// ============================================================================
// Files named by a worker
// ============================================================================

namespace {

constexpr std::string_view kOutsideTemp = "not a regular file inside the system temporary directory";

std::optional<std::string> canonical(const std::string& path) {
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return std::nullopt;
  return std::string(resolved);
}

bool is_inside(const std::string& directory, const std::string& root) {
  if (root == "/") return true;
  return directory == root || (directory.starts_with(root) && directory[root.size()] == '/');
}

}  // namespace

std::expected<std::string, std::string> take_worker_file(const std::string& path,
                                                         std::uint64_t limit) {
  // The directory is resolved (symbolic links and all) and must lie inside
  // the temporary directory; the file itself is opened without following a
  // link and must be a regular file. Deleting goes through the same
  // directory descriptor, so it removes the file that was read.
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (name.empty() || name == "." || name == ".." || path.find('\0') != std::string::npos)
    return std::unexpected(std::string(kOutsideTemp));
  const std::optional<std::string> resolved = canonical(directory);
  if (!resolved) return std::unexpected(base::os_error_text(errno));
  const std::optional<std::string> temp_root = canonical(base::system_temp_dir());
  if (!temp_root || !is_inside(*resolved, *temp_root)) return std::unexpected(std::string(kOutsideTemp));

  base::UniqueFd dir(::open(resolved->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(base::os_error_text(errno));
  base::UniqueFd file(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) {
    if (errno == ELOOP) return std::unexpected(std::string(kOutsideTemp));
    return std::unexpected(base::os_error_text(errno));
  }
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return std::unexpected(base::os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kOutsideTemp));
  if (static_cast<std::uint64_t>(st.st_size) > limit)
    return std::unexpected("file of " + std::to_string(st.st_size) + " bytes is larger than the " +
                           std::to_string(limit) + " bytes allowed");

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(base::os_error_text(errno));
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > limit)
      return std::unexpected("file is larger than the " + std::to_string(limit) + " bytes allowed");
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  (void)::unlinkat(dir.get(), name.c_str(), 0);  // a file left behind is no reason to fail
  return bytes;
}

// ============================================================================
// Payloads
// ============================================================================

namespace {

using Result = std::expected<DecodedPayload, std::string>;

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string size_text(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// The decoded image must have the answer's size.
Result checked_image(std::expected<model::RgbaImage, std::string> decoded,
                     const WebFrameResponse& response) {
  if (!decoded) return std::unexpected(decoded.error());
  if (decoded->width() != response.width || decoded->height() != response.height)
    return std::unexpected("image payload dimensions " + size_text(decoded->width(), decoded->height()) +
                           " do not match response " + size_text(response.width, response.height));
  return DecodedPayload{std::move(*decoded), std::nullopt};
}

Result encoded_image(const std::string& base64, media::RasterFormat format,
                     const WebFrameResponse& response) {
  auto bytes = base::decode_base64(base64);
  if (!bytes) return std::unexpected(base64_reason(bytes.error()));
  return checked_image(media::decode_raster(*bytes, format), response);
}

Result raw_rgba(const std::string& base64, const WebFrameResponse& response) {
  constexpr std::string_view kMismatch = "RGBA payload length does not match dimensions";
  const std::optional<std::size_t> expected = model::rgba_byte_count(response.width, response.height);
  if (!expected) return std::unexpected(std::string(kMismatch));
  auto bytes = base::decode_base64(base64);
  if (!bytes) return std::unexpected(base64_reason(bytes.error()));
  if (bytes->size() != *expected) return std::unexpected(std::string(kMismatch));
  auto image = model::RgbaImage::from_bytes(response.width, response.height, std::move(*bytes));
  if (!image) return std::unexpected(model::message(image.error()));
  return DecodedPayload{std::move(*image), std::nullopt};
}

Result video_frame(const WebVideoFrame& video, const WebFrameResponse& response, double fps) {
  const std::optional<std::size_t> expected = model::rgba_byte_count(video.width, video.height);
  if (!expected) return std::unexpected(std::string("video frame dimensions overflow RGBA size"));
  std::vector<std::uint8_t> bytes;
  if (video.file_path) {
    auto read = take_worker_file(*video.file_path, *expected);
    if (!read)
      return std::unexpected("unable to read browser RGBA frame file " + *video.file_path + ": " +
                             read.error());
    bytes.assign(read->begin(), read->end());
  } else {
    auto decoded = base::decode_base64(video.rgba_base64);
    if (!decoded) return std::unexpected(base64_reason(decoded.error()));
    bytes = std::move(*decoded);
  }
  if (video.width != response.width || video.height != response.height || bytes.size() != *expected)
    return std::unexpected("video frame payload " + size_text(video.width, video.height) + " (" +
                           std::to_string(bytes.size()) + " bytes) does not match response " +
                           size_text(response.width, response.height) + " (" +
                           std::to_string(*expected) + " bytes expected)");
  auto image = model::RgbaImage::from_bytes(video.width, video.height, std::move(bytes));
  if (!image) return std::unexpected(model::message(image.error()));
  DecodedPayload payload{std::move(*image), std::nullopt};
  if (std::isfinite(fps) && fps > 0.0)
    payload.video_time = VideoTime{video.timestamp_us,
                                   static_cast<double>(video.timestamp_us) / 1000000.0 * fps};
  return payload;
}

Result image_file(const std::string& path, const WebFrameResponse& response, std::uint64_t limit) {
  auto read = take_worker_file(path, limit);
  if (!read) return std::unexpected("unable to read browser frame file " + path + ": " + read.error());
  return checked_image(media::decode_raster_by_content(as_bytes(*read)), response);
}

}  // namespace

std::expected<DecodedPayload, std::string> decode_frame_payload(const WebFrameResponse& response,
                                                                double fps,
                                                                std::uint64_t file_limit) {
  if (response.width == 0 || response.height == 0)
    return std::unexpected("frame response of " + size_text(response.width, response.height) +
                           " pixels holds no frame");
  if (response.png_base64) return encoded_image(*response.png_base64, media::RasterFormat::Png, response);
  if (response.jpeg_base64)
    return encoded_image(*response.jpeg_base64, media::RasterFormat::Jpeg, response);
  if (response.video_frame) return video_frame(*response.video_frame, response, fps);
  if (response.rgba_base64) return raw_rgba(*response.rgba_base64, response);
  if (response.file_path) return image_file(*response.file_path, response, file_limit);
  return std::unexpected(std::string("frame response has no image payload"));
}

}  // namespace orvane::browser

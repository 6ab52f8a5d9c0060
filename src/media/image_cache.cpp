#include "media/image_cache.h"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

#include "base/base64.h"
#include "base/os_error.h"
#include "base/percent_decoding.h"
#include "media/file_bytes.h"
#include "media/image_decoding.h"
#include "media/utf8_text.h"
#include "model/white_space.h"

namespace orvane::media {
namespace {

using model::RenderError;
using Loaded = std::expected<SharedImage, RenderError>;

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string limit_message() {
  return "data URI exceeds the " + std::to_string(kDataUriDecodedLimit) + " byte limit";
}

SharedImage share(model::RgbaImage image) {
  return std::make_shared<const model::RgbaImage>(std::move(image));
}

// "svg" after the last "." of the last component, in any case; a name that
// begins with that "." has no extension.
bool has_svg_extension(std::string_view path) {
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  return extension.size() == 3 && std::equal(extension.begin(), extension.end(), "svg",
                                              [](char a, char b) { return (a | 0x20) == b; });
}

enum class DataType { Png, Jpeg, Webp, Svg };

// The data-URI steps; `uri` is the trimmed text, which is also the error path.
std::expected<model::RgbaImage, RenderError> decode_data_uri(std::string_view uri) {
  const auto fail = [&](std::string reason) {
    return std::unexpected(RenderError::image_asset(std::string(uri), std::move(reason)));
  };
  const std::string_view rest = uri.substr(5);
  const std::size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return fail("data URI is missing its payload");
  const std::string_view header = rest.substr(0, comma);
  const std::string_view payload = rest.substr(comma + 1);

  bool base64 = false;
  std::string_view media_type;
  for (std::size_t at = 0, index = 0; at <= header.size(); ++index) {
    std::size_t end = header.find(';', at);
    if (end == std::string_view::npos) end = header.size();
    const std::string_view part = header.substr(at, end - at);
    if (index == 0) media_type = part;
    if (part == "base64") base64 = true;
    at = end + 1;
  }
  DataType type;
  if (media_type == "image/png") {
    type = DataType::Png;
  } else if (media_type == "image/jpeg") {
    type = DataType::Jpeg;
  } else if (media_type == "image/webp") {
    type = DataType::Webp;
  } else if (media_type == "image/svg+xml") {
    type = DataType::Svg;
  } else {
    return fail("only PNG, JPEG, WebP, and SVG data URIs are supported");
  }

  std::vector<std::uint8_t> decoded_bytes;
  std::string text;
  std::span<const std::uint8_t> data;
  if (base64) {
    // Checked before decoding, so an oversized payload costs nothing.
    if (payload.size() > kDataUriEncodedLimit) return fail(limit_message());
    auto decoded = base::decode_base64(payload);
    if (!decoded) return fail("invalid base64 image data: " + base::base64_error_message(decoded.error()));
    if (decoded->size() > kDataUriDecodedLimit) return fail(limit_message());
    decoded_bytes = std::move(*decoded);
    data = decoded_bytes;
  } else {
    if (type != DataType::Svg) return fail("PNG, JPEG, and WebP data URIs must be base64-encoded");
    if (payload.size() > kDataUriEncodedLimit) return fail(limit_message());
    text = base::percent_decode(payload);
    if (const auto invalid = describe_invalid_utf8(text)) {
      return fail("invalid percent-encoded SVG data: " + *invalid);
    }
    if (text.size() > kDataUriDecodedLimit) return fail(limit_message());
    data = as_bytes(text);
  }

  std::expected<model::RgbaImage, std::string> image = [&] {
    switch (type) {
      case DataType::Png: return decode_raster(data, RasterFormat::Png);
      case DataType::Jpeg: return decode_raster(data, RasterFormat::Jpeg);
      case DataType::Webp: return decode_raster(data, RasterFormat::Webp);
      case DataType::Svg: return render_svg(data);
    }
    std::unreachable();
  }();
  if (!image) return fail(std::move(image.error()));
  return std::move(*image);
}

}  // namespace

ImageCache::ImageCache(std::size_t budget_bytes)
    : budget_(std::max<std::size_t>(budget_bytes, 1)), entries_(budget_) {}

SharedImage ImageCache::get(const std::string& key) {
  std::lock_guard lock(mutex_);
  SharedImage* image = entries_.find(key);
  return image ? *image : nullptr;
}

SharedImage ImageCache::insert(const std::string& key, SharedImage image) {
  std::lock_guard lock(mutex_);
  if (SharedImage* held = entries_.find(key)) return *held;
  // Admitted first, then evicted from the least recently used end: an image
  // larger than the whole budget is returned and leaves at once.
  entries_.put(key, image, image->bytes().size());
  entries_.evict_above(budget_);
  return image;
}

std::size_t ImageCache::bytes_total() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(entries_.bytes_total());
}

Loaded load_image(ImageCache& cache, std::string_view source, const AssetRoots& roots) {
  const std::string_view trimmed = model::trim_white_space(source);
  if (trimmed.size() >= 5 && trimmed.starts_with("data:")) {
    const std::string key(trimmed);
    if (SharedImage hit = cache.get(key)) return hit;
    auto image = decode_data_uri(trimmed);
    if (!image) return std::unexpected(std::move(image.error()));
    return cache.insert(key, share(std::move(*image)));
  }

  auto canonical = resolve_asset_path(roots, trimmed);
  if (!canonical) return std::unexpected(as_image_asset_error(std::move(canonical.error())));
  // Keyed by the path's bytes: two names that differ only in bytes that are not
  // UTF-8 would read alike as text, yet they are different files.
  const std::string& key = *canonical;
  if (SharedImage hit = cache.get(key)) return hit;

  const std::string path_text = lossy_text(key);
  auto bytes = read_media_file(key);
  if (!bytes) return std::unexpected(RenderError::image_asset(path_text, std::move(bytes.error())));
  auto image = has_svg_extension(key) ? render_svg(as_bytes(*bytes)) : decode_raster_by_content(as_bytes(*bytes));
  if (!image) return std::unexpected(RenderError::image_asset(path_text, std::move(image.error())));
  return cache.insert(key, share(std::move(*image)));
}

}  // namespace orvane::media

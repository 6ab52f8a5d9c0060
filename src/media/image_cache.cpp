#include "media/image_cache.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "base/ascii_text.h"
#include "base/base64.h"
#include "base/percent_decoding.h"
#include "base/source_text.h"
#include "base/utf8_text.h"
#include "media/file_bytes.h"
#include "media/image_decoding.h"
#include "model/white_space.h"
#include "scene/media_nodes.h"
#include "scene/raster_image.h"

namespace orvane::media {
namespace {

using model::RenderError;
using Loaded = std::expected<scene::LoadedImage, RenderError>;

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
                                              [](char a, char b) { return base::ascii_lower(a) == b; });
}

enum class DataType { Png, Jpeg, Webp, Svg };

// A data URI's payload, decoded, and the kind of image it holds.
struct DataPayload {
  DataType type;
  std::vector<std::uint8_t> decoded;  // base64
  std::string text;                   // percent-encoded
};

std::span<const std::uint8_t> view_of(const DataPayload& payload) {
  return payload.text.empty() ? std::span<const std::uint8_t>(payload.decoded) : as_bytes(payload.text);
}
std::span<const std::uint8_t> view_of(const std::string& bytes) { return as_bytes(bytes); }

// The data-URI steps up to the decoding; `uri` is the trimmed text, which errors
// name as base::source_in_message gives it.
std::expected<DataPayload, RenderError> decode_data_uri(std::string_view uri) {
  const auto fail = [&](std::string reason) {
    return std::unexpected(RenderError::image_asset(base::source_in_message(uri), std::move(reason)));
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

  if (base64) {
    // Checked before decoding, so an oversized payload costs nothing.
    if (payload.size() > kDataUriEncodedLimit) return fail(limit_message());
    auto decoded = base::decode_base64(payload);
    if (!decoded) return fail("invalid base64 image data: " + base::base64_error_message(decoded.error()));
    if (decoded->size() > kDataUriDecodedLimit) return fail(limit_message());
    return DataPayload{type, std::move(*decoded), {}};
  }
  if (type != DataType::Svg) return fail("PNG, JPEG, and WebP data URIs must be base64-encoded");
  if (payload.size() > kDataUriEncodedLimit) return fail(limit_message());
  std::string text = base::percent_decode(payload);
  if (const auto invalid = base::describe_invalid_utf8(text)) {
    return fail("invalid percent-encoded SVG data: " + *invalid);
  }
  if (text.size() > kDataUriDecodedLimit) return fail(limit_message());
  return DataPayload{type, {}, std::move(text)};
}

std::string over_budget_message(std::uint64_t width, std::uint64_t height, std::size_t budget) {
  return "decoded image of " + std::to_string(width) + "x" + std::to_string(height) +
         " pixels needs " + std::to_string(width * height * 4) +
         " bytes, more than the image cache budget of " + std::to_string(budget) +
         " bytes (ORVANE_IMAGE_CACHE_BYTES sets it)";
}

using Decoded = std::expected<model::RgbaImage, std::string>;

// A decoded raster, kept under `key` (its source alone) when the budget can hold it.
Loaded keep_raster(ImageCache& cache, const ImageKey& key, std::string_view path_text,
                   Decoded decoded) {
  if (!decoded) return std::unexpected(RenderError::image_asset(base::source_in_message(path_text), std::move(decoded.error())));
  if (decoded->bytes().size() > cache.budget_bytes()) {
    return std::unexpected(RenderError::image_asset(
        base::source_in_message(path_text),
        over_budget_message(decoded->width(), decoded->height(), cache.budget_bytes())));
  }
  return scene::LoadedImage{cache.insert(key, share(std::move(*decoded))), std::nullopt};
}

// Whether `request` shows nothing of its box: it has a box, and no part of it falls
// on the pixmap.
bool shows_nothing(const scene::ImageRequest& request) {
  return request.full_box.width > 0 && request.full_box.height > 0 &&
         (request.visible.width == 0 || request.visible.height == 0);
}

// The pixels around a window of a rendering of `full` pixels that the document's
// filters bring in: its reach at the rendering's larger scale, rounded up, at
// most the rendering's larger side (a window grown by that much holds all of it).
std::uint32_t filter_growth(const SvgDocumentInfo& document, scene::PixelSize full) {
  const double scale = std::max(double(full.width) / double(document.size.width),
                                double(full.height) / double(document.size.height));
  const double grow = std::ceil(document.reach.document_pixels * scale + document.reach.pixels);
  const double most = std::max(full.width, full.height);
  return static_cast<std::uint32_t>(std::clamp(grow, 0.0, most));
}

// What of an SVG document is rendered for `request` when what is rendered holds at
// most `max_pixels` pixels (beside the margin): the window the request needs (grown
// by what the document's filters reach), or the whole document at the size it is
// shown at. A document whose filters' reach is unbounded is rendered whole.
SvgTarget target_within(const SvgDocumentInfo& document, const scene::ImageRequest& request,
                        std::uint64_t max_pixels) {
  if (document.reach.bounded) {
    if (const auto window = scene::svg_window(document.size, request, max_pixels)) {
      return SvgTarget{window->full, window->window, filter_growth(document, window->full)};
    }
  }
  const scene::PixelSize size = scene::svg_render_size(document.size, request, max_pixels);
  return SvgTarget{size, {0, 0, size.width, size.height}};
}

// What of an SVG document is rendered for `request`: nothing for a box that shows
// nothing, else target_within() the pixel safety limit and the cache's budget, at
// the largest pixel count whose work (svg_target_work()) keeps within `work_limit`
// (a document whose work passes it at every size is refused when it is rendered).
SvgTarget svg_target(ImageCache& cache, const SvgDocumentInfo& document, const scene::ImageRequest& request,
                     std::uint64_t work_limit) {
  if (shows_nothing(request)) return SvgTarget{};
  const std::uint64_t max_pixels =
      std::min<std::uint64_t>(scene::kMaxRasterPixels, cache.budget_bytes() / 4);
  const auto fits = [&](const SvgTarget& target) { return svg_target_work(document, target) <= double(work_limit); };
  SvgTarget target = target_within(document, request, max_pixels);
  if (!document.work.known || fits(target)) return target;
  // The work grows with the pixels rendered: the largest count that fits, by halves.
  std::uint64_t fitting = 0, over = max_pixels;
  target = target_within(document, request, 1);
  while (over - fitting > 1) {
    const std::uint64_t middle = fitting + (over - fitting) / 2;
    SvgTarget tried = target_within(document, request, middle);
    if (fits(tried)) {
      fitting = middle;
      target = std::move(tried);
    } else {
      over = middle;
    }
  }
  return target;
}

// The image a rendering of `target` is drawn as.
scene::LoadedImage svg_image(SharedImage raster, const SvgDocumentInfo& document,
                             const SvgTarget& target) {
  const bool whole = target.window == scene::PixelRect{0, 0, target.full.width, target.full.height};
  return scene::LoadedImage{std::move(raster), document.size,
                            whole ? std::nullopt
                                  : std::optional(scene::RenderedWindow{target.full, target.window})};
}

ImageKey svg_key(ImageKey key, const SvgTarget& target) {
  key.width = target.full.width;
  key.height = target.full.height;
  key.window = target.window;
  return key;
}

// An SVG document rendered for `request`, from the cache when it was rendered at
// that size before; `bytes` gives the document when it must be rendered. `key`
// holds the source; its size is set here.
template <typename Bytes>
Loaded load_svg(ImageCache& cache, ImageKey key, std::string_view path_text,
                const scene::ImageRequest& request, const SvgLimits& limits, Bytes&& bytes) {
  // One rendering per key at a time: the key of a known document, else, while
  // the document's size is learnt by its first rendering, the source alone
  // (under the key of a decoded raster, which an SVG source never has).
  std::optional<ImageCache::Claim> claim;
  while (!claim) {
    const auto document = cache.document_info(key.source);
    const SvgTarget target = document ? svg_target(cache, *document, request, limits.work) : SvgTarget{};
    // A known document of which nothing shows costs nothing.
    if (document && target.window.width == 0) return scene::LoadedImage{nullptr, document->size};
    auto claimed = cache.claim(document ? svg_key(key, target) : ImageKey{key.source}, request.cancel);
    if (claimed.image && document) return svg_image(std::move(claimed.image), *document, target);
    if (claimed.failure) return std::unexpected(std::move(*claimed.failure));
    if (!claimed.claim) return std::unexpected(RenderError::cancelled());
    // A first rendering that ended while this one waited taught the document.
    if (!document && cache.document_info(key.source)) continue;
    claim.emplace(std::move(*claimed.claim));
  }
  // The document's bytes are read only when a program must be sent them; a
  // failure to read them is kept here and reported as it is.
  std::optional<RenderError> unreadable;
  std::optional<std::decay_t<decltype(*bytes())>> held;
  const SvgDocument document{key.source, [&]() -> std::optional<std::span<const std::uint8_t>> {
                               if (!held) {
                                 auto got = bytes();
                                 if (!got) {
                                   unreadable = std::move(got.error());
                                   return std::nullopt;
                                 }
                                 held = std::move(*got);
                               }
                               return view_of(*held);
                             }};
  auto rendered = render_svg(
      document,
      [&](const SvgDocumentInfo& info) { return svg_target(cache, info, request, limits.work); },
      limits, request.cancel, request.svg_helpers);
  if (!rendered) {
    RenderError error = [&] {
      switch (rendered.error().kind) {
        case SvgFailure::Kind::Cancelled: return RenderError::cancelled();
        // The reader that failed kept its error.
        case SvgFailure::Kind::Unreadable:
          if (unreadable) return std::move(*unreadable);
          break;
        case SvgFailure::Kind::Failed: break;
      }
      return RenderError::image_asset(base::source_in_message(path_text), std::move(rendered.error().reason));
    }();
    // A cancelled rendering is taken over by a waiter whose render goes on.
    if (error.kind != RenderError::Kind::Cancelled) claim->fail(error);
    return std::unexpected(std::move(error));
  }
  cache.remember_document_info(key.source, rendered->document);
  // A document of which nothing shows was only read.
  if (rendered->target.window.width == 0) return scene::LoadedImage{nullptr, rendered->document.size};
  SharedImage image = cache.insert(svg_key(std::move(key), rendered->target), share(std::move(rendered->image)));
  return svg_image(std::move(image), rendered->document, rendered->target);
}

}  // namespace

std::size_t ImageKeyHash::operator()(const ImageKey& key) const {
  const std::size_t size = (std::size_t{key.width} << 32) ^ key.height;
  const std::size_t corner = (std::size_t{key.window.x} << 32) ^ key.window.y;
  const std::size_t extent = (std::size_t{key.window.width} << 32) ^ key.window.height;
  std::size_t hash = base::TextDigestHash{}(key.source);
  for (const std::size_t part : {size, corner, extent}) {
    hash = (hash ^ std::hash<std::size_t>{}(part)) * 0x9E3779B97F4A7C15u;
  }
  return hash;
}

ImageCache::ImageCache(std::size_t budget_bytes)
    : budget_(std::max<std::size_t>(budget_bytes, 1)), entries_(budget_), documents_(budget_) {}

SharedImage ImageCache::get(const ImageKey& key) {
  std::lock_guard lock(mutex_);
  SharedImage* image = entries_.find(key);
  return image ? *image : nullptr;
}

SharedImage ImageCache::insert(const ImageKey& key, SharedImage image) {
  std::lock_guard lock(mutex_);
  if (SharedImage* held = entries_.find(key)) return *held;
  // Admitted first, then evicted from the least recently used end: an image
  // larger than the whole budget is returned and leaves at once.
  entries_.put(key, image, image->bytes().size());
  entries_.evict_above(budget_);
  return image;
}

std::optional<SvgDocumentInfo> ImageCache::document_info(const base::TextDigest& source) {
  std::lock_guard lock(mutex_);
  const SvgDocumentInfo* info = documents_.find(source);
  return info ? std::optional(*info) : std::nullopt;
}

void ImageCache::remember_document_info(const base::TextDigest& source, SvgDocumentInfo info) {
  std::lock_guard lock(mutex_);
  documents_.put(source, info, sizeof source + sizeof info);
  documents_.evict_above(budget_);
}

ImageCache::Claim::~Claim() {
  if (cache_) cache_->release(key_, std::nullopt);
}

void ImageCache::Claim::fail(const model::RenderError& error) {
  if (ImageCache* cache = std::exchange(cache_, nullptr)) cache->release(key_, error);
}

ImageCache::Claimed ImageCache::claim(const ImageKey& key, const std::atomic<bool>* cancel) {
  std::unique_lock lock(mutex_);
  // The claim this call waits for, whose outcome it reads once it is released.
  std::shared_ptr<const ClaimOutcome> waited;
  for (;;) {
    if (SharedImage* image = entries_.find(key)) return Claimed{*image, std::nullopt};
    if (waited && waited->failure) return Claimed{nullptr, std::nullopt, waited->failure};
    const auto [held, taken] = claimed_.try_emplace(key);
    if (taken) {
      held->second = std::make_shared<ClaimOutcome>();
      return Claimed{nullptr, Claim(this, key)};
    }
    waited = held->second;
    if (cancel && cancel->load(std::memory_order_relaxed)) return Claimed{};
    released_.wait_for(lock, std::chrono::milliseconds(50));
  }
}

void ImageCache::release(const ImageKey& key, std::optional<model::RenderError> failure) {
  {
    std::lock_guard lock(mutex_);
    if (const auto held = claimed_.find(key); held != claimed_.end()) {
      held->second->failure = std::move(failure);
      claimed_.erase(held);
    }
  }
  released_.notify_all();
}

std::size_t ImageCache::bytes_total() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(entries_.bytes_total());
}

Loaded load_image(ImageCache& cache, std::string_view source, const AssetRoots& roots,
                  const scene::ImageRequest& request, const SvgLimits& svg_limits) {
  const std::string_view trimmed = model::trim_white_space(source);
  if (trimmed.size() >= 5 && trimmed.starts_with("data:")) {
    ImageKey key{base::text_digest(trimmed)};
    // The media type is read from the text, so an SVG's entries are looked for
    // under their size before anything is decoded.
    const std::string_view header = trimmed.substr(5, trimmed.find(',') - 5);
    if (header == "image/svg+xml" || header.starts_with("image/svg+xml;")) {
      return load_svg(cache, std::move(key), trimmed, request, svg_limits,
                      [&] { return decode_data_uri(trimmed); });
    }
    if (SharedImage hit = cache.get(key)) return scene::LoadedImage{std::move(hit), std::nullopt};
    auto payload = decode_data_uri(trimmed);
    if (!payload) return std::unexpected(std::move(payload.error()));
    const auto format = [&] {
      switch (payload->type) {
        case DataType::Png: return RasterFormat::Png;
        case DataType::Jpeg: return RasterFormat::Jpeg;
        case DataType::Webp: return RasterFormat::Webp;
        case DataType::Svg: break;  // rendered above
      }
      std::unreachable();
    }();
    return keep_raster(cache, key, trimmed, decode_raster(view_of(*payload), format));
  }

  auto canonical = resolve_asset_path(roots, trimmed);
  if (!canonical) return std::unexpected(as_image_asset_error(std::move(canonical.error())));
  // Keyed by the path's bytes: two names that differ only in bytes that are not
  // UTF-8 would read alike as text, yet they are different files.
  const std::string& path = *canonical;
  const ImageKey key{base::text_digest(path)};
  const std::string path_text = base::lossy_text(path);
  const auto read = [&]() -> std::expected<std::string, RenderError> {
    auto bytes = read_media_file(path);
    if (!bytes) return std::unexpected(RenderError::image_asset(path_text, std::move(bytes.error())));
    return std::move(*bytes);
  };
  if (has_svg_extension(path)) return load_svg(cache, key, path_text, request, svg_limits, read);
  if (SharedImage hit = cache.get(key)) return scene::LoadedImage{std::move(hit), std::nullopt};
  auto bytes = read();
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return keep_raster(cache, key, path_text, decode_raster_by_content(as_bytes(*bytes)));
}

}  // namespace orvane::media

// Decoded still images (raster files, SVG files, data URIs) of one render,
// kept between frames and frame workers up to a budget of pixel bytes, least
// recently used evicted first. One per native renderer; every frame worker
// calls load_image() concurrently, and an SVG rendering wanted by several of
// them at once is made once, the others waiting for it and taking its image or
// its failure.
//
// A raster file is decoded once, at its own size. An SVG document is rendered
// at the size it is shown at, once per size and window (the part of it that
// shows): its entries are keyed by the source, that size and the window, and
// what the document is (its own size), learnt at its first rendering, is kept
// beside them so that a later request finds its entry without starting the
// renderer.
//
// Every key names its source by a digest (base/text_digest.h), never by the
// text: a data URI of 30 MiB drawn at a new size every frame would otherwise
// keep a copy of itself per entry, outside the budget, which counts pixels.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/byte_budget_lru.h"
#include "base/text_digest.h"
#include "media/asset_sandbox.h"
#include "media/frame_cache.h"
#include "media/svg_rendering.h"
#include "model/render_error.h"

namespace orvane::media {

inline constexpr std::size_t kDefaultImageCacheBytes = 268435456;  // 256 MiB
// Data URIs: the encoded payload and the decoded bytes may not exceed these.
inline constexpr std::size_t kDataUriEncodedLimit = 44739246;
inline constexpr std::size_t kDataUriDecodedLimit = 33554432;

// A cached image's key: the digest of the source (the trimmed data URI, or the
// canonical path's bytes) and, for an SVG rendering, the size of its full
// rendering and the window of it rendered (0 x 0 and an empty window for a
// decoded raster).
struct ImageKey {
  base::TextDigest source;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  scene::PixelRect window{};
  friend bool operator==(const ImageKey&, const ImageKey&) = default;
};

struct ImageKeyHash {
  std::size_t operator()(const ImageKey& key) const;
};

class ImageCache {
 public:
  // An empty cache with a budget of max(budget_bytes, 1).
  explicit ImageCache(std::size_t budget_bytes = kDefaultImageCacheBytes);
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // The image under `key`, now the most recently used, or nullptr.
  [[nodiscard]] SharedImage get(const ImageKey& key);
  // Stores `image` unless `key` is already present, then evicts from the least
  // recently used end while over budget. Returns the image the cache holds for
  // the key (the earlier one when present), also when it was just evicted.
  [[nodiscard]] SharedImage insert(const ImageKey& key, SharedImage image);

  // What the SVG document whose source has the digest `source` is (its own
  // size, whether it is rendered whole), when it is known.
  [[nodiscard]] std::optional<SvgDocumentInfo> document_info(const base::TextDigest& source);
  // Remembers it. These records are held to the same budget, each counted by
  // the size of its key and record.
  void remember_document_info(const base::TextDigest& source, SvgDocumentInfo info);

  // The right to produce the image of one key: while it is held, claim() of the
  // same key waits. Released when destroyed (after the image is inserted, or
  // when the production was cancelled: a waiter then takes the key over), or by
  // fail().
  class Claim {
   public:
    Claim(Claim&& other) noexcept
        : cache_(std::exchange(other.cache_, nullptr)), key_(std::move(other.key_)) {}
    Claim& operator=(Claim&&) = delete;
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim();

    // Releases the claim after a failed production: the callers waiting for it
    // take `error` as their own instead of producing the image again. (Every
    // waiter draws a frame of the render whose frame has just failed by it, so
    // trying again would only delay the render's failure, by a whole CPU-time
    // limit per waiter for an SVG document that exceeds it.)
    void fail(const model::RenderError& error);

   private:
    friend class ImageCache;
    Claim(ImageCache* cache, ImageKey key) : cache_(cache), key_(std::move(key)) {}
    ImageCache* cache_;
    ImageKey key_;
  };
  // What claim() found: the image already held, the claim to produce it, the
  // failure of the production it waited for, or none of them when `cancel` was
  // set while waiting.
  struct Claimed {
    SharedImage image;
    std::optional<Claim> claim;
    std::optional<model::RenderError> failure{};
  };
  // One production per key at a time: the image under `key` (now the most
  // recently used), else the claim to produce it. While another caller holds the
  // key's claim this waits for it to be released, looking at `cancel` (may be
  // null) every 50 ms, then looks again; a claim released by fail() gives its
  // error to the callers that waited for it (not to later ones: failures are
  // not kept).
  [[nodiscard]] Claimed claim(const ImageKey& key, const std::atomic<bool>* cancel);

  [[nodiscard]] std::size_t budget_bytes() const { return budget_; }
  [[nodiscard]] std::size_t bytes_total() const;

 private:
  // How a claim ended, for the callers that waited for it.
  struct ClaimOutcome {
    std::optional<model::RenderError> failure;
  };
  void release(const ImageKey& key, std::optional<model::RenderError> failure);

  const std::size_t budget_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  // The keys claimed now, each with the outcome its waiters will read.
  std::unordered_map<ImageKey, std::shared_ptr<ClaimOutcome>, ImageKeyHash> claimed_;
  base::ByteBudgetLru<ImageKey, SharedImage, ImageKeyHash> entries_;
  base::ByteBudgetLru<base::TextDigest, SvgDocumentInfo, base::TextDigestHash> documents_;
};

// The straight-alpha image named by `source`: a data URI (PNG, JPEG, WebP in
// base64; SVG in base64 or percent-encoded), decoded without the sandbox, or a
// file checked by the sandbox, rendered as SVG when its canonical name ends in
// ".svg" (any case) and otherwise decoded by content. An SVG document is
// rendered for `request` over the window scene::svg_window() gives (the result
// then says which; the window is drawn grown by what the document's filters
// reach, svg_filter_reach.h), or else whole at scene::svg_render_size() (also
// when that reach is unbounded), within the pixel
// safety limit and the cache's budget (so it is always kept), and at the largest
// scale whose counted work keeps within svg_limits.work (svg_filter_work.h: a
// rendering whose filters would pass it is drawn reduced), by an SVG renderer
// program under `svg_limits` (svg_rendering.h): one of the request's helpers
// (the render's SvgHelperPool) when it has them, else one started for this call;
// its result carries the document's size. A request whose box shows nothing
// (scene::LoadedImage) renders nothing: a document already known costs nothing
// at all, and one first seen is only read (so that one that cannot be read still
// fails), and the result has no raster.
//
// An image larger than the cache's budget is refused ("decoded image of
// {w}x{h} pixels needs {n} bytes, more than the image cache budget of {b}
// bytes (ORVANE_IMAGE_CACHE_BYTES sets it)"): it could not be kept, and would
// be decoded again at every draw. Failures are ImageAsset errors (the
// sandbox's SecurityViolation passes unchanged, and a cancelled SVG rendering
// is `Cancelled`) and are not cached.
[[nodiscard]] std::expected<scene::LoadedImage, model::RenderError> load_image(
    ImageCache& cache, std::string_view source, const AssetRoots& roots,
    const scene::ImageRequest& request = {}, const SvgLimits& svg_limits = {});

}  // namespace orvane::media

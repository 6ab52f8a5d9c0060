/*
 * Answers each media request by forwarding it with its arguments and handing back the result or
 * error as it came. Images and GIFs go through free functions that take the cache as their first
 * argument, while video, Lottie and audio requests call the cache object itself. Spectrum and path
 * requests use no cache held here.
 */
#include "media/media_caches.h"

#include <algorithm>
#include <limits>

#include "media/asset_sandbox.h"
#include "media/audio_spectrum.h"

namespace orvane::media {

MediaCaches::MediaCaches()
    : images_(std::make_unique<ImageCache>(kDefaultImageCacheBytes)), gifs_(std::make_shared<GifCache>()) {}

std::expected<scene::LoadedImage, model::RenderError> MediaCaches::load_image(
    std::string_view source, const scene::AssetRoots& roots, const scene::ImageRequest& request) {
  // The media:: qualifier is needed: inside the class the bare name finds this member, which hides
  // the free function of the same name.
  return media::load_image(*images_, source, roots, request);
}

std::expected<scene::SharedRaster, model::RenderError> MediaCaches::video_frame_at(
    std::string_view source, bool loop, const scene::AssetRoots& roots, double time_secs, double fps) {
  return video_.frame_at(source, loop, roots, time_secs, fps);
}

std::expected<std::shared_ptr<const scene::GifAnimation>, model::RenderError> MediaCaches::load_gif(
    std::string_view source, const scene::AssetRoots& roots) {
  return media::load_gif(*gifs_, source, roots);
}

std::expected<scene::SharedRaster, model::RenderError> MediaCaches::render_lottie_frame(
    std::string_view source, std::uint32_t width, std::uint32_t height, double time_secs,
    model::LoopMode loop_mode, const scene::AssetRoots& roots) {
  return lottie_.render_frame(source, width, height, time_secs, loop_mode, roots);
}

std::expected<std::shared_ptr<const scene::DecodedAudio>, model::RenderError> MediaCaches::load_audio(
    std::string_view source, const scene::AssetRoots& roots) {
  return audio_.load(source, roots);
}

std::vector<float> MediaCaches::audio_spectrum(const scene::DecodedAudio& audio, std::size_t band_count,
                                               double time_secs) const {
  return media::audio_spectrum(audio, band_count, time_secs);
}

std::expected<std::string, model::RenderError> MediaCaches::resolve_asset_path(const scene::AssetRoots& roots,
                                                                               std::string_view source) const {
  return media::resolve_asset_path(roots, source);
}

// Builds an empty cache and destroys the old one. The pointer is swapped without a lock, so no
// load_image() call may be running meanwhile.
void MediaCaches::reset_image_cache(std::uint64_t budget_bytes) {
  // Clamped rather than cast alone: where size_t has 32 bits, a budget of 8589934592 would wrap to
  // 0, but becomes 4294967295 here.
  const auto budget = static_cast<std::size_t>(
      std::min<std::uint64_t>(budget_bytes, std::numeric_limits<std::size_t>::max()));
  images_ = std::make_unique<ImageCache>(budget);
}

std::unique_ptr<scene::MediaServices> make_media_caches() { return std::make_unique<MediaCaches>(); }

}  // namespace orvane::media

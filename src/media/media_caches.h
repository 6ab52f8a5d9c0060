// The media services of one native render: the image, GIF, audio, Lottie and
// video caches behind the interface drawing asks through. The render driver
// makes one per render (make_media_caches) and hands it to the renderer; it is
// dropped with the renderer, which ends every decoder process.
#pragma once

#include <cstdint>
#include <memory>

#include "media/audio_decoding.h"
#include "media/gif_cache.h"
#include "media/image_cache.h"
#include "media/lottie_cache.h"
#include "media/video_cache.h"
#include "scene/media_services.h"

namespace orvane::media {

class MediaCaches final : public scene::MediaServices {
 public:
  // Empty caches; the image cache with a budget of 256 MiB.
  MediaCaches();

  std::expected<scene::LoadedImage, model::RenderError> load_image(
      std::string_view source, const scene::AssetRoots& roots,
      const scene::ImageRequest& request) override;
  std::expected<scene::SharedRaster, model::RenderError> video_frame_at(std::string_view source, bool loop,
                                                                        const scene::AssetRoots& roots,
                                                                        double time_secs, double fps) override;
  std::expected<std::shared_ptr<const scene::GifAnimation>, model::RenderError> load_gif(
      std::string_view source, const scene::AssetRoots& roots) override;
  std::expected<scene::SharedRaster, model::RenderError> render_lottie_frame(
      std::string_view source, std::uint32_t width, std::uint32_t height, double time_secs,
      model::LoopMode loop_mode, const scene::AssetRoots& roots) override;
  std::expected<std::shared_ptr<const scene::DecodedAudio>, model::RenderError> load_audio(
      std::string_view source, const scene::AssetRoots& roots) override;
  std::vector<float> audio_spectrum(const scene::DecodedAudio& audio, std::size_t band_count,
                                    double time_secs) const override;
  std::expected<std::string, model::RenderError> resolve_asset_path(const scene::AssetRoots& roots,
                                                                    std::string_view source) const override;
  void reset_image_cache(std::uint64_t budget_bytes) override;

  [[nodiscard]] const VideoCache& video_cache() const { return video_; }

 private:
  std::unique_ptr<ImageCache> images_;
  std::shared_ptr<GifCache> gifs_;
  AudioCache audio_;
  LottieCache lottie_;
  VideoCache video_;
};

[[nodiscard]] std::unique_ptr<scene::MediaServices> make_media_caches();

}  // namespace orvane::media

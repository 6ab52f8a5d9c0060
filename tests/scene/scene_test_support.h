// Helpers of the drawing tests: a scripted MediaServices, a renderer built on it, pixel
// probes and a PNG dump for looking at a test scene by eye.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "scene/media_services.h"
#include "scene/native_renderer.h"
#include "scene/pixmap.h"

namespace orvane::scene::testing {

using Px = std::array<std::uint8_t, 4>;

// Media services that serve rasters registered by source and fail everything else with
// ImageAsset "missing". Records the requests it receives.
class FakeMedia : public MediaServices {
 public:
  std::map<std::string, SharedRaster> images;
  std::map<std::string, std::shared_ptr<const GifAnimation>> gifs;
  std::map<std::string, std::shared_ptr<const DecodedAudio>> audio;
  std::map<std::string, model::RenderError> audio_errors;  // load_audio's error by source
  float spectrum_level = 0.5f;  // every band of audio_spectrum
  std::vector<std::string> requests;  // "image src", "video src t=.. fps=..", "lottie src WxH"
  std::uint64_t image_cache_budget = 268435456;

  // A raster registered in `documents` too is served as a rendered document of that
  // own size (as an SVG is), whatever the request; `image_requests` records each request.
  std::map<std::string, PixelSize> documents;
  std::vector<ImageRequest> image_requests;
  std::expected<LoadedImage, model::RenderError> load_image(std::string_view source,
                                                            const AssetRoots&,
                                                            const ImageRequest& request) override;
  std::expected<SharedRaster, model::RenderError> video_frame_at(std::string_view source, bool,
                                                                 const AssetRoots&, double,
                                                                 double) override;
  std::expected<std::shared_ptr<const GifAnimation>, model::RenderError> load_gif(
      std::string_view source, const AssetRoots&) override;
  std::expected<SharedRaster, model::RenderError> render_lottie_frame(
      std::string_view source, std::uint32_t width, std::uint32_t height, double,
      model::LoopMode, const AssetRoots&) override;
  std::expected<std::shared_ptr<const DecodedAudio>, model::RenderError> load_audio(
      std::string_view source, const AssetRoots&) override;
  std::vector<float> audio_spectrum(const DecodedAudio&, std::size_t band_count,
                                    double) const override;
  std::expected<std::string, model::RenderError> resolve_asset_path(
      const AssetRoots&, std::string_view source) const override;
  void reset_image_cache(std::uint64_t budget_bytes) override { image_cache_budget = budget_bytes; }
};

// A renderer whose media are a FakeMedia, reachable through `media`.
struct TestRenderer {
  NativeRenderer renderer;
  FakeMedia* media;
};
TestRenderer make_test_renderer();

// A straight-alpha raster of w x h whose pixel (x, y) is pixel(x, y).
template <typename Fn>
SharedRaster make_raster(std::uint32_t w, std::uint32_t h, Fn pixel) {
  auto image = model::RgbaImage::create(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const Px p = pixel(x, y);
      std::copy(p.begin(), p.end(), image->row(y).begin() + x * 4);
    }
  }
  return std::make_shared<const model::RgbaImage>(std::move(*image));
}

Px at(const Pixmap& p, std::uint32_t x, std::uint32_t y);
Px at(const model::RgbaImage& image, std::uint32_t x, std::uint32_t y);
Pixmap blank(std::uint32_t w, std::uint32_t h);

// Writes premultiplied RGBA as a PNG (for looking at a scene while developing).
bool write_png(const model::RgbaImage& image, const std::string& path);

}  // namespace orvane::scene::testing

#include "render/native_backend.h"

#include "scene/draw_node.h"

namespace orvane::render {
namespace {

// Stands in until the media library's caches are linked in: every media
// source is refused with a clear message; shapes and text draw as usual.
class NoMediaServices final : public scene::MediaServices {
 public:
  static model::RenderError refused(std::string_view source) {
    return model::RenderError::media_asset(std::string(source),
                                           "media sources are not supported in this version");
  }
  std::expected<scene::SharedRaster, model::RenderError> load_image(
      std::string_view source, const scene::AssetRoots&) override {
    return std::unexpected(refused(source));
  }
  std::expected<scene::SharedRaster, model::RenderError> video_frame_at(
      std::string_view source, bool, const scene::AssetRoots&, double, double) override {
    return std::unexpected(refused(source));
  }
  std::expected<std::shared_ptr<const scene::GifAnimation>, model::RenderError> load_gif(
      std::string_view source, const scene::AssetRoots&) override {
    return std::unexpected(refused(source));
  }
  std::expected<scene::SharedRaster, model::RenderError> render_lottie_frame(
      std::string_view source, std::uint32_t, std::uint32_t, double, model::LoopMode,
      const scene::AssetRoots&) override {
    return std::unexpected(refused(source));
  }
  std::expected<std::shared_ptr<const scene::DecodedAudio>, model::RenderError> load_audio(
      std::string_view source, const scene::AssetRoots&) override {
    return std::unexpected(refused(source));
  }
  std::vector<float> audio_spectrum(const scene::DecodedAudio&, std::size_t band_count,
                                    double) const override {
    return std::vector<float>(band_count, 0.0f);
  }
  std::expected<std::string, model::RenderError> resolve_asset_path(
      const scene::AssetRoots&, std::string_view source) const override {
    return std::unexpected(refused(source));
  }
  void reset_image_cache(std::uint64_t) override {}
};

}  // namespace

std::expected<std::unique_ptr<scene::NativeRenderer>, model::RenderError> make_native_backend(
    std::uint64_t image_cache_bytes, std::optional<std::vector<std::string>> roots) {
  return std::make_unique<scene::NativeRenderer>(scene::with_sandbox_roots(
      scene::with_image_cache_bytes(scene::new_native_renderer(std::make_unique<NoMediaServices>()),
                                    image_cache_bytes),
      std::move(roots)));
}

FrameDrawer native_frame_drawer(scene::NativeRenderer& renderer,
                                const composition::FrameRenderer& frames,
                                SharedFirstFrameSlot slot, model::VideoConfig config) {
  return [&renderer, &frames, slot = std::move(slot),
          config](std::uint32_t frame) -> std::expected<model::RgbaImage, model::RenderError> {
    std::optional<model::NodeList> nodes;
    if (frame == 0) nodes = slot->take();
    if (!nodes) {
      auto rendered = frames.render_frame(frame);
      if (!rendered)
        return std::unexpected(
            model::RenderError::frame_failed(frame, composition::message(rendered.error())));
      nodes = std::move(*rendered);
    }
    return scene::rasterize_scene(renderer, *nodes, config);
  };
}

}  // namespace orvane::render

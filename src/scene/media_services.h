// The media services that drawing asks for pixels and samples: still images and SVG,
// video frames, GIF animations, Lottie frames, decoded audio and the asset sandbox.
//
// Drawing depends only on this interface; the media library implements it (its caches
// and decoders) and the render driver hands one implementation to the renderer
// (native_renderer.h), which owns it for the whole render. Every frame job of a render
// calls it at the same time, so an implementation locks its own caches.
//
// Rasters handed to drawing are straight (not premultiplied) RGBA, row by row from the
// top; drawing premultiplies them exactly once. They are shared read-only.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/render_error.h"
#include "model/rgba_image.h"
#include "model/scene_node.h"
#include "scene/pixmap.h"

namespace orvane::media {
// The SVG renderer programs a render keeps running (media/svg_helper_pool.h), owned by
// the render and ended with it. Drawing only carries a pointer to them from the renderer
// to load_image and never looks inside, so the type is only named here: a handle of the
// one type the image cache takes.
class SvgHelperPool;
}  // namespace orvane::media

namespace orvane::scene {

// The render's allowed asset root directories: absent means no restriction; present
// means a local path must resolve under one of them.
using AssetRoots = std::optional<std::vector<std::string>>;

// A shared, read-only raster with straight alpha.
using SharedRaster = std::shared_ptr<const model::RgbaImage>;

// A size in whole pixels.
struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend constexpr bool operator==(const PixelSize&, const PixelSize&) = default;
};


// How an Image node shows its source, for the sources that are rendered at the size they
// are shown at rather than decoded at their own (SVG documents): the node's box in shown
// pixels, the fit, and the shown pixels per pixel of the node (the natural size of `None`
// is the document's size times `scale`). A box with a zero side asks for the document's
// own size. Decoded (raster) sources ignore it.
struct ImageRequest {
  model::ImageFit fit = model::ImageFit::Fill;
  PixelSize box;
  double scale = 1.0;
  // The render's cancel flag, or null: a long rendering stops with `Cancelled` once set.
  const std::atomic<bool>* cancel = nullptr;
  // The render's SVG renderer programs, or null: each rendering then runs a program of
  // its own.
  media::SvgHelperPool* svg_helpers = nullptr;
  // The box at the full shown scale (`box` and `scale` above are reduced for a box over
  // the pixel limit) and the part of it whose pixels fall on the pixmap, in its pixel
  // grid: a rendered source may then be rendered over that part only (svg_window() of
  // media_nodes.h). A box with a zero side asks for the whole source.
  PixelSize full_box{};
  double full_scale = 1.0;
  PixelRect visible{};
};

// A rendering of part of a document: the size of the document's full rendering (or of
// that rendering reduced, which drawing enlarges back) and the window of it that a
// raster holds.
struct RenderedWindow {
  PixelSize full;
  PixelRect window;
  friend constexpr bool operator==(const RenderedWindow&, const RenderedWindow&) = default;
};

// A still image for drawing. `document` is set for a rendered source: the document's own
// size in pixels, of which `raster` is a rendering made for the request (its size chosen
// by svg_render_size() of raster_image.h). It is absent for a decoded raster, which is
// drawn from its own size. For a rendered source whose box shows nothing of itself on
// the pixmap (a full box with an empty visible part), `raster` is null: the document
// was read, and nothing of it rendered.
struct LoadedImage {
  SharedRaster raster;
  std::optional<PixelSize> document;
  // Set when `raster` is only a window of the document's full rendering for the request.
  std::optional<RenderedWindow> window{};
  friend bool operator==(const LoadedImage&, const LoadedImage&) = default;
};

// One frame of a GIF animation: a straight-alpha raster of the full animation size and
// its delay in whole milliseconds, at least 10.
struct GifFrame {
  model::RgbaImage image;
  std::uint32_t delay_ms = 0;
};

// Every frame of one GIF in file order.
struct GifAnimation {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<GifFrame> frames;
};

// A whole audio file as 32-bit float samples, one list per channel.
struct DecodedAudio {
  std::vector<std::vector<float>> channels;
  double duration_secs = 0.0;  // first channel's length / sample_rate; 0 when the rate is 0
  std::uint32_t sample_rate = 0;
};

class MediaServices {
 public:
  virtual ~MediaServices() = default;

  // A still image or SVG document from a file path or data URI; an SVG document is
  // rendered for `request`.
  [[nodiscard]] virtual std::expected<LoadedImage, model::RenderError> load_image(
      std::string_view source, const AssetRoots& roots, const ImageRequest& request) = 0;

  // The frame of a video at `time_secs` sampled at `fps` frames per second, at the
  // video's display size. `loop` wraps the time over the video's length.
  [[nodiscard]] virtual std::expected<SharedRaster, model::RenderError> video_frame_at(
      std::string_view source, bool loop, const AssetRoots& roots, double time_secs,
      double fps) = 0;

  // Every frame of a GIF, decoded once per canonical path.
  [[nodiscard]] virtual std::expected<std::shared_ptr<const GifAnimation>, model::RenderError>
  load_gif(std::string_view source, const AssetRoots& roots) = 0;

  // A Lottie animation rendered at exactly width x height (both at least 1) at
  // `time_secs` (already multiplied by the node's speed), mapped by `loop_mode`.
  [[nodiscard]] virtual std::expected<SharedRaster, model::RenderError> render_lottie_frame(
      std::string_view source, std::uint32_t width, std::uint32_t height, double time_secs,
      model::LoopMode loop_mode, const AssetRoots& roots) = 0;

  // A whole audio file, decoded once per canonical path.
  [[nodiscard]] virtual std::expected<std::shared_ptr<const DecodedAudio>, model::RenderError>
  load_audio(std::string_view source, const AssetRoots& roots) = 0;

  // `band_count` levels in 0..1 of `audio` around `time_secs`.
  [[nodiscard]] virtual std::vector<float> audio_spectrum(const DecodedAudio& audio,
                                                          std::size_t band_count,
                                                          double time_secs) const = 0;

  // The canonical path of a local source under the roots, or the sandbox's error.
  [[nodiscard]] virtual std::expected<std::string, model::RenderError> resolve_asset_path(
      const AssetRoots& roots, std::string_view source) const = 0;

  // Drops every cached still image and starts an empty image cache with the given byte
  // budget (at least 1). Called only while the renderer is not drawing.
  virtual void reset_image_cache(std::uint64_t budget_bytes) = 0;
};

}  // namespace orvane::scene

/*
 * Backs the drawing tests with media served from maps that a test fills in, so no file is read or
 * decoded. A test gets a renderer from make_test_renderer, registers its media through the
 * returned pointer, draws, then reads pixels back with the at overloads. The load, video and
 * Lottie calls write to the request log before any lookup, so it also holds the calls that fail.
 */
#include "scene_test_support.h"

#include <cairo.h>

#include <cstring>

namespace orvane::scene::testing {

namespace {
model::RenderError missing(std::string_view source) {
  return model::RenderError::image_asset(std::string(source), "missing");
}
}  // namespace

std::expected<LoadedImage, model::RenderError> FakeMedia::load_image(std::string_view source,
                                                                     const AssetRoots&,
                                                                     const ImageRequest& request) {
  // The log keeps only the source, while the full request goes to image_requests; the two grow
  // together, also for a missing image.
  requests.push_back("image " + std::string(source));
  image_requests.push_back(request);
  const auto found = images.find(std::string(source));
  if (found == images.end()) return std::unexpected(missing(source));
  // Reached only for a source found in images, so an entry in documents alone still gives
  // "missing".
  const auto document = documents.find(std::string(source));
  if (document == documents.end()) return LoadedImage{found->second, std::nullopt};
  return LoadedImage{found->second, document->second};
}

std::expected<SharedRaster, model::RenderError> FakeMedia::video_frame_at(std::string_view source,
                                                                          bool, const AssetRoots&,
                                                                          double, double fps) {
  // The rate is cut to a whole number, so 29.97 is logged as fps=29. Frames come from the same map
  // as still images, and every time gives the same raster.
  requests.push_back("video " + std::string(source) + " fps=" + std::to_string(int(fps)));
  const auto found = images.find(std::string(source));
  if (found == images.end()) return std::unexpected(missing(source));
  return found->second;
}

std::expected<std::shared_ptr<const GifAnimation>, model::RenderError> FakeMedia::load_gif(
    std::string_view source, const AssetRoots&) {
  requests.push_back("gif " + std::string(source));
  const auto found = gifs.find(std::string(source));
  if (found == gifs.end()) return std::unexpected(missing(source));
  return found->second;
}

std::expected<SharedRaster, model::RenderError> FakeMedia::render_lottie_frame(
    std::string_view source, std::uint32_t width, std::uint32_t height, double, model::LoopMode,
    const AssetRoots&) {
  requests.push_back("lottie " + std::string(source) + " " + std::to_string(width) + "x" +
                     std::to_string(height));
  // Needs no registration: any source yields opaque blue at exactly the requested size.
  return make_raster(width, height, [](std::uint32_t, std::uint32_t) { return Px{0, 0, 255, 255}; });
}

std::expected<std::shared_ptr<const DecodedAudio>, model::RenderError> FakeMedia::load_audio(
    std::string_view source, const AssetRoots&) {
  requests.push_back("audio " + std::string(source));
  // A scripted error wins over audio registered under the same source.
  if (const auto error = audio_errors.find(std::string(source)); error != audio_errors.end()) {
    return std::unexpected(error->second);
  }
  const auto found = audio.find(std::string(source));
  if (found == audio.end()) return std::unexpected(missing(source));
  return found->second;
}

std::vector<float> FakeMedia::audio_spectrum(const DecodedAudio&, std::size_t band_count,
                                             double) const {
  // With the default level, three bands give {0.5, 0.5, 0.5}, whatever the audio or time.
  return std::vector<float>(band_count, spectrum_level);
}

std::expected<std::string, model::RenderError> FakeMedia::resolve_asset_path(
    const AssetRoots&, std::string_view source) const {
  if (source.empty()) return std::unexpected(model::RenderError::media_asset("", "source path is empty"));
  // "a.png" becomes "/a.png"; the roots are not consulted and nothing is logged.
  return "/" + std::string(source);
}

TestRenderer make_test_renderer() {
  auto media = std::make_unique<FakeMedia>();
  // Taken before the move, which leaves media null. The pointer does not own the fake, so use it
  // only while the renderer lives.
  FakeMedia* raw = media.get();
  return TestRenderer{new_native_renderer(std::move(media)), raw};
}

Px at(const Pixmap& p, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* q = p.row(y) + x * 4;
  return {q[0], q[1], q[2], q[3]};
}

Px at(const model::RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const auto row = image.row(y);
  return {row[x * 4], row[x * 4 + 1], row[x * 4 + 2], row[x * 4 + 3]};
}

Pixmap blank(std::uint32_t w, std::uint32_t h) { return std::move(*Pixmap::create(w, h)); }

bool write_png(const model::RgbaImage& image, const std::string& path) {
  cairo_surface_t* surface = cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, static_cast<int>(image.width()), static_cast<int>(image.height()));
  unsigned char* data = cairo_image_surface_get_data(surface);
  // Cairo may pad its rows, so the step between them is the stride, not width * 4.
  const int stride = cairo_image_surface_get_stride(surface);
  for (std::uint32_t y = 0; y < image.height(); ++y) {
    const auto row = image.row(y);
    auto* out = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (std::uint32_t x = 0; x < image.width(); ++x) {
      // Cairo's ARGB32 is a native-endian word with alpha on top and premultiplied colour, so
      // bytes are reordered but not scaled: {255, 0, 0, 255} becomes 0xFFFF0000.
      out[x] = std::uint32_t{row[x * 4 + 3]} << 24 | std::uint32_t{row[x * 4]} << 16 |
               std::uint32_t{row[x * 4 + 1]} << 8 | row[x * 4 + 2];
    }
  }
  // Cairo has to be told that the pixels were written behind its back before it reads the surface.
  cairo_surface_mark_dirty(surface);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace orvane::scene::testing

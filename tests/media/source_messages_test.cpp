// Every error that names a media source names a long data URI by its first 48
// characters and its size, and a path whole: image, SVG, GIF, Lottie, video,
// audio and font sources, and image drawing.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "base/os_error.h"
#include "image_fixtures.h"
#include "media/audio_decoding.h"
#include "media/gif_cache.h"
#include "media/image_cache.h"
#include "media/lottie_cache.h"
#include "media/video_cache.h"
#include "model/render_error.h"
#include "scene/font_state.h"
#include "scene/raster_image.h"

namespace orvane::media {
namespace {

using model::RenderError;

model::RenderError error_of(auto result) {
  EXPECT_FALSE(result.has_value());
  return result.has_value() ? RenderError{} : result.error();
}

TEST(SourceMessages, NameLongDataUrisShortAndPathsWhole) {
  // 4000 zero bytes' worth of "A": valid base64 that is no PNG.
  const std::string png_uri = "data:image/png;base64," + std::string(4000, 'A');
  const std::string png_named = "data:image/png;base64," + std::string(26, 'A') + "... (4022 bytes)";
  const std::string svg_uri = "data:image/svg+xml,<svg>%FF" + std::string(4000, ' ') + "</svg>";
  const std::string svg_named = "data:image/svg+xml,<svg>%FF" + std::string(21, ' ') + "... (4033 bytes)";
  const std::string short_uri = "data:image/png;base64,Zg";
  const std::string path = "/nonexistent/" + std::string(200, 'a') + ".png";
  const std::string other_uri = "data:application/octet-stream;base64," + std::string(4000, 'A');
  const std::string other_named = "data:application/octet-stream;base64," + std::string(11, 'A') + "... (4037 bytes)";
  const std::string missing = base::os_error_text(ENOENT);
  const std::string only_local = ": only local paths and file:// URIs are supported";
  struct Case {
    const char* name;
    std::function<RenderError()> fail;
    std::string message;
  };
  const Case kCases[] = {
      {"image that fails to decode", [&] { ImageCache c; return error_of(load_image(c, png_uri, std::nullopt)); },
       "Image asset error for " + png_named + ": Not a PNG file"},
      {"image with white space around", [&] { ImageCache c; return error_of(load_image(c, "  " + png_uri + "\n", std::nullopt)); },
       "Image asset error for " + png_named + ": Not a PNG file"},
      {"image with bad base64", [&] { ImageCache c; return error_of(load_image(c, png_uri + "AA", std::nullopt)); },
       "Image asset error for data:image/png;base64," + std::string(26, 'A') +
           "... (4024 bytes): invalid base64 image data: invalid padding at offset 4002"},
      {"SVG that fails to decode", [&] { ImageCache c; return error_of(load_image(c, svg_uri, std::nullopt)); },
       "Image asset error for " + svg_named + ": invalid percent-encoded SVG data: invalid utf-8 sequence from index 5"},
      {"short data URI", [&] { ImageCache c; return error_of(load_image(c, short_uri, std::nullopt)); },
       "Image asset error for data:image/png;base64,Zg: invalid base64 image data: invalid padding at offset 2"},
      {"image path", [&] { ImageCache c; return error_of(load_image(c, path, std::nullopt)); },
       "Image asset error for " + path + ": " + missing},
      {"GIF", [&] { GifCache c; return error_of(load_gif(c, other_uri, std::nullopt)); },
       "Media asset error for " + other_named + only_local},
      {"Lottie", [&] { LottieCache c; return error_of(c.render_frame(other_uri, 4, 4, 0.0, {}, std::nullopt)); },
       "Image asset error for " + other_named + only_local},
      {"video", [&] { VideoCache c; return error_of(c.frame_at(other_uri, false, std::nullopt, 0.0, 30.0)); },
       "Media asset error for " + other_named + only_local},
      {"video time", [&] { VideoCache c; return error_of(c.frame_at(other_uri, false, std::nullopt, NAN, 30.0)); },
       "Media asset error for " + other_named + ": video time must be finite and non-negative"},
      {"video FPS", [&] { VideoCache c; return error_of(c.frame_at(other_uri, false, std::nullopt, 0.0, 0.0)); },
       "Media asset error for " + other_named + ": video sampling FPS must be finite and greater than zero"},
      {"audio track", [&] { AudioCache c; return error_of(c.load(other_uri, std::nullopt)); },
       "Media asset error for " + other_named + only_local},
      {"audio file", [&] { return error_of(decode_audio_file(other_uri)); },
       "Image asset error for " + other_named + ": failed to open audio file: " + missing},
      {"font", [&] {
         scene::FontState state;
         const std::string sources[] = {other_uri};
         auto fonts = scene::load_font_source(state, sources);
         EXPECT_FALSE(fonts.has_value());
         return fonts ? RenderError{} : RenderError::font_asset(fonts.error().path, fonts.error().reason);
       },
       "Font asset error for " + other_named + ": " + missing},
      {"image drawing", [&] { return scene::pixel_limit_error(png_uri, 8192, 8192); },
       "Media asset error for " + png_named + ": destination 8192x8192 exceeds the 16777216 pixel safety limit"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(model::message(c.fail()), c.message);
  }
}

}  // namespace
}  // namespace orvane::media

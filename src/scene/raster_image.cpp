/*
 * Turns a straight-alpha raster into a premultiplied buffer the size of a node's box and paints it
 * on the canvas. draw_raster_image() forwards to draw_shown_raster(), which checks the unscaled
 * box, picks a preparation scale, fits and resamples the raster in prepare_raster(), then hands
 * the buffer to draw_prepared(). Fitting and resampling work on straight alpha, and premultiply()
 * runs as the last step before a buffer is returned. A failed allocation travels as an empty
 * optional until draw_prepared() turns it into an error. No state is shared between calls.
 */
#include "scene/raster_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>

#include "base/source_text.h"
#include "scene/canvas.h"

namespace orvane::scene {

// The clamp is done in double because float cannot hold 4294967295 exactly, and casting an
// out-of-range value would be undefined. A tiny side still gets a pixel: 0.3 rounds to 0 and is
// raised to 1, while 2.5 gives 3.
std::uint32_t destination_side(float value) {
  if (!std::isfinite(value) || !(value > 0.0f)) return 0;
  const double rounded = std::round(static_cast<double>(value));  // half away from zero
  return static_cast<std::uint32_t>(std::clamp(rounded, 1.0, 4294967295.0));
}

model::RenderError pixel_limit_error(std::string_view source, std::uint32_t dw, std::uint32_t dh) {
  return model::RenderError::media_asset(
      base::source_in_message(source), "destination " + std::to_string(dw) + "x" + std::to_string(dh) +
                               " exceeds the " + std::to_string(kMaxRasterPixels) +
                               " pixel safety limit");
}

model::RenderError rasterizer_memory_error(std::string_view source) {
  return model::RenderError::media_asset(base::source_in_message(source),
                                         "media dimensions are too large for the rasterizer");
}

std::int32_t round_to_i32(float value) {
  // NaN passes through std::clamp unchanged and its cast would be undefined, so it is dealt with
  // first. Infinities need no test, since the clamp saturates them.
  if (std::isnan(value)) return 0;
  const double rounded = std::round(static_cast<double>(value));
  return static_cast<std::int32_t>(std::clamp(rounded, -2147483648.0, 2147483647.0));
}

namespace {

// Copies the part of a w x h straight raster that lands on `buffer` when its top-left
// corner is at (left, top) of the buffer. Onto a transparent buffer, source-over in
// straight alpha leaves the raster's pixels unchanged, so this is a copy.
void place(Pixmap& buffer, const std::uint8_t* pixels, std::uint32_t w, std::uint32_t h,
           std::int64_t left, std::int64_t top) {
  // The overlap is found in signed 64-bit coordinates because left and top may be negative. With
  // left = -3, w = 16 and a buffer 10 wide, x0 is 0 and x1 is 10, so each row copies 10 pixels
  // starting at source column 3.
  const std::int64_t x0 = std::max<std::int64_t>(left, 0);
  const std::int64_t y0 = std::max<std::int64_t>(top, 0);
  const std::int64_t x1 = std::min<std::int64_t>(left + w, buffer.width());
  const std::int64_t y1 = std::min<std::int64_t>(top + h, buffer.height());
  // Besides skipping a raster that misses the buffer, this keeps x1 - x0 positive; a negative
  // width would turn into a huge memcpy size.
  if (x0 >= x1 || y0 >= y1) return;
  for (std::int64_t y = y0; y < y1; ++y) {
    const std::uint8_t* src = pixels + ((y - top) * std::int64_t{w} + (x0 - left)) * 4;
    std::memcpy(buffer.row(static_cast<std::uint32_t>(y)) + x0 * 4, src,
                static_cast<std::size_t>(x1 - x0) * 4);
  }
}

// Must run once per buffer, as a second pass would darken translucent pixels again. Adding 127
// before the division rounds to nearest: colour 200 at alpha 128 gives (25600 + 127) / 255 = 100.
// Alpha 0 clears the colour to 0.
void premultiply(Pixmap& buffer) {
  std::uint8_t* p = buffer.bytes().data();
  const std::size_t n = buffer.bytes().size();
  for (std::size_t i = 0; i < n; i += 4) {
    const unsigned a = p[i + 3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) p[i + c] = static_cast<std::uint8_t>((p[i + c] * a + 127) / 255);
  }
}

// Draws the part of `raster` scaled to scaled_w x scaled_h that lands on `buffer` when the
// scaled image's top-left corner is at (left, top) of the buffer, computing only that
// part; a scaled size equal to the raster's is a copy.
bool place_scaled(Pixmap& buffer, const model::RgbaImage& raster, std::uint64_t scaled_w,
                  std::uint64_t scaled_h, std::int64_t left, std::int64_t top,
                  base::ResampleFilter filter) {
  if (scaled_w == raster.width() && scaled_h == raster.height()) {
    place(buffer, raster.bytes().data(), raster.width(), raster.height(), left, top);
    return true;
  }
  const std::int64_t x0 = std::max<std::int64_t>(left, 0);
  const std::int64_t y0 = std::max<std::int64_t>(top, 0);
  // The scaled sides are cast to signed before the addition; adding a negative left to an unsigned
  // value would do the sum in unsigned arithmetic and break the comparisons.
  const std::int64_t x1 = std::min<std::int64_t>(left + static_cast<std::int64_t>(scaled_w), buffer.width());
  const std::int64_t y1 = std::min<std::int64_t>(top + static_cast<std::int64_t>(scaled_h), buffer.height());
  // Nothing visible counts as success. False is kept for a failed allocation, which
  // prepare_raster() reports as an empty result.
  if (x0 >= x1 || y0 >= y1) return true;
  const auto w = static_cast<std::uint32_t>(x1 - x0);
  const auto h = static_cast<std::uint32_t>(y1 - y0);
  // The window is clipped to the buffer, so this temporary allocation is never larger than the
  // buffer itself, however large the scaled size is.
  auto window = try_allocate_zeroed(std::size_t{w} * h * 4);
  if (!window) return false;
  // The window's origin is counted from the scaled image's corner, and x0 >= left keeps it from
  // going negative. With left = -400, a scaled width of 1000 and a buffer 200 wide, the window
  // starts at column 400 and is 200 wide.
  base::resample_rgba(raster.bytes(), raster.width(), raster.height(),
                      base::ResampleWindow{scaled_w, scaled_h, static_cast<std::uint64_t>(x0 - left),
                                           static_cast<std::uint64_t>(y0 - top), w, h},
                      filter, *window);
  place(buffer, window->data(), w, h, x0, y0);
  return true;
}

std::uint32_t round_side(double value) {
  return static_cast<std::uint32_t>(std::clamp(std::round(value), 1.0, 4294967295.0));
}

}  // namespace

model::ImageFit resolved_fit(model::ImageFit fit, PixelSize natural, std::uint32_t dw,
                             std::uint32_t dh) {
  if (fit != model::ImageFit::ScaleDown) return fit;
  // Both sides must fit for None. In a 200x200 box, 100x50 stays at its own size, while 300x100 is
  // too wide and becomes Contain.
  return natural.width <= dw && natural.height <= dh ? model::ImageFit::None
                                                     : model::ImageFit::Contain;
}

// Needs natural sides of at least 1, because they are divisors, and box sides of at least 1,
// because Contain clamps to the range from 1 to the box side.
std::pair<std::uint64_t, std::uint64_t> fitted_size(PixelSize natural, model::ImageFit fit,
                                                    std::uint32_t dw, std::uint32_t dh) {
  const double sw = natural.width, sh = natural.height;
  switch (fit) {
    case model::ImageFit::Fill:
      return {dw, dh};
    case model::ImageFit::Contain:
    case model::ImageFit::ScaleDown: {
      // The smaller ratio lets both sides fit: 300x100 in 200x200 gives s = 0.667 and a size of
      // 200x67. The lower clamp matters for thin images: 1000x1 in 100x100 has a height of 0.1,
      // which rounds to 0 and is raised to 1.
      const double s = std::min(dw / sw, dh / sh);
      return {static_cast<std::uint64_t>(std::clamp(std::round(sw * s), 1.0, double(dw))),
              static_cast<std::uint64_t>(std::clamp(std::round(sh * s), 1.0, double(dh)))};
    }
    case model::ImageFit::Cover: {
      // Far larger than the box for extreme aspect ratios: callers compute only the
      // window the box shows.
      const double s = std::max(dw / sw, dh / sh);
      // 300x100 in 200x200 takes the larger ratio, 2, and gives 600x200. The max() covers a
      // product that lands just under the box side; prepare_raster() subtracts the box from this
      // size in unsigned arithmetic and relies on it never being smaller.
      return {std::max(static_cast<std::uint64_t>(std::ceil(sw * s)), std::uint64_t{dw}),
              std::max(static_cast<std::uint64_t>(std::ceil(sh * s)), std::uint64_t{dh})};
    }
    case model::ImageFit::None:
      return {natural.width, natural.height};
  }
  // Reaching this is undefined behaviour, so a fit added to the enum needs its own case above.
  std::unreachable();
}

PixelSize natural_size(PixelSize document, double scale) {
  return {round_side(document.width * scale), round_side(document.height * scale)};
}

PixelSize svg_render_size(PixelSize document, const ImageRequest& request,
                          std::uint64_t max_pixels) {
  std::uint64_t w = document.width, h = document.height;
  if (request.box.width > 0 && request.box.height > 0) {
    const PixelSize natural = natural_size(document, request.scale);
    const auto fit = resolved_fit(request.fit, natural, request.box.width, request.box.height);
    std::tie(w, h) = fitted_size(natural, fit, request.box.width, request.box.height);
  }
  // A document may have a zero side, and the factors below divide by both sides.
  w = std::max<std::uint64_t>(w, 1);
  h = std::max<std::uint64_t>(h, 1);
  // One factor for both sides keeps the aspect; a side that would fall below one pixel
  // stays one and the other takes what the limits leave.
  constexpr double kMaxSide = 32767.0;
  max_pixels = std::max<std::uint64_t>(max_pixels, 1);
  // Both sides shrink by k, so the area shrinks by k squared, hence the root. For 4000x2000 and a
  // limit of 2000000 pixels, k is 0.5 and the result is 2000x1000. The product is taken in double
  // so that large Cover sizes cannot overflow it.
  const double by_area = std::sqrt(double(max_pixels) / (double(w) * double(h)));
  const double by_width = kMaxSide / double(w);
  const double by_height = kMaxSide / double(h);
  const double k = std::min({1.0, by_area, by_width, by_height});
  if (k < 1.0) {
    // A side that sets the factor gets the limit exactly, whatever the rounding.
    w = k == by_width ? static_cast<std::uint64_t>(kMaxSide)
                      : std::max<std::uint64_t>(static_cast<std::uint64_t>(double(w) * k), 1);
    h = k == by_height ? static_cast<std::uint64_t>(kMaxSide)
                       : std::max<std::uint64_t>(static_cast<std::uint64_t>(double(h) * k), 1);
    // Only a side raised to 1 can leave the product over the limit: the other
    // side gives way.
    if (w * h > max_pixels) {
      // For 10000x1 and a limit of 100 pixels, k is 0.1: the width becomes 1000, the height is
      // raised back to 1, and the product is still 1000. The longer side is then cut to 100 / 1 =
      // 100.
      if (w >= h) {
        w = std::max<std::uint64_t>(max_pixels / h, 1);
      } else {
        h = std::max<std::uint64_t>(max_pixels / w, 1);
      }
    }
  }
  // Both sides are at most 32767 by now, whether or not they were reduced, so narrowing loses
  // nothing.
  return {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

PreparedBox prepared_box(float width, float height, float scale) {
  const auto box_at = [&](float s) {
    return PixelSize{destination_side(width * s), destination_side(height * s)};
  };
  if (destination_side(width) == 0 || destination_side(height) == 0) return {scale, {}};
  // The test for zero sides rejects a scaled side that overflowed to infinity, which
  // destination_side() turns into 0. Without it such a box would pass as empty instead of being
  // tried at a smaller scale.
  const auto fits = [](PixelSize box) {
    return box.width > 0 && box.height > 0 &&
           std::uint64_t{box.width} * box.height <= kMaxRasterPixels;
  };
  if (fits(box_at(scale))) return {scale, box_at(scale)};
  // The area grows with the square of the scale; rounding may leave the first guess a
  // little over, which a few steps down settle.
  float s = std::min(scale, static_cast<float>(std::sqrt(double(kMaxRasterPixels) /
                                                         (double(width) * double(height)))));
  // For a 4000x4000 box at scale 2, the 8000x8000 result is over the limit; the guess is 1.024,
  // which gives 4096x4096 and fits. Each further step lowers the area by about 0.02 percent.
  for (int step = 0; step < 8 && s > 1.0f; ++step, s *= 0.9999f) {
    if (fits(box_at(s))) return {s, box_at(s)};
  }
  // This size is not tested against the limit here. draw_shown_raster() has already passed the
  // unscaled box through checked_box(), and other callers need to do the same.
  return {1.0f, box_at(1.0f)};
}

std::optional<Pixmap> prepare_raster(const model::RgbaImage& raster, model::ImageFit fit,
                                     std::uint32_t dw, std::uint32_t dh,
                                     base::ResampleFilter filter) {
  return prepare_raster(raster, PixelSize{raster.width(), raster.height()}, fit, dw, dh, filter);
}

std::optional<Pixmap> prepare_raster(const model::RgbaImage& raster, PixelSize natural,
                                     model::ImageFit fit, std::uint32_t dw, std::uint32_t dh,
                                     base::ResampleFilter filter) {
  auto buffer = Pixmap::create(dw, dh);
  if (!buffer) return std::nullopt;
  // An empty raster or natural size skips the fitting, which would divide by zero, and still
  // returns a buffer of the full box size.
  if (raster.width() > 0 && raster.height() > 0 && natural.width > 0 && natural.height > 0) {
    // From here on fit is never ScaleDown, so its label below only completes the switch. The
    // resolved value must be used for both the size and the placement.
    fit = resolved_fit(fit, natural, dw, dh);
    const auto [fw, fh] = fitted_size(natural, fit, dw, dh);
    switch (fit) {
      case model::ImageFit::Fill:
        base::resize_rgba(raster.bytes(), raster.width(), raster.height(), dw, dh, filter,
                          buffer->bytes());
        break;
      case model::ImageFit::Contain:
      case model::ImageFit::ScaleDown:
        // fitted_size() keeps fw and fh within the box, so these unsigned differences cannot wrap.
        // A 200x67 image in a 200x200 box gets top = 66, leaving 66 rows above and 67 below.
        if (!place_scaled(*buffer, raster, fw, fh, (dw - fw) / 2, (dh - fh) / 2, filter)) {
          return std::nullopt;
        }
        break;
      // A 600x200 covering size for a 200x200 box starts its window at column 200. The offsets
      // stay non-negative because fitted_size() returns at least the box size.
      case model::ImageFit::Cover:
        // The window the box shows, cut from the centre of the covering size.
        base::resample_rgba(raster.bytes(), raster.width(), raster.height(),
                            base::ResampleWindow{fw, fh, (fw - dw) / 2, (fh - dh) / 2, dw, dh},
                            filter, buffer->bytes());
        break;
      // The sizes are made signed before subtracting, since the image may exceed the box. Five
      // columns in a box of two give (2 - 5) / 2 = -1, so one column is cut on the left and two on
      // the right.
      case model::ImageFit::None:
        // Signed halves truncated toward zero; a larger image is cut to its centre.
        if (!place_scaled(*buffer, raster, fw, fh, (std::int64_t{dw} - std::int64_t(fw)) / 2,
                          (std::int64_t{dh} - std::int64_t(fh)) / 2, filter)) {
          return std::nullopt;
        }
        break;
    }
  }
  premultiply(*buffer);
  return buffer;
}

std::optional<Pixmap> prepare_raster_window(const model::RgbaImage& raster,
                                            const base::ResampleWindow& window,
                                            base::ResampleFilter filter) {
  auto buffer = Pixmap::create(window.width, window.height);
  if (!buffer) return std::nullopt;
  // No fitting happens here: the caller supplies the scaled size and the part of it to compute,
  // and the buffer takes only that part's dimensions.
  base::resample_rgba(raster.bytes(), raster.width(), raster.height(), window, filter,
                      buffer->bytes());
  premultiply(*buffer);
  return buffer;
}

std::expected<void, model::RenderError> draw_raster_image(
    Pixmap& canvas, const model::RgbaImage& raster, std::string_view source, model::ImageFit fit,
    float x, float y, float width, float height, float opacity, const Transform& transform,
    base::ResampleFilter filter) {
  return draw_shown_raster(canvas, raster, PixelSize{raster.width(), raster.height()}, source, fit,
                           x, y, width, height, opacity, transform, 1.0f, filter);
}

std::expected<void, model::RenderError> draw_shown_raster(
    Pixmap& canvas, const model::RgbaImage& raster, PixelSize natural, std::string_view source,
    model::ImageFit fit, float x, float y, float width, float height, float opacity,
    const Transform& transform, float scale, base::ResampleFilter filter) {
  // The limit is checked on the unscaled box, so a large shown scale does not cause an error;
  // prepared_box() lowers the scale instead.
  const auto box = checked_box(source, width, height);
  if (!box) return std::unexpected(box.error());
  if (!*box) return {};
  const PreparedBox prepared = prepared_box(width, height, scale);
  // prepared.scale is passed on rather than scale, because it may have been reduced and the
  // position and transform must match the buffer's real size.
  return draw_prepared(canvas,
                       prepare_raster(raster, natural, fit, prepared.box.width, prepared.box.height, filter),
                       source, x, y, 0, 0, prepared.scale, transform, opacity);
}

std::expected<std::optional<PixelSize>, model::RenderError> checked_box(std::string_view source, float width,
                                                                        float height) {
  const std::uint32_t dw = destination_side(width);
  const std::uint32_t dh = destination_side(height);
  if (dw == 0 || dh == 0) return std::nullopt;
  // The product needs 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass. A box of exactly
  // 4096x4096 is accepted.
  if (std::uint64_t{dw} * dh > kMaxRasterPixels) return std::unexpected(pixel_limit_error(source, dw, dh));
  return PixelSize{dw, dh};
}

float box_corner(float value, float scale) {
  // Scaling comes before rounding, so the corner lands on a whole pixel of the scaled grid: 10.3
  // at scale 1.5 is 15.45 and gives 15.
  return static_cast<float>(round_to_i32(static_cast<float>(double{value} * scale)));
}

std::expected<void, model::RenderError> draw_prepared(Pixmap& canvas, const std::optional<Pixmap>& buffer,
                                                      std::string_view source, float x, float y,
                                                      std::int64_t left, std::int64_t top, float scale,
                                                      const Transform& transform, float opacity) {
  if (!buffer) return std::unexpected(rasterizer_memory_error(source));
  // The buffer was already enlarged by scale when it was prepared, so painting it through the full
  // transform would apply that factor twice.
  const Transform painted = scale == 1.0f ? transform : unscaled(transform, scale);
  // The corner and the offset are added in double and narrowed once, as float stops holding every
  // integer exactly above 16777216.
  const double cx = double{box_corner(x, scale)} + double(left);
  const double cy = double{box_corner(y, scale)} + double(top);
  draw_image(canvas, *buffer, painted * Transform::translate(static_cast<float>(cx), static_cast<float>(cy)),
             opacity);
  return {};
}

}  // namespace orvane::scene

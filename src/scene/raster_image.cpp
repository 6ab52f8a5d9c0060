#include "scene/raster_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "scene/canvas.h"

namespace orvane::scene {

std::uint32_t destination_side(float value) {
  if (!std::isfinite(value) || !(value > 0.0f)) return 0;
  const double rounded = std::round(static_cast<double>(value));  // half away from zero
  return static_cast<std::uint32_t>(std::clamp(rounded, 1.0, 4294967295.0));
}

model::RenderError pixel_limit_error(std::string_view source, std::uint32_t dw, std::uint32_t dh) {
  return model::RenderError::media_asset(
      std::string(source), "destination " + std::to_string(dw) + "x" + std::to_string(dh) +
                               " exceeds the " + std::to_string(kMaxRasterPixels) +
                               " pixel safety limit");
}

std::int32_t round_to_i32(float value) {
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
  const std::int64_t x0 = std::max<std::int64_t>(left, 0);
  const std::int64_t y0 = std::max<std::int64_t>(top, 0);
  const std::int64_t x1 = std::min<std::int64_t>(left + w, buffer.width());
  const std::int64_t y1 = std::min<std::int64_t>(top + h, buffer.height());
  if (x0 >= x1 || y0 >= y1) return;
  for (std::int64_t y = y0; y < y1; ++y) {
    const std::uint8_t* src = pixels + ((y - top) * std::int64_t{w} + (x0 - left)) * 4;
    std::memcpy(buffer.row(static_cast<std::uint32_t>(y)) + x0 * 4, src,
                static_cast<std::size_t>(x1 - x0) * 4);
  }
}

void premultiply(Pixmap& buffer) {
  std::uint8_t* p = buffer.bytes().data();
  const std::size_t n = buffer.bytes().size();
  for (std::size_t i = 0; i < n; i += 4) {
    const unsigned a = p[i + 3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) p[i + c] = static_cast<std::uint8_t>((p[i + c] * a + 127) / 255);
  }
}

bool place_contain(Pixmap& buffer, const model::RgbaImage& raster, base::ResampleFilter filter) {
  const std::uint32_t sw = raster.width(), sh = raster.height();
  const std::uint32_t dw = buffer.width(), dh = buffer.height();
  const double s = std::min(double(dw) / sw, double(dh) / sh);
  const auto nw = static_cast<std::uint32_t>(std::clamp(std::round(sw * s), 1.0, double(dw)));
  const auto nh = static_cast<std::uint32_t>(std::clamp(std::round(sh * s), 1.0, double(dh)));
  auto scaled = try_allocate_zeroed(std::size_t{nw} * nh * 4);
  if (!scaled) return false;
  base::resize_rgba(raster.bytes(), sw, sh, nw, nh, filter, *scaled);
  place(buffer, scaled->data(), nw, nh, (dw - nw) / 2, (dh - nh) / 2);
  return true;
}

void place_cover(Pixmap& buffer, const model::RgbaImage& raster, base::ResampleFilter filter) {
  const std::uint32_t sw = raster.width(), sh = raster.height();
  const std::uint32_t dw = buffer.width(), dh = buffer.height();
  const double s = std::max(double(dw) / sw, double(dh) / sh);
  // The scaled size can be far larger than the box for extreme aspect ratios; only the
  // window the box shows is ever computed.
  const auto cw = std::max(static_cast<std::uint64_t>(std::ceil(sw * s)), std::uint64_t{dw});
  const auto ch = std::max(static_cast<std::uint64_t>(std::ceil(sh * s)), std::uint64_t{dh});
  base::resample_rgba(raster.bytes(), sw, sh,
                      base::ResampleWindow{cw, ch, (cw - dw) / 2, (ch - dh) / 2, dw, dh}, filter,
                      buffer.bytes());
}

}  // namespace

std::optional<Pixmap> prepare_raster(const model::RgbaImage& raster, model::ImageFit fit,
                                     std::uint32_t dw, std::uint32_t dh,
                                     base::ResampleFilter filter) {
  auto buffer = Pixmap::create(dw, dh);
  if (!buffer) return std::nullopt;
  const std::uint32_t sw = raster.width(), sh = raster.height();
  if (sw > 0 && sh > 0) {
    if (fit == model::ImageFit::ScaleDown) {
      fit = sw <= dw && sh <= dh ? model::ImageFit::None : model::ImageFit::Contain;
    }
    switch (fit) {
      case model::ImageFit::Fill:
        base::resize_rgba(raster.bytes(), sw, sh, dw, dh, filter, buffer->bytes());
        break;
      case model::ImageFit::Contain:
        if (!place_contain(*buffer, raster, filter)) return std::nullopt;
        break;
      case model::ImageFit::Cover:
        place_cover(*buffer, raster, filter);
        break;
      case model::ImageFit::None:
      case model::ImageFit::ScaleDown: {
        // Signed halves truncated toward zero; a larger raster is cut to its centre.
        const std::int64_t left = (std::int64_t{dw} - sw) / 2;
        const std::int64_t top = (std::int64_t{dh} - sh) / 2;
        place(*buffer, raster.bytes().data(), sw, sh, left, top);
        break;
      }
    }
  }
  premultiply(*buffer);
  return buffer;
}

std::expected<void, model::RenderError> draw_raster_image(
    Pixmap& canvas, const model::RgbaImage& raster, std::string_view source, model::ImageFit fit,
    float x, float y, float width, float height, float opacity, const Transform& transform,
    base::ResampleFilter filter) {
  const std::uint32_t dw = destination_side(width);
  const std::uint32_t dh = destination_side(height);
  if (dw == 0 || dh == 0) return {};
  if (std::uint64_t{dw} * dh > kMaxRasterPixels) {
    return std::unexpected(pixel_limit_error(source, dw, dh));
  }
  auto buffer = prepare_raster(raster, fit, dw, dh, filter);
  if (!buffer) {
    return std::unexpected(model::RenderError::media_asset(
        std::string(source), "media dimensions are too large for the rasterizer"));
  }
  const Transform placed =
      transform * Transform::translate(static_cast<float>(round_to_i32(x)),
                                       static_cast<float>(round_to_i32(y)));
  draw_image(canvas, *buffer, placed, opacity);
  return {};
}

}  // namespace orvane::scene

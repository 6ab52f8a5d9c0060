#include "scene/layer_filters.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/number_text.h"
#include "scene/blur.h"

namespace orvane::scene {
namespace {

using model::RenderError;
using Result = std::expected<void, RenderError>;

// --- Shared arithmetic -------------------------------------------------------------------

float round_half_away(float v) { return std::trunc(v + std::copysign(0.49999997f, v)); }

// Stores a premultiplied value: rounded half away from zero, clamped to 0..a and 0..255.
std::uint8_t store_premultiplied(float v, std::uint8_t a) {
  const float r = std::clamp(round_half_away(v), 0.0f, static_cast<float>(a));
  return static_cast<std::uint8_t>(std::clamp(r, 0.0f, 255.0f));
}

// Stores a straight value c (0..255 scale) premultiplied by alpha a.
std::uint8_t store_straight(float c, std::uint8_t a) {
  return store_premultiplied(c / 255.0f * static_cast<float>(a), a);
}

float straight(std::uint8_t c, std::uint8_t a) {
  return static_cast<float>(c) / static_cast<float>(a) * 255.0f;
}

float luma709(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }
float luma601(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }

std::uint8_t clamp_round_byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(round_half_away(v), 0.0f, 255.0f));
}

// --- Work split --------------------------------------------------------------------------

// A fully transparent pixel (four zero bytes) stays so under every per-pixel kind, so
// only the content's box is visited.

// Runs fn(row, y, x_begin, x_end) for the content rows on the pool.
template <typename Fn>
void for_each_row_parallel(Pixmap& surface, Fn fn) {
  const auto box = content_bounds(surface);
  if (!box) return;
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(box->y, box->y + box->height),
                    [&](const tbb::blocked_range<std::uint32_t>& range) {
                      for (std::uint32_t y = range.begin(); y < range.end(); ++y) {
                        fn(surface.row(y), y, box->x, box->x + box->width);
                      }
                    });
}

// Runs fn(pixel) for every pixel of the content on the pool.
template <typename Fn>
void for_each_pixel_parallel(Pixmap& surface, Fn fn) {
  for_each_row_parallel(surface, [&](std::uint8_t* row, std::uint32_t, std::uint32_t x0, std::uint32_t x1) {
    for (std::uint32_t x = x0; x < x1; ++x) fn(row + std::size_t{x} * 4);
  });
}

// Runs fn(pixel) for every pixel of the content on the calling thread.
template <typename Fn>
void for_each_pixel(Pixmap& surface, Fn fn) {
  const auto box = content_bounds(surface);
  if (!box) return;
  for (std::uint32_t y = box->y; y < box->y + box->height; ++y) {
    std::uint8_t* row = surface.row(y);
    for (std::uint32_t x = box->x; x < box->x + box->width; ++x) fn(row + std::size_t{x} * 4);
  }
}

// --- Validation --------------------------------------------------------------------------

bool in_range(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }
// Not negative: -0.0 passes, every value below zero (subnormals too) fails.
bool non_negative_finite(float v) { return std::isfinite(v) && !(v < 0.0f); }

RenderError range_error(const char* what, float value) {
  return RenderError::scene(std::string(what) + base::shortest(value));
}

RenderError allocation_error() { return RenderError::scene("failed to allocate filter buffers"); }

// --- The kinds ---------------------------------------------------------------------------

void brightness(Pixmap& s, float factor) {
  for_each_pixel_parallel(s, [factor](std::uint8_t* p) {
    for (int c = 0; c < 3; ++c) p[c] = store_premultiplied(static_cast<float>(p[c]) * factor, p[3]);
  });
}

void grayscale(Pixmap& s, float amount) {
  for_each_pixel_parallel(s, [amount](std::uint8_t* p) {
    const float y = luma709(p[0], p[1], p[2]);
    for (int c = 0; c < 3; ++c) {
      const float v = static_cast<float>(p[c]);
      p[c] = store_premultiplied(v + (y - v) * amount, p[3]);
    }
  });
}

void opacity(Pixmap& s, float opacity) {
  for_each_pixel(s, [opacity](std::uint8_t* p) {
    for (int c = 0; c < 4; ++c) p[c] = clamp_round_byte(static_cast<float>(p[c]) * opacity);
  });
}

// Where a bilinear sample at (x, y) in pixel-index coordinates reads: the byte
// offsets of its four pixels and its weights; nothing outside 0..width-1 x
// 0..height-1 (the last row and column included).
struct BilinearTap {
  std::size_t p00, p10, p01, p11;
  float fx, fy;
};

std::optional<BilinearTap> bilinear_tap(std::uint32_t width, std::uint32_t height, float x, float y) {
  if (x < 0.0f || y < 0.0f || x > static_cast<float>(width) - 1.0f ||
      y > static_cast<float>(height) - 1.0f || std::isnan(x) || std::isnan(y)) {
    return std::nullopt;
  }
  // Neither is negative here: truncation is the floor.
  const auto x0 = static_cast<std::uint32_t>(x);
  const auto y0 = static_cast<std::uint32_t>(y);
  const std::uint32_t x1 = std::min(width - 1, x0 + 1);
  const std::uint32_t y1 = std::min(height - 1, y0 + 1);
  auto at = [width](std::uint32_t px, std::uint32_t py) { return (std::size_t{py} * width + px) * 4; };
  return BilinearTap{at(x0, y0), at(x1, y0), at(x0, y1), at(x1, y1), x - static_cast<float>(x0),
                     y - static_cast<float>(y0)};
}

// One channel (0..3) at a tap.
inline float sample(const BilinearTap& t, const std::uint8_t* pixels, int channel) {
  auto p = [&](std::size_t offset) { return static_cast<float>(pixels[offset + channel]); };
  return (1.0f - t.fy) * ((1.0f - t.fx) * p(t.p00) + t.fx * p(t.p10)) +
         t.fy * ((1.0f - t.fx) * p(t.p01) + t.fx * p(t.p11));
}

// Red sampled from -(dx, dy), blue from +(dx, dy), alpha grown to cover both.
// Each of the two positions is located once and read for two channels.
void chromatic_aberration(Pixmap& s, float dx, float dy, const std::vector<std::uint8_t>& copy) {
  const std::uint32_t w = s.width();
  const std::uint32_t h = s.height();
  auto shift_row = [&](std::uint32_t y) {
    std::uint8_t* row = s.row(y);
    const std::uint8_t* own_row = copy.data() + std::size_t{y} * w * 4;
    const float fy = static_cast<float>(y);
    for (std::uint32_t x = 0; x < w; ++x) {
      const float fx = static_cast<float>(x);
      const std::uint8_t* own = own_row + std::size_t{x} * 4;
      const auto ahead = bilinear_tap(w, h, fx + dx, fy + dy);
      const auto behind = bilinear_tap(w, h, fx - dx, fy - dy);
      const float alpha = std::max(ahead ? sample(*ahead, copy.data(), 3) : 0.0f,
                                   std::max(behind ? sample(*behind, copy.data(), 3) : 0.0f,
                                            static_cast<float>(own[3])));
      if (alpha == 0.0f) continue;
      const float red = behind ? sample(*behind, copy.data(), 0) : 0.0f;
      const float blue = ahead ? sample(*ahead, copy.data(), 2) : 0.0f;
      auto store = [alpha](float v) {
        const float t = std::trunc(std::min(alpha, std::max(0.0f, round_half_away(v))));
        return static_cast<std::uint8_t>(std::clamp(t, 0.0f, 255.0f));
      };
      std::uint8_t* p = row + std::size_t{x} * 4;
      p[0] = store(red);
      p[1] = static_cast<std::uint8_t>(
          std::clamp(std::trunc(std::min(alpha, static_cast<float>(own[1]))), 0.0f, 255.0f));
      p[2] = store(blue);
      p[3] = clamp_round_byte(alpha);
    }
  };
  // Rows read only the copy, so they are independent.
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, h), [&](const tbb::blocked_range<std::uint32_t>& rows) {
    for (std::uint32_t y = rows.begin(); y < rows.end(); ++y) shift_row(y);
  });
}

void vignette(Pixmap& s, const model::filter::Vignette& f, std::vector<float>& columns) {
  const float radius = std::clamp(f.radius, 0.0f, 2.0f);
  const float strength = std::clamp(f.strength, 0.0f, 1.0f);
  const float roundness = std::clamp(f.roundness, 0.0f, 1.0f);
  const float feather = std::max(1e-5f, roundness * 1.4142135f + (1.0f - roundness) - radius);
  const float width = static_cast<float>(s.width());
  const float height = static_cast<float>(s.height());
  for (std::uint32_t x = 0; x < s.width(); ++x) {
    columns[x] = 2.0f * std::fabs((static_cast<float>(x) + 0.5f) / width - 0.5f);
  }
  for_each_row_parallel(s, [&](std::uint8_t* row, std::uint32_t y, std::uint32_t x0, std::uint32_t x1) {
    const float ny = 2.0f * std::fabs((static_cast<float>(y) + 0.5f) / height - 0.5f);
    for (std::uint32_t x = x0; x < x1; ++x) {
      const float nx = columns[x];
      const float d = roundness * std::sqrt(nx * nx + ny * ny) + (1.0f - roundness) * std::max(nx, ny);
      float factor = 1.0f;
      if (!(d <= radius)) {
        const float t = std::clamp((d - radius) / feather, 0.0f, 1.0f);
        factor = 1.0f - t * t * (3.0f - 2.0f * t) * strength;
      }
      std::uint8_t* p = row + std::size_t{x} * 4;
      for (int c = 0; c < 3; ++c) p[c] = store_premultiplied(static_cast<float>(p[c]) * factor, p[3]);
    }
  });
}

void contrast(Pixmap& s, float factor) {
  for_each_pixel_parallel(s, [factor](std::uint8_t* p) {
    if (p[3] == 0) return;
    for (int c = 0; c < 3; ++c) p[c] = store_straight((straight(p[c], p[3]) - 128.0f) * factor + 128.0f, p[3]);
  });
}

void saturation(Pixmap& s, float factor) {
  for_each_pixel_parallel(s, [factor](std::uint8_t* p) {
    if (p[3] == 0) return;
    const float r = straight(p[0], p[3]);
    const float g = straight(p[1], p[3]);
    const float b = straight(p[2], p[3]);
    const float l = luma601(r, g, b);
    const float in[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) {
      p[c] = store_straight(std::clamp((in[c] - l) * factor + l, 0.0f, 255.0f), p[3]);
    }
  });
}

void hue_rotate(Pixmap& s, float h0) {
  for_each_pixel_parallel(s, [h0](std::uint8_t* p) {
    if (p[3] == 0) return;
    const float a = static_cast<float>(p[3]);
    const float r = static_cast<float>(p[0]) / a;
    const float g = static_cast<float>(p[1]) / a;
    const float b = static_cast<float>(p[2]) / a;
    const float v = std::max({r, g, b});
    const float m = std::min({r, g, b});
    const float d = v - m;
    const float sat = v > 0.0f ? d / v : 0.0f;
    float hue = 0.0f;
    if (std::fabs(d) >= 1e-6f) {
      if (std::fabs(v - r) < 1e-6f) {
        hue = 60.0f * std::fmod((g - b) / d, 6.0f);
      } else if (std::fabs(v - g) < 1e-6f) {
        hue = 60.0f * ((b - r) / d + 2.0f);
      } else {
        hue = 60.0f * ((r - g) / d + 4.0f);
      }
      if (hue < 0.0f) hue += 360.0f;
    }
    const float hh = std::fmod(hue + h0, 360.0f);
    const float chroma = sat * v;
    const float sector_f = hh / 60.0f;
    const float x = chroma * (1.0f - std::fabs(sector_f - 2.0f * std::trunc(sector_f / 2.0f) - 1.0f));
    const float offset = v - chroma;
    float out[3];
    switch (static_cast<int>(std::trunc(sector_f))) {
      case 0: out[0] = chroma; out[1] = x; out[2] = 0; break;
      case 1: out[0] = x; out[1] = chroma; out[2] = 0; break;
      case 2: out[0] = 0; out[1] = chroma; out[2] = x; break;
      case 3: out[0] = 0; out[1] = x; out[2] = chroma; break;
      case 4: out[0] = x; out[1] = 0; out[2] = chroma; break;
      default: out[0] = chroma; out[1] = 0; out[2] = x; break;
    }
    for (int c = 0; c < 3; ++c) p[c] = store_premultiplied((out[c] + offset) * a, p[3]);
  });
}

void invert(Pixmap& s, float amount) {
  for_each_pixel_parallel(s, [amount](std::uint8_t* p) {
    if (p[3] == 0) return;
    for (int c = 0; c < 3; ++c) {
      const float v = straight(p[c], p[3]);
      p[c] = store_straight(v + amount * (255.0f - 2.0f * v), p[3]);
    }
  });
}

void tint(Pixmap& s, model::Color color, float amount) {
  const float t = amount * (static_cast<float>(color.a) / 255.0f);
  const float tc[3] = {static_cast<float>(color.r), static_cast<float>(color.g),
                       static_cast<float>(color.b)};
  for_each_pixel_parallel(s, [t, &tc](std::uint8_t* p) {
    if (p[3] == 0) return;
    for (int c = 0; c < 3; ++c) p[c] = store_straight((1.0f - t) * straight(p[c], p[3]) + t * tc[c], p[3]);
  });
}

void duotone(Pixmap& s, model::Color dark, model::Color light) {
  const float dk[3] = {float(dark.r), float(dark.g), float(dark.b)};
  const float lt[3] = {float(light.r), float(light.g), float(light.b)};
  for_each_pixel(s, [&](std::uint8_t* p) {
    if (p[3] == 0) return;
    const float l = std::clamp(
        luma601(straight(p[0], p[3]), straight(p[1], p[3]), straight(p[2], p[3])) / 255.0f, 0.0f,
        1.0f);
    for (int c = 0; c < 3; ++c) p[c] = store_straight((1.0f - l) * dk[c] + l * lt[c], p[3]);
  });
}

void color_grading(Pixmap& s, const model::filter::ColorGrading& f) {
  const float inverse_gamma = 1.0f / f.gamma;
  for_each_pixel(s, [&](std::uint8_t* p) {
    if (p[3] == 0) return;
    const float a = static_cast<float>(p[3]);
    float c2[3];
    for (int c = 0; c < 3; ++c) {
      const float n = std::min(1.0f, static_cast<float>(p[c]) / a);
      const float c1 = 255.0f * std::pow(n, inverse_gamma);
      c2[c] = (c1 - 128.0f) * f.contrast + 128.0f;
    }
    const float l = luma601(c2[0], c2[1], c2[2]);
    float c4[3];
    for (int c = 0; c < 3; ++c) c4[c] = (c2[c] - l) * f.saturation + l;
    if (f.tint) {
      const float ta = static_cast<float>(f.tint->a) / 255.0f;
      const float tc[3] = {float(f.tint->r), float(f.tint->g), float(f.tint->b)};
      for (int c = 0; c < 3; ++c) c4[c] = c4[c] * (1.0f - ta) + ta * tc[c];
    }
    for (int c = 0; c < 3; ++c) p[c] = store_straight(std::clamp(c4[c], 0.0f, 255.0f), p[3]);
  });
}

void color_key(Pixmap& s, const model::filter::ColorKey& f) {
  const float kr = f.color.r / 255.0f;
  const float kg = f.color.g / 255.0f;
  const float kb = f.color.b / 255.0f;
  const float inner = std::max(0.0f, f.tolerance - f.softness);
  const float outer = std::min(1.0f, f.tolerance + f.softness);
  const float spill = std::clamp(f.spill, 0.0f, 1.0f);
  enum class Dominant { kNone, kRed, kGreen, kBlue };
  Dominant dominant = Dominant::kNone;
  if (f.color.g > f.color.r && f.color.g > f.color.b) {
    dominant = Dominant::kGreen;
  } else if (f.color.b > f.color.r && f.color.b > f.color.g) {
    dominant = Dominant::kBlue;
  } else if (f.color.r > f.color.g && f.color.r > f.color.b) {
    dominant = Dominant::kRed;
  }
  for_each_pixel(s, [&](std::uint8_t* p) {
    if (p[3] == 0) return;
    const float a = static_cast<float>(p[3]);
    float r = static_cast<float>(p[0]) / a;
    float g = static_cast<float>(p[1]) / a;
    float b = static_cast<float>(p[2]) / a;
    const float d = std::min(
        1.0f, std::sqrt((g - kg) * (g - kg) + (r - kr) * (r - kr) + (b - kb) * (b - kb)) / 1.7320508f);
    float alpha;
    if (outer > inner) {
      const float t = std::clamp((d - inner) / (outer - inner), 0.0f, 1.0f);
      alpha = round_half_away(a * (t * t * (3.0f - 2.0f * t)));
    } else {
      alpha = d < f.tolerance ? 0.0f : a;
    }
    if (spill > 0.0f) {
      switch (dominant) {
        case Dominant::kGreen:
          if (g > (r + b) / 2.0f) g = g * (1.0f - spill) + spill * (r + b) / 2.0f;
          break;
        case Dominant::kBlue:
          if (b > (g + r) / 2.0f) b = b * (1.0f - spill) + spill * (g + r) / 2.0f;
          break;
        case Dominant::kRed:
          if (r > (g + b) / 2.0f) r = r * (1.0f - spill) + spill * (g + b) / 2.0f;
          break;
        case Dominant::kNone:
          break;
      }
    }
    alpha = std::clamp(alpha, 0.0f, 255.0f);
    const float channels[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) {
      const float v = std::clamp(round_half_away(channels[c] * alpha), 0.0f, alpha);
      p[c] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
    }
    p[3] = static_cast<std::uint8_t>(alpha);
  });
}

// Above this many samples, samples that share a horizontal offset are summed once with
// their count as weight: the same result up to float rounding, in time bounded by the
// number of distinct offsets (at most 4% of the width) instead of the sample count.
constexpr std::uint32_t kMaxExactMotionSamples = 256;

Result camera_motion_blur(Pixmap& s, const model::filter::CameraMotionBlur& f) {
  const float shutter = std::clamp(f.shutter_angle, 0.0f, 360.0f);
  if (f.samples < 2 || shutter < 0.01f) return {};
  const float fraction = shutter / 360.0f;
  const float width_f = static_cast<float>(s.width());
  const float displacement = std::max(1.0f, width_f * 0.04f * fraction);
  const std::uint32_t n = f.samples;
  auto copy = try_allocate(s.bytes().size());
  if (!copy) return std::unexpected(allocation_error());
  std::vector<float> acc;
  if (!memory_can_hold(s.bytes().size() * sizeof(float))) return std::unexpected(allocation_error());
  try {
    acc.assign(s.bytes().size(), 0.0f);
  } catch (const std::bad_alloc&) {
    return std::unexpected(allocation_error());
  }
  std::memcpy(copy->data(), s.bytes().data(), s.bytes().size());

  auto offset_of = [&](std::uint32_t i) {
    const float v = round_half_away((static_cast<float>(i) / static_cast<float>(n - 1) * fraction + f.phase) *
                                    displacement);
    if (std::isnan(v)) return std::int64_t{0};
    return static_cast<std::int64_t>(std::clamp(v, -2147483648.0f, 2147483520.0f));
  };
  const float weight = 1.0f / static_cast<float>(n);
  const std::int64_t w = s.width();
  auto add_shifted = [&](std::int64_t offset, float scale) {
    for (std::uint32_t y = 0; y < s.height(); ++y) {
      const std::uint8_t* src = copy->data() + y * s.stride_bytes();
      float* dst = acc.data() + y * s.stride_bytes();
      for (std::int64_t x = 0; x < w; ++x) {
        const std::int64_t sx = std::clamp<std::int64_t>(x + offset, 0, w - 1);
        for (int c = 0; c < 4; ++c) dst[x * 4 + c] += static_cast<float>(src[sx * 4 + c]) * scale;
      }
    }
  };
  if (n <= kMaxExactMotionSamples) {
    for (std::uint32_t i = 0; i < n; ++i) add_shifted(offset_of(i), weight);
  } else {
    // Offsets never decrease with i, so equal offsets form runs.
    std::uint32_t i = 0;
    while (i < n) {
      const std::int64_t offset = offset_of(i);
      std::uint32_t lo = i, hi = n;  // first index with a larger offset, by bisection
      while (lo + 1 < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (offset_of(mid) == offset) lo = mid; else hi = mid;
      }
      add_shifted(offset, weight * static_cast<float>(hi - i));
      i = hi;
    }
  }
  std::uint8_t* bytes = s.bytes().data();
  for (std::size_t k = 0; k < acc.size(); ++k) bytes[k] = clamp_round_byte(acc[k]);
  recycle_buffer(std::move(*copy));
  return {};
}

}  // namespace

float sample_bilinear(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels,
                      int channel, float x, float y) {
  const auto tap = bilinear_tap(width, height, x, y);
  return tap ? sample(*tap, pixels.data(), channel) : 0.0f;
}

std::expected<void, RenderError> apply_filter(Pixmap& surface, const model::LayerFilter& filter) {
  namespace f = model::filter;
  return std::visit(
      [&surface](const auto& params) -> std::expected<void, RenderError> {
        using Kind = std::decay_t<decltype(params)>;
        if constexpr (std::is_same_v<Kind, f::Blur>) {
          const f::Blur& blur = params;
          if (!in_range(blur.sigma, 0.0f, 100.0f)) {
            return std::unexpected(range_error("blur sigma must be finite and between 0 and 100, got ", blur.sigma));
          }
          if (!blur_pixmap(surface, blur_radius_for_sigma(blur.sigma))) return std::unexpected(allocation_error());
          return {};
        } else if constexpr (std::is_same_v<Kind, f::Brightness>) {
          const f::Brightness& b = params;
          if (!in_range(b.factor, 0.0f, 10.0f)) {
            return std::unexpected(range_error("brightness must be finite and between 0 and 10, got ", b.factor));
          }
          brightness(surface, b.factor);
          return {};
        } else if constexpr (std::is_same_v<Kind, f::Grayscale>) {
          const f::Grayscale& g = params;
          if (!in_range(g.amount, 0.0f, 1.0f)) {
            return std::unexpected(range_error("grayscale must be finite and between 0 and 1, got ", g.amount));
          }
          grayscale(surface, g.amount);
          return {};
        } else if constexpr (std::is_same_v<Kind, f::Opacity>) {
          const f::Opacity& o = params;
          if (!in_range(o.opacity, 0.0f, 1.0f)) {
            return std::unexpected(range_error("filter opacity must be finite and between 0 and 1, got ", o.opacity));
          }
          opacity(surface, o.opacity);
          return {};
        } else if constexpr (std::is_same_v<Kind, f::ChromaticAberration>) {
          const f::ChromaticAberration& c = params;
          if (!std::isfinite(c.offset_x) || !std::isfinite(c.offset_y) || !std::isfinite(c.angle)) {
            return std::unexpected(RenderError::scene("chromatic aberration parameters must be finite"));
          }
          const float dx = c.offset_x * std::cos(c.angle) - c.offset_y * std::sin(c.angle);
          const float dy = c.offset_x * std::sin(c.angle) + c.offset_y * std::cos(c.angle);
          if (std::fabs(dx) < 1e-6f && std::fabs(dy) < 1e-6f) return {};
          auto copy = try_allocate(surface.bytes().size());
          if (!copy) return std::unexpected(allocation_error());
          std::memcpy(copy->data(), surface.bytes().data(), surface.bytes().size());
          chromatic_aberration(surface, dx, dy, *copy);
          recycle_buffer(std::move(*copy));
          return {};
        } else if constexpr (std::is_same_v<Kind, f::Vignette>) {
          const f::Vignette& v = params;
          if (!std::isfinite(v.radius) || !std::isfinite(v.strength) || !std::isfinite(v.roundness)) {
            return std::unexpected(RenderError::scene("vignette parameters must be finite"));
          }
          std::vector<float> columns;
          try {
            columns.resize(surface.width());
          } catch (const std::bad_alloc&) {
            return std::unexpected(allocation_error());
          }
          vignette(surface, v, columns);
          return {};
        } else if constexpr (std::is_same_v<Kind, f::Contrast>) {
          const f::Contrast& c = params;
          if (!non_negative_finite(c.factor)) {
            return std::unexpected(RenderError::scene("contrast factor must be non-negative and finite"));
          }
          contrast(surface, c.factor);
          return {};
        } else if constexpr (std::is_same_v<Kind, f::Saturation>) {
          const f::Saturation& s = params;
          if (!non_negative_finite(s.factor)) {
            return std::unexpected(RenderError::scene("saturation factor must be non-negative and finite"));
          }
          saturation(surface, s.factor);
          return {};
        } else if constexpr (std::is_same_v<Kind, f::HueRotate>) {
          const f::HueRotate& h = params;
          if (!std::isfinite(h.degrees)) return std::unexpected(RenderError::scene("hue degrees must be finite"));
          const float h0 = std::fmod(std::fmod(h.degrees, 360.0f) + 360.0f, 360.0f);
          if (std::fabs(h0) < 1e-4f) return {};
          hue_rotate(surface, h0);
          return {};
        } else if constexpr (std::is_same_v<Kind, f::Invert>) {
          const f::Invert& i = params;
          if (!in_range(i.amount, 0.0f, 1.0f)) {
            return std::unexpected(range_error("invert amount must be finite and between 0 and 1, got ", i.amount));
          }
          invert(surface, i.amount);
          return {};
        } else if constexpr (std::is_same_v<Kind, f::Tint>) {
          const f::Tint& t = params;
          if (!in_range(t.amount, 0.0f, 1.0f)) {
            return std::unexpected(range_error("tint amount must be finite and between 0 and 1, got ", t.amount));
          }
          tint(surface, t.color, t.amount);
          return {};
        } else if constexpr (std::is_same_v<Kind, f::Duotone>) {
          const f::Duotone& d = params;
          duotone(surface, d.dark, d.light);
          return {};
        } else if constexpr (std::is_same_v<Kind, f::ColorGrading>) {
          const f::ColorGrading& g = params;
          if (!non_negative_finite(g.contrast) || !non_negative_finite(g.saturation) ||
              !std::isfinite(g.gamma) || !(g.gamma > 0.0f)) {
            return std::unexpected(RenderError::scene("color grading parameters must be positive/finite"));
          }
          color_grading(surface, g);
          return {};
        } else if constexpr (std::is_same_v<Kind, f::ColorKey>) {
          const f::ColorKey& k = params;
          if (!non_negative_finite(k.tolerance) || !non_negative_finite(k.softness) ||
              !std::isfinite(k.spill)) {
            return std::unexpected(RenderError::scene("color key parameters must be non-negative and finite"));
          }
          color_key(surface, k);
          return {};
        } else {
          static_assert(std::is_same_v<Kind, f::CameraMotionBlur>);
          const f::CameraMotionBlur& m = params;
          if (!std::isfinite(m.shutter_angle) || !std::isfinite(m.phase)) {
            return std::unexpected(RenderError::scene("CameraMotionBlur parameters must be finite"));
          }
          return camera_motion_blur(surface, m);
        }
      },
      filter);
}

}  // namespace orvane::scene

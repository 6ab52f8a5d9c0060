// Scene tests of strokes: what the canvas draws of a stroke and what cairo draws of
// the same, and the paths both are given.
#pragma once

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "cairo_paths.h"
#include "scene/canvas.h"
#include "scene/path.h"
#include "scene/path_data.h"
#include "scene/pixmap.h"
#include "scene/wide_strokes.h"

namespace orvane::scene::testing {

inline Path parsed(const std::string& d) {
  auto path = build_path_from_data(d);
  EXPECT_TRUE(path) << d;
  return path ? *path : *build_path_from_data("M 0 0 L 1 1");
}

// An A8 surface of w x h and a context drawing on it under `t`.
struct Surface {
  Surface(std::uint32_t w, std::uint32_t h) : width(w), height(h) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_A8, int(w), int(h));
    cr = cairo_create(surface);
  }
  ~Surface() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  std::vector<std::uint8_t> coverage() {
    cairo_surface_flush(surface);
    std::vector<std::uint8_t> out(std::size_t(width) * height);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (std::uint32_t y = 0; y < height; ++y)
      std::copy_n(data + std::ptrdiff_t(y) * stride, width, out.begin() + std::ptrdiff_t(y) * width);
    return out;
  }

  std::uint32_t width, height;
  cairo_surface_t* surface;
  cairo_t* cr;
};

// Cairo's own stroke of `path` under `t`.
inline std::vector<std::uint8_t> cairo_stroke_of(const Path& path, const TransformD& t, const Stroke& stroke,
                                          std::uint32_t w, std::uint32_t h) {
  Surface s(w, h);
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.sx, t.ky, t.kx, t.sy, t.tx, t.ty);
  cairo_set_matrix(s.cr, &m);
  append_path(s.cr, path);
  set_stroke_style(s.cr, stroke);
  cairo_stroke(s.cr);
  return s.coverage();
}

// A path in frame pixels filled whole by cairo with the nonzero rule.
inline std::vector<std::uint8_t> fill_of(const PathD& outline, std::uint32_t w, std::uint32_t h) {
  Surface s(w, h);
  append_path(s.cr, outline);
  cairo_set_fill_rule(s.cr, CAIRO_FILL_RULE_WINDING);
  cairo_fill(s.cr);
  return s.coverage();
}

// The outline of the same stroke, filled by cairo in frame pixels.
inline std::vector<std::uint8_t> outline_fill_of(const Path& path, const TransformD& t, const Stroke& stroke,
                                          std::uint32_t w, std::uint32_t h) {
  return fill_of(stroke_outline(path, t, stroke, w, h), w, h);
}

struct Difference {
  int largest = 0;
  int pixels = 0;
  int covered = 0;
  std::uint32_t x = 0, y = 0;  // where the largest is
};

inline Difference compare(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, std::uint32_t w) {
  Difference d;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int diff = std::abs(int{a[i]} - int{b[i]});
    if (diff > d.largest) {
      d.largest = diff;
      d.x = std::uint32_t(i % w);
      d.y = std::uint32_t(i / w);
    }
    d.pixels += diff != 0;
    d.covered += a[i] != 0;
  }
  return d;
}

// Each of the stroke's edges lies within 0.1 px of where cairo's lies (each drawn to
// within 0.1 px of the true edge, from other flattened points): a pixel an edge
// crosses may differ by 0.2 of full coverage, and no pixel by more.
constexpr int kFlattening = 51;

// The alpha a stroke leaves on a clear frame of w x h drawn through the canvas.
inline std::vector<std::uint8_t> stroked(const Path& path, const Stroke& stroke, std::uint32_t w, std::uint32_t h) {
  Pixmap frame = *Pixmap::create(w, h);
  EXPECT_TRUE(stroke_path(frame, path, PaintColor{1, 1, 1, 1}, stroke, Transform::identity()));
  std::vector<std::uint8_t> out(std::size_t(w) * h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) out[std::size_t(y) * w + x] = frame.row(y)[4 * x + 3];
  return out;
}

// Many small curves under a pen far wider than they are: from (960, 540), `count`
// pairs of 50 px bumps back and forth.
inline std::string bumps(int count) {
  std::string d = "M 960 540";
  for (int i = 0; i < count; ++i) d += " Q 985 590 1010 540 Q 985 490 960 540";
  return d;
}

}  // namespace orvane::scene::testing

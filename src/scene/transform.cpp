/*
 * Builds, multiplies and inverts 2D affine transforms. Both products share one template, so float
 * and double versions compose in the same order. A factor from shown_scale is meant to be divided
 * out again by unscaled, which snaps away the rounding left over. Inversion and box mapping work
 * only in double, so a float transform passes through widen first.
 */
#include "scene/transform.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

namespace orvane::scene {

Transform Transform::rotate_degrees(float degrees) {
  const float r = degrees * 0.017453292f;
  const float c = std::cos(r);
  const float s = std::sin(r);
  return {c, -s, s, c, 0.0f, 0.0f};
}

namespace {

// The matrix product of two affine transforms with the same field names.
template <typename T>
T multiply(const T& a, const T& b) {
  return {a.sx * b.sx + a.kx * b.ky,        a.sx * b.kx + a.kx * b.sy,
          a.ky * b.sx + a.sy * b.ky,        a.ky * b.kx + a.sy * b.sy,
          a.sx * b.tx + a.kx * b.ty + a.tx, a.ky * b.tx + a.sy * b.ty + a.ty};
}

}  // namespace

Transform operator*(const Transform& a, const Transform& b) { return multiply(a, b); }

float shown_scale(const Transform& t) {
  const double s = std::max(std::hypot(static_cast<double>(t.sx), static_cast<double>(t.ky)),
                            std::hypot(static_cast<double>(t.kx), static_cast<double>(t.sy)));
  if (!std::isfinite(s) || !(s > 0) || std::abs(s - 1.0) <= 1e-6) return 1.0f;
  const auto narrow = static_cast<float>(s);
  // Two finite floats can still overflow here: sx = ky = 3e38 gives about 4.2e38, past the float
  // range.
  return std::isfinite(narrow) && narrow > 0 ? narrow : 1.0f;
}

Transform snap_to_translation(const Transform& t) {
  constexpr float kSlack = 1e-5f;
  if (std::abs(t.sx - 1.0f) <= kSlack && std::abs(t.kx) <= kSlack && std::abs(t.ky) <= kSlack &&
      std::abs(t.sy - 1.0f) <= kSlack) {
    return Transform::translate(t.tx, t.ty);
  }
  return t;
}

Transform unscaled(const Transform& t, float s) {
  // The scale is the right factor, so tx and ty stay unchanged; s must not be zero, which
  // shown_scale never returns.
  return snap_to_translation(t * Transform::scale(1.0f / s, 1.0f / s));
}

TransformD widen(const Transform& t) { return {t.sx, t.kx, t.ky, t.sy, t.tx, t.ty}; }

TransformD operator*(const TransformD& a, const TransformD& b) { return multiply(a, b); }

BoxD mapped_box(const TransformD& t, double left, double top, double right, double bottom) {
  double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x;
  double min_y = min_x, max_y = -min_x;
  for (const double x : {left, right}) {
    for (const double y : {top, bottom}) {
      const double dx = t.sx * x + t.kx * y + t.tx;
      const double dy = t.ky * x + t.sy * y + t.ty;
      // The running bound comes first because std::min and std::max return their first argument
      // when the comparison involves NaN.
      min_x = std::min(min_x, dx);
      max_x = std::max(max_x, dx);
      min_y = std::min(min_y, dy);
      max_y = std::max(max_y, dy);
    }
  }
  return {min_x, min_y, max_x, max_y};
}

std::optional<TransformD> invert(const TransformD& t) {
  const double det = t.sx * t.sy - t.kx * t.ky;
  if (!std::isfinite(det) || det == 0.0) return std::nullopt;
  const double inv = 1.0 / det;
  TransformD r{t.sy * inv, -t.kx * inv, -t.ky * inv, t.sx * inv, 0.0, 0.0};
  // Needs r's linear part already set: scale 2 with tx = 6 gives r.sx = 0.5 and r.tx = -3.
  r.tx = -(r.sx * t.tx + r.kx * t.ty);
  r.ty = -(r.ky * t.tx + r.sy * t.ty);
  // A tiny nonzero determinant passes the test above, yet its reciprocal can overflow.
  if (!std::isfinite(r.sx) || !std::isfinite(r.kx) || !std::isfinite(r.ky) ||
      !std::isfinite(r.sy) || !std::isfinite(r.tx) || !std::isfinite(r.ty)) {
    return std::nullopt;
  }
  return r;
}

}  // namespace orvane::scene

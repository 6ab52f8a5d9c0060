// A 2D affine transform of six 32-bit floats, as every drawing case passes it down the
// scene tree: (x, y) maps to (sx x + kx y + tx, ky x + sy y + ty).
#pragma once

#include <optional>

namespace orvane::scene {

struct Transform {
  float sx = 1.0f;
  float kx = 0.0f;
  float ky = 0.0f;
  float sy = 1.0f;
  float tx = 0.0f;
  float ty = 0.0f;

  [[nodiscard]] static constexpr Transform identity() { return {}; }
  [[nodiscard]] static constexpr Transform translate(float x, float y) {
    return {1.0f, 0.0f, 0.0f, 1.0f, x, y};
  }
  [[nodiscard]] static constexpr Transform scale(float x, float y) {
    return {x, 0.0f, 0.0f, y, 0.0f, 0.0f};
  }
  // `degrees` turns clockwise on screen (y grows downwards).
  [[nodiscard]] static Transform rotate_degrees(float degrees);

  [[nodiscard]] constexpr bool is_identity() const {
    return sx == 1.0f && kx == 0.0f && ky == 0.0f && sy == 1.0f && tx == 0.0f && ty == 0.0f;
  }
  // Only a translation (any amount).
  [[nodiscard]] constexpr bool is_translate() const {
    return sx == 1.0f && kx == 0.0f && ky == 0.0f && sy == 1.0f;
  }

  friend constexpr bool operator==(const Transform&, const Transform&) = default;
};

// a x b: `b` is applied to points first, then `a`.
[[nodiscard]] Transform operator*(const Transform& a, const Transform& b);

// How much `t` enlarges at most: the longer of the images of the two unit axes,
// max(hypot(sx, ky), hypot(kx, sy)). Text and emoji are rasterised at their size
// times this factor so that a scaled group shows them sharp, not resampled. A
// factor within 1e-6 of 1 is 1, and so is a non-finite or non-positive one
// (those draw at the node's own size, as an unscaled transform does).
[[nodiscard]] float shown_scale(const Transform& t);

// `t` whose linear part lies within 1e-5 of the identity, taken as its
// translation alone, so that undoing a group's scale leaves an exact
// translation (or the identity) and integer placement; other transforms as given.
[[nodiscard]] Transform snap_to_translation(const Transform& t);

// t x scale(1 / s), snapped as snap_to_translation does: how content prepared at the
// shown scale s is painted so that it lands on whole pixels as unscaled content does.
[[nodiscard]] Transform unscaled(const Transform& t, float s);

// In double precision, for mapping device pixels back into a source.
struct TransformD {
  double sx = 1.0, kx = 0.0, ky = 0.0, sy = 1.0, tx = 0.0, ty = 0.0;
};
[[nodiscard]] TransformD widen(const Transform& t);
// Nothing when the transform is singular or not finite.
[[nodiscard]] std::optional<TransformD> invert(const TransformD& t);
[[nodiscard]] TransformD operator*(const TransformD& a, const TransformD& b);

// The axis-aligned box that a rectangle covers once mapped by a transform.
struct BoxD {
  double min_x = 0.0, min_y = 0.0, max_x = 0.0, max_y = 0.0;
};
// The box of [left, right] x [top, bottom] mapped by `t`: the extremes of its four
// corners (a corner mapped to NaN is left out).
[[nodiscard]] BoxD mapped_box(const TransformD& t, double left, double top, double right, double bottom);

}  // namespace orvane::scene

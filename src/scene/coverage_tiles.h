// The coverage rasterizer behind the canvas (canvas.h): a path filled or stroked
// under a transform becomes anti-aliased 8-bit coverage, one tile of the target at a
// time, each tile handed on to be composited. Cairo rasterizes; far pieces are cut
// first (far_paths.h); a stroke is counted against its frame's stroke budget
// (stroke_budget.h), and one too wide for cairo's stroker is filled as its outline
// (wide_strokes.h), tile by tile where that counts less (outline_tiles.h).
//
// The coverage tile is kept per thread and reused; any thread.
#pragma once

#include <pixman.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <type_traits>

#include "model/render_error.h"
#include "scene/canvas.h"
#include "scene/path.h"
#include "scene/stroke_budget.h"
#include "scene/transform.h"

namespace orvane::scene {

// Whether every entry of `t` is finite.
[[nodiscard]] bool finite(const TransformD& t);

// A box of device pixels, half-open.
struct DeviceBox {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  [[nodiscard]] bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// Where each tile's coverage goes: composite(mask, x, y, w, h), the mask an a8 image
// whose pixel (0, 0) is the device pixel (x, y), valid for the call. Refers to a
// callable that outlives it (passed straight to for_each_coverage_tile).
class TileSink {
 public:
  template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, TileSink>)
  TileSink(F&& f)  // NOLINT: converts from any callable, as a function reference does
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* object, pixman_image_t* mask, int x, int y, int w, int h) {
          (*static_cast<std::remove_reference_t<F>*>(object))(mask, x, y, w, h);
        }) {}

  void operator()(pixman_image_t* mask, int x, int y, int w, int h) const { call_(object_, mask, x, y, w, h); }

 private:
  void* object_;
  void (*call_)(void*, pixman_image_t*, int, int, int, int);
};

// Rasterizes the coverage of `path` (filled, or stroked when `stroke` is set, counted
// against `budget`, which is then not null) under `transform` at `alpha` over a
// target of target_w x target_h, and hands each tile to `composite`. Draws nothing
// for a transform without an inverse or a path beside the target. A stroke over the
// budget draws nothing and fails with a Scene error naming the budget; once the
// budget's cancel flag is set, drawing stops between tiles with Cancelled.
[[nodiscard]] std::expected<void, model::RenderError> for_each_coverage_tile(
    std::uint32_t target_w, std::uint32_t target_h, const Path& path, const Transform& transform,
    const Stroke* stroke, StrokeBudget* budget, double alpha, const TileSink& composite);

}  // namespace orvane::scene

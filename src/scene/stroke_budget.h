// The stroke budget: what the strokes of one frame may ask of the rasterizer,
// counted before each is drawn. The rasterizer's work grows with the pixel rows each
// edge crosses, and more than in proportion where many edges cross the same rows: a
// pen far wider than its path's curves lays thousands of edges over each other.
//
// Each stroke adds its count to its frame's, and the stroke that would take the
// frame's count past kStrokeBudgetRows draws nothing and ends the frame. A stroke
// given to cairo's stroker counts, for each segment, the rows of its box widened by
// the pen. A stroke filled as its outline (wide_strokes.h) counts first the same on
// its path (the outliner's work grows with the path's segments and with how far the
// pen reaches across the frame), then, once the outline is built, the smaller of the
// rows its edges cross filled whole and what filling it tile by tile counts
// (OutlineTiles), and is filled the way that counted less.
//
// Pure functions of their arguments; a StrokeBudget belongs to one frame, on one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "scene/path.h"
#include "scene/transform.h"

namespace orvane::scene {

// The pixel rows the strokes of one frame may cross in all.
inline constexpr double kStrokeBudgetRows = 6'000'000.0;

// The count of one frame's strokes so far, and the frame's cancel flag (or null):
// once it is set, a stroke stops within its work (between the path's segments, the
// outline's polygons and the tiles it fills) and draws no more.
struct StrokeBudget {
  double rows = 0.0;
  const std::atomic<bool>* cancel = nullptr;

  // The rows the frame's next strokes may still count.
  [[nodiscard]] double left() const { return kStrokeBudgetRows - rows; }
  [[nodiscard]] bool cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }
};

// The rows of a frame `height` pixels tall that the edges of `path` cross, each
// edge widened by `widen` pixels above and below; the path's points are mapped by
// `to_frame` (frame pixels already under the identity).
[[nodiscard]] double edge_rows(const Path& path, const TransformD& to_frame, double widen, std::uint32_t height);
[[nodiscard]] double edge_rows(const PathD& path, const TransformD& to_frame, double widen, std::uint32_t height);

// The error of a frame whose strokes would count `rows`, more than the budget.
[[nodiscard]] std::string stroke_budget_message(double rows);

}  // namespace orvane::scene

// The renderer state (`NativeRenderer`) that drawing needs beyond the node list: the
// text state, the media services with their caches, and the asset roots that confine
// which local media paths nodes may name. The render driver builds one per native
// render before any frame is drawn; every frame job then draws with it at once.
//
// `RenderContext` is the per-frame view of it that drawing passes down the tree. It
// borrows from the renderer for one rasterize_scene call and adds the render's frame
// rate, the sampling rate of video nodes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "scene/font_state.h"
#include "scene/media_services.h"
#include "scene/stroke_budget.h"

namespace orvane::scene {

struct NativeRenderer {
  FontState font_state;
  AssetRoots asset_roots;  // not changed once frames are drawn
  // The image, video, GIF, Lottie and audio caches, behind their own locks.
  std::unique_ptr<MediaServices> media;
  // The SVG renderer programs of the render, or null: each SVG rendering then starts a
  // program of its own. Ended before the caches. (Shared ownership only because its
  // type is not defined here: the deleter is fixed where the pool is made.)
  std::shared_ptr<media::SvgHelperPool> svg_helpers{};
};

// A renderer with the default fonts, no asset roots and `media` (never null), whose
// caches start empty.
[[nodiscard]] NativeRenderer new_native_renderer(std::unique_ptr<MediaServices> media);

// Replaces the asset roots; an absent list removes the restriction.
[[nodiscard]] NativeRenderer with_sandbox_roots(NativeRenderer renderer, AssetRoots roots);

// Drops every cached image and starts an empty image cache with a budget of
// `budget_bytes`, or 1 byte when it is 0.
[[nodiscard]] NativeRenderer with_image_cache_bytes(NativeRenderer renderer,
                                                    std::uint64_t budget_bytes);

struct RenderContext {
  FontState& font_state;
  MediaServices& media;
  const AssetRoots& asset_roots;
  double fps = 0.0;  // frames per second of the render; the sampling rate of Video nodes
  // The render's cancel flag, or null when nothing can cancel this drawing. Work that can
  // run long (decoding, SVG rendering, text drawing) reads it between steps and stops
  // with `Cancelled` once it is set.
  const std::atomic<bool>* cancel = nullptr;
  // The renderer's SVG renderer programs, or null; handed to load_image with each request.
  media::SvgHelperPool* svg_helpers = nullptr;
  // The frame's strokes counted so far against the stroke budget, with the cancel flag.
  StrokeBudget strokes{0.0, cancel};
};

// True once the context's render was cancelled.
[[nodiscard]] inline bool cancelled(const RenderContext& context) {
  return context.cancel != nullptr && context.cancel->load(std::memory_order_relaxed);
}

[[nodiscard]] inline RenderContext make_render_context(NativeRenderer& renderer, double fps,
                                                       const std::atomic<bool>* cancel = nullptr) {
  return RenderContext{renderer.font_state, *renderer.media, renderer.asset_roots, fps, cancel,
                       renderer.svg_helpers.get()};
}

}  // namespace orvane::scene

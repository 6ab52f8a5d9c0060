// Owning handles for cairo objects. Cairo only turns paths into coverage here; the
// compositing happens in pixman (pixman_handles.h).
#pragma once

#include <cairo.h>

#include <memory>

namespace orvane::scene {

struct CairoSurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceFree>;
using CairoPtr = std::unique_ptr<cairo_t, CairoFree>;

}  // namespace orvane::scene

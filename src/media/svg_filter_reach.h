// How far a document's filters carry a pixel: the bound that lets a window of a
// filtered document be rendered instead of the whole document; and the document
// placed in a root of the window's own size, for the SVG library to draw it there.
//
// The SVG library draws a filter (and a mask, and group opacity) on intermediate
// surfaces cut to what the target surface holds, so a window of a filtered
// document misses what a blur, an offset or a morphology would bring in from
// outside it. Rendered over the window grown on every side by the reach given
// here, the window's own pixels are those of the whole rendering.
//
// The reach is read from the markup alone, soundly or not at all: every filter
// primitive whose reach is known adds it (a blur 3 standard deviations, an offset
// or a drop shadow its offsets, a morphology its radius, a displacement map its
// scale, a convolution its order in pixels, lighting a pixel), a filter reaches
// the sum of its primitives, and the document the largest filter times the number
// of elements that may carry one (filtered elements may nest). User units become
// document pixels through the largest scale of every transform in the document
// (each counted as at least 1) and of the root viewBox. Anything else that could
// carry a pixel further, or scale a filter by what the markup does not say, makes
// the reach unbounded, and the document is rendered whole:
//   - a primitive not listed above (feTile among them), a kernelUnitLength, a
//     filter whose primitiveUnits are objectBoundingBox;
//   - CSS filter functions (blur(), drop-shadow()), a transform in CSS, a
//     transform that cannot be read;
//   - an internal DTD subset (its attribute defaults and entities make elements
//     what their markup does not show), an xml-stylesheet instruction, markup
//     not read as XML reads it (svg_markup.h);
//   - XInclude, nested SVG images, and, once something has
//     a reach, markers, patterns, symbols, nested svg elements, or mask or clip
//     contents in objectBoundingBox units (each scales its contents by what only
//     the layout knows).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "media/svg_filter_work.h"

namespace orvane::media {

struct SvgFilterReach {
  // What a rendering of the document at scale s must add around a window on every
  // side: ceil(document_pixels * s + pixels). Unbounded when !bounded.
  double document_pixels = 0.0;
  double pixels = 0.0;
  bool bounded = true;
  friend bool operator==(const SvgFilterReach&, const SvgFilterReach&) = default;
};

// The reach of the document `bytes`, whose size in pixels the SVG library gives as
// width x height (for the root viewBox's scale); and, with `work`, what its
// filters cost a pixel (svg_filter_work.h), unknown where the reach is unbounded.
[[nodiscard]] SvgFilterReach svg_filter_reach(std::span<const std::uint8_t> bytes, double width,
                                              double height, SvgFilterWork* work = nullptr);

// The document `bytes` (of width x height pixels) placed in a document of its own
// whose viewport is only the window (x, y, w, h) of its rendering scaled by
// (scale_x, scale_y): the original root becomes a nested svg of its own size at the
// origin (so that its percentages and viewBox resolve as before), inside a root of
// w x h pixels, under a group that scales it and moves the window's corner to the
// origin. The SVG library sizes a filter's
// surfaces by the root's viewport, so a window of a zoomed document then costs
// what the window holds, not what the whole rendering would. Nothing (the
// document is then drawn as it is) when the root element cannot be found, when
// the prolog holds more than the root's markup shows (an internal DTD subset, an
// xml-stylesheet instruction), or when either viewport would be empty.
[[nodiscard]] std::optional<std::string> svg_in_window(std::span<const std::uint8_t> bytes, double width,
                                                       double height, double scale_x, double scale_y,
                                                       std::uint64_t x, std::uint64_t y, std::uint64_t w,
                                                       std::uint64_t h);

}  // namespace orvane::media

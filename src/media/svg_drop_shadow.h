// Drop shadows written as the filter steps they stand for. The platform's SVG
// library (2.54) does not know feDropShadow, and leaves out every element whose
// filter uses one, without an error; written as the standard's equivalent steps,
// a drop shadow is drawn.
//
// Each feDropShadow element that is a child of a filter element becomes, with
// `in` as written (or SourceGraphic when it is the filter's first step, or the
// previous step's result, named by an offset of 0 that passes it on):
//
//   <feGaussianBlur in="{in}" stdDeviation="{stdDeviation, else 2}"/>
//   <feOffset dx="{dx, else 2}" dy="{dy, else 2}" result="{shadow}"/>
//   <feFlood/>
//   <feComposite in2="{shadow}" operator="in"/>
//   <feMerge id x y width height result><feMergeNode/><feMergeNode in="{in}"/></feMerge>
//
// The blur of the input stands for the blur of its alpha: only the alpha of the
// offset blur is used. The merge keeps the element's id, primitive region and
// result as written; every other attribute (flood-color, flood-opacity, style,
// class, color-interpolation-filters...) goes to each step, where only those that
// apply take effect. Its children (animations, descriptions) are dropped. The
// names of the steps' own results are unique in the document. One difference
// remains: without a region of its own, a drop shadow of a named result takes the
// filter region where feDropShadow takes that result's region.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::media {

// `text` with each drop shadow written as its steps; nothing when it has none,
// or when its markup cannot be read (svg_markup.h), which is then left to the
// library as it is.
[[nodiscard]] std::optional<std::string> svg_drop_shadows_expanded(std::string_view text);

}  // namespace orvane::media

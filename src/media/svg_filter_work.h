// What drawing a document's filters costs, counted from its markup before
// anything is drawn: the counted limit of an SVG rendering, which decides
// whether and at what scale a document renders, the same way on a quiet machine
// and on a busy one.
//
// The SVG library works a filter on surfaces of the whole surface it draws on
// (a window of the rendering grown by the filters' reach, or the whole
// rendering), one surface a step, over every element that carries the filter,
// each time the element is drawn (once, plus once for every `use` or mask that
// draws it again). The work is counted in units of pixel steps: each pixel of
// the surface drawn on costs kSvgTargetWork, and each pixel of every filter
// surface the weight of its step (primitive_work() in svg_filter_reach.cpp), so
// that the count follows the CPU time a rendering takes (one unit is 5 to 9 ns of
// the renderer's CPU here, whatever the step: bench/svg "limit") and bounds its
// memory: every
// surface costs at least 4 units a pixel, so the surfaces of a rendering within
// kSvgWorkLimit hold at most kSvgWorkLimit bytes, well within the renderer's
// memory limit.
//
// A morphology's step reads (2 rx + 1) x (2 ry + 1) pixels for each pixel it
// writes, rx and ry its radii in pixels of the rendering, so its weight grows
// with the square of the rendering's scale, up to kSvgMorphologyCells: past
// about 10 pixels of radius the SVG library's morphology costs the same whatever
// the radius (measured with librsvg 2.54: 3 us a pixel at radius 14 and at 300).
// The work of a filter a pixel is constant + min(linear s + quadratic s^2,
// morphologies x kSvgMorphologyCells) at a rendering s times the document's own
// pixel size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::media {

// The most cells a morphology's step is counted to read for each pixel.
inline constexpr double kSvgMorphologyCells = 1024.0;
// Units a pixel of the surface drawn on costs, filters or not.
inline constexpr double kSvgTargetWork = 4.0;
// The counted limit of one rendering, in units: a document at the limit takes the
// renderer 0.6 to 2.9 s of CPU here by the kind of its step, and at most 212 MiB
// (bench/svg "limit"), a tenth of the CPU-time backstop (SvgLimits::cpu_time).
inline constexpr std::uint64_t kSvgWorkLimit = 256'000'000;

// Units a filter surface pixel costs, at a rendering s times the document's own
// pixel size: constant + min(linear s + quadratic s^2, morphologies x
// kSvgMorphologyCells). Unknown (known false) when the markup does not say what
// is drawn how often.
struct SvgFilterWork {
  double constant = 0.0;
  double linear = 0.0;
  double quadratic = 0.0;
  double morphologies = 0.0;  // morphology steps drawn
  bool known = true;
  // The filters work on surfaces of the whole rendering, not of the window drawn
  // (a document the renderer draws from itself, not placed in a window's own).
  bool on_whole_rendering = false;
  SvgFilterWork& operator+=(const SvgFilterWork& other);
  friend bool operator==(const SvgFilterWork&, const SvgFilterWork&) = default;
};

// The units of a rendering at scale `scale` (of the document's own pixel size)
// that draws on a surface of `surface_pixels` pixels, of a whole rendering of
// `whole_pixels`: the surface's own kSvgTargetWork a pixel and the filters'
// work on surfaces of that size (of the whole rendering's when
// work.on_whole_rendering). Infinite when the work is unknown.
[[nodiscard]] double svg_work_count(const SvgFilterWork& work, double scale, std::uint64_t surface_pixels,
                                    std::uint64_t whole_pixels);

// The weight of one filter step: units a surface pixel for the steps whose cost
// does not change with the scale, and a morphology's radii in user units.
struct SvgPrimitiveWork {
  double weight = 0.0;
  double radius_x = 0.0;
  double radius_y = 0.0;
  bool morphology = false;
};

// What the counting needs of one element of the document, in document order.
struct SvgElementFacts {
  std::string_view name;       // the local name
  std::string_view id;         // its id, or empty
  std::string_view reference;  // the href of a `use` ("#id" draws that element again), or empty
  std::string_view mask;       // its mask attribute ("url(#id)"), or empty
  std::string_view filter;     // its filter attribute ("url(#id)"), or empty
  bool any_filter = false;     // it may carry a filter that cannot be named (a style)
  bool empty = false;          // an empty element tag: no children follow
};

// Tallies the work of a document's filters from its elements, read in document
// order: open() each start tag, close() each end tag, primitive() each filter
// step (within the filter element last opened). Each element drawn costs the
// work of its filter (the largest of the document's for one whose filter cannot
// be named), its children's, and, for a `use` or an element drawn through a
// mask, that of the element or mask contents it draws again; the contents of
// definitions (defs, masks, clip paths, symbols, patterns, markers, filters)
// cost only where they are drawn. A reference that loops makes the work
// unknown, as a library would not draw it.
class SvgWorkTally {
 public:
  void open(const SvgElementFacts& element);
  void close();
  void primitive(const SvgPrimitiveWork& step);
  // Every element may carry any filter (a style sheet names filters).
  void any_element_filtered() { any_filtered_ = true; }
  // The work a pixel, user units made document pixels by `user_to_pixels`.
  [[nodiscard]] SvgFilterWork finish(double user_to_pixels) const;

 private:
  struct Element {
    std::string id;
    std::string reference;
    std::string mask;
    std::string filter;
    bool any_filter = false;
    bool is_filter = false;
    bool drawn = true;  // drawn where it stands (not a definition's content)
    std::vector<std::size_t> children;
    SvgFilterWork steps;  // a filter element's own steps, in user units
  };
  std::vector<Element> elements_;
  std::vector<std::size_t> open_;
  std::optional<std::size_t> filter_;  // the filter element being read
  bool any_filtered_ = false;
};

}  // namespace orvane::media

// What a document's filters cost a pixel, counted from its markup: every element
// drawn pays its filter's steps once each time it is drawn; the count of a
// rendering follows its pixels, and a morphology's the square of its radius.
#include "media/svg_filter_work.h"

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>
#include <string_view>

#include "media/svg_filter_reach.h"

namespace orvane::media {
namespace {

SvgFilterWork work_of(std::string_view body, std::string_view root = "width='100' height='100'") {
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' " + std::string(root) + ">" +
                          std::string(body) + "</svg>";
  SvgFilterWork work{1, 1, 1, false};
  (void)svg_filter_reach(std::span(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()), 100, 100,
                         &work);
  return work;
}

constexpr std::string_view kBlur = "<filter id='b'><feGaussianBlur stdDeviation='2'/></filter>";
// A blur's filter: the element's own surface and the result drawn back (8), the blur (20).
constexpr double kBlurWork = 28;

TEST(SvgFilterWork, EachDrawnElementPaysItsFilter) {
  struct Case {
    const char* name;
    std::string body;
    SvgFilterWork work;
    std::string_view root = "width='100' height='100'";
  };
  const std::string blur(kBlur);
  const Case kCases[] = {
      {"no filter", "<rect width='5' height='5'/>", {}},
      {"an unused filter", blur + "<rect width='5' height='5'/>", {}},
      {"one element", blur + "<rect width='5' height='5' filter='url(#b)'/>", {kBlurWork}},
      {"two elements, and a group around one",
       blur + "<g filter=\"url( '#b' )\"><rect filter='url(#b)'/></g><rect filter='url(#b)'/>", {3 * kBlurWork}},
      {"each filter its own steps",
       blur + "<filter id='o'><feOffset dx='1'/><feFlood/><feComposite operator='in' in2='SourceAlpha'/>"
              "<feMerge><feMergeNode/><feMergeNode in='SourceGraphic'/></feMerge></filter>"
              "<rect filter='url(#b)'/><rect filter='url(#o)'/>",
       {kBlurWork + 8 + 4 + 4 + 16 + 16}},
      {"a filter named nowhere costs nothing", blur + "<rect filter='url(#nothing)'/>", {}},
      {"a use draws its element again, before or after it",
       "<use href='#r'/>" + blur + "<rect id='r' filter='url(#b)'/><use href='#r'/><use xlink:href='#r'/>",
       {4 * kBlurWork}},
      {"definitions cost where they are drawn",
       "<defs>" + blur + "<g id='d'><rect filter='url(#b)'/></g></defs><use href='#d'/><use href='#d'/>",
       {2 * kBlurWork}},
      {"uses of uses multiply",
       blur + "<defs><rect id='a' filter='url(#b)'/><g id='t'><use href='#a'/><use href='#a'/><use href='#a'/></g>"
              "</defs><use href='#t'/><use href='#t'/>",
       {6 * kBlurWork}},
      {"a mask's contents for every element drawn through it",
       blur + "<mask id='m'><circle r='5' fill='white' filter='url(#b)'/></mask>"
              "<rect mask='url(#m)'/><rect mask='url(#m)'/>",
       {2 * kBlurWork}},
      {"a style that may name a filter pays the largest",
       blur + "<filter id='c'><feOffset/></filter><rect style='filter: url(#c)'/>", {kBlurWork}},
      {"a style sheet: every element the largest",
       "<style>rect { filter: url(#b) }</style>" + blur + "<rect/><rect/>",
       {4 * kBlurWork}},  // the root, the style and two rects: not the filter's own
      {"a turbulence by its octaves", "<filter id='t'><feTurbulence numOctaves='1000'/></filter><rect filter='url(#t)'/>",
       {8 + 20 + 8 * 1000}},
      {"a convolution by its order",
       "<filter id='c'><feConvolveMatrix order='5 3' kernelMatrix='1'/></filter><rect filter='url(#c)'/>",
       {8 + 12 + 15}},
      // (2 rx s + 1)(2 ry s + 1) read per pixel: radii 3 and 1 units of 2 pixels each.
      {"a morphology by its radii, in pixels",
       "<filter id='m'><feMorphology radius='3 1'/></filter><rect filter='url(#m)'/>",
       {8 + 9, 2 * (6 + 2), 4 * 6 * 2, 1}, "width='100' height='100' viewBox='0 0 50 50'"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(work_of(c.body, c.root), c.work);
  }
}

TEST(SvgFilterWork, UnknownWhereTheDrawingCannotBeCounted) {
  const std::string blur(kBlur);
  const std::string kBodies[] = {
      // References that loop.
      blur + "<g id='a' filter='url(#b)'><use href='#a'/></g>",
      blur + "<g id='a'><use href='#c'/></g><g id='c' filter='url(#b)'><use href='#a'/></g>",
      // Filters whose reach has no bound.
      "<filter id='t'><feTile/></filter><g filter='url(#t)'/>",
      "<g style='filter: blur(4px)'/>",
  };
  for (const std::string& body : kBodies) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(work_of(body).known);
  }
}

// The count of a rendering: its surface's pixels, and the filters' work on theirs
// (the whole rendering's where the filters work on it), the morphology's at the
// rendering's scale.
TEST(SvgFilterWork, TheCountFollowsThePixelsAndTheScale) {
  const SvgFilterWork blur{kBlurWork};
  const SvgFilterWork morphology{17, 16, 48, 1};
  SvgFilterWork whole = blur;
  whole.on_whole_rendering = true;
  struct Case {
    SvgFilterWork work;
    double scale;
    std::uint64_t surface, full;
    double count;
  };
  const Case kCases[] = {
      {{}, 1, 1000, 5000, 4 * 1000},
      {blur, 1, 1000, 5000, (4 + kBlurWork) * 1000},
      {blur, 7, 1000, 5000, (4 + kBlurWork) * 1000},
      {whole, 1, 1000, 5000, 4 * 1000 + kBlurWork * 5000},
      {morphology, 1, 10, 10, (4 + 17 + 16 + 48) * 10},
      {morphology, 10, 10, 10, (4 + 17 + 1024) * 10},  // at most kSvgMorphologyCells
      {morphology, 4, 10, 10, (4 + 17 + 64 + 768) * 10},
      {{0, 0, 0, 0, false}, 1, 1, 1, INFINITY},
  };
  for (const Case& c : kCases) {
    EXPECT_DOUBLE_EQ(svg_work_count(c.work, c.scale, c.surface, c.full), c.count);
  }
}

}  // namespace
}  // namespace orvane::media

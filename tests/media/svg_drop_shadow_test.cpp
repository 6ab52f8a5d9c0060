// Drop shadows are drawn as the same documents written with the standard's
// equivalent steps (a blur of the input's alpha, an offset, a flood, a composite,
// a merge under the input).
#include "media/svg_drop_shadow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "image_fixtures.h"
#include "media/image_cache.h"
#include "media_fixtures.h"

namespace orvane::media {
namespace {

using model::ImageFit;

// A rounded gold bar and a navy circle, both through the filter `d`.
std::string document(std::string_view filter, std::string_view root_attributes = "") {
  return "<svg xmlns='http://www.w3.org/2000/svg' width='120' height='100'" + std::string(root_attributes) +
         "><filter id='d' x='-30%' y='-30%' width='160%' height='160%'>" + std::string(filter) +
         "</filter><g filter='url(#d)'><rect x='20' y='20' width='60' height='40' rx='8' fill='gold'/>"
         "<circle cx='80' cy='60' r='18' fill='navy' fill-opacity='0.7'/></g></svg>";
}

model::RgbaImage rendered(const std::string& svg) {
  ImageCache cache;
  auto image = load_image(cache, "data:image/svg+xml;base64," + testing::base64(svg), std::nullopt,
                          {ImageFit::Fill, {120, 100}, 1.0});
  EXPECT_TRUE(image.has_value()) << model::message(image.error());
  return image ? *image->raster : model::RgbaImage{};
}

TEST(SvgDropShadows, DrawnAsTheirEquivalentSteps) {
  struct Case {
    const char* name;
    std::string shadow;
    std::string steps;
    std::string_view root_attributes = "";
  };
  const Case kCases[] = {
      {"defaults", "<feDropShadow/>",
       "<feGaussianBlur in='SourceAlpha' stdDeviation='2'/><feOffset dx='2' dy='2' result='o'/>"
       "<feFlood flood-color='black' flood-opacity='1'/><feComposite in2='o' operator='in'/>"
       "<feMerge><feMergeNode/><feMergeNode in='SourceGraphic'/></feMerge>"},
      {"colour, opacity, offsets, two deviations",
       "<feDropShadow dx='-6' dy='5' stdDeviation='3 1' flood-color='crimson' flood-opacity='0.6'/>",
       "<feGaussianBlur in='SourceAlpha' stdDeviation='3 1'/><feOffset dx='-6' dy='5' result='o'/>"
       "<feFlood flood-color='crimson' flood-opacity='0.6'/><feComposite in2='o' operator='in'/>"
       "<feMerge><feMergeNode/><feMergeNode in='SourceGraphic'/></feMerge>"},
      {"the previous step's result in, its own result out",
       "<feColorMatrix type='hueRotate' values='90'/><feDropShadow dx='3' dy='4' result='s'/>"
       "<feComposite in='SourceGraphic' in2='s' operator='xor'/>",
       "<feColorMatrix type='hueRotate' values='90' result='m'/><feColorMatrix in='m' type='matrix' "
       "values='0 0 0 0 0  0 0 0 0 0  0 0 0 0 0  0 0 0 1 0'/><feGaussianBlur stdDeviation='2'/>"
       "<feOffset dx='3' dy='4' result='o'/><feFlood/><feComposite in2='o' operator='in'/>"
       "<feMerge result='s'><feMergeNode/><feMergeNode in='m'/></feMerge>"
       "<feComposite in='SourceGraphic' in2='s' operator='xor'/>"},
      {"its input, region, style and colour space",
       "<feDropShadow in='SourceGraphic' x='10' y='15' width='85' height='70' style='flood-color: teal' "
       "color-interpolation-filters='sRGB' dx='8' dy='8' stdDeviation='4'/>",
       "<feGaussianBlur in='SourceAlpha' stdDeviation='4' color-interpolation-filters='sRGB'/>"
       "<feOffset dx='8' dy='8' result='o' color-interpolation-filters='sRGB'/>"
       "<feFlood flood-color='teal' color-interpolation-filters='sRGB'/>"
       "<feComposite in2='o' operator='in' color-interpolation-filters='sRGB'/>"
       "<feMerge x='10' y='15' width='85' height='70' color-interpolation-filters='sRGB'><feMergeNode/>"
       "<feMergeNode in='SourceGraphic'/></feMerge>"},
      {"a prefixed name, with children",
       "<s:feDropShadow dx='3' dy='3' stdDeviation='1'><s:desc>shadow</s:desc></s:feDropShadow>",
       "<feGaussianBlur in='SourceAlpha' stdDeviation='1'/><feOffset dx='3' dy='3' result='o'/><feFlood/>"
       "<feComposite in2='o' operator='in'/><feMerge><feMergeNode/><feMergeNode in='SourceGraphic'/></feMerge>",
       " xmlns:s='http://www.w3.org/2000/svg'"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const model::RgbaImage shadow = rendered(document(c.shadow, c.root_attributes));
    const model::RgbaImage steps = rendered(document(c.steps, c.root_attributes));
    ASSERT_EQ(shadow.bytes().size(), steps.bytes().size());
    int largest = 0;
    for (std::size_t i = 0; i < shadow.bytes().size(); ++i) {
      largest = std::max(largest, std::abs(int{shadow.bytes()[i]} - int{steps.bytes()[i]}));
    }
    EXPECT_LE(largest, 1);
    // The shadow shows beside the bar, where neither shape is.
    EXPECT_GT(*std::ranges::max_element(shadow.bytes()), 0);
  }
}

// Only drop shadows in filters are rewritten, into steps whose result names no
// other name in the document starts with.
TEST(SvgDropShadows, RewrittenWhereTheyAreSteps) {
  EXPECT_EQ(svg_drop_shadows_expanded("<svg><g><feDropShadow/></g></svg>"), std::nullopt);
  EXPECT_EQ(svg_drop_shadows_expanded("<svg><filter><feFlood/></filter></svg>"), std::nullopt);
  const auto got = svg_drop_shadows_expanded(
      "<svg><filter id='orvane-drop-shadow0-in'><feFlood/><feDropShadow/></filter></svg>");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got,
            "<svg><filter id='orvane-drop-shadow0-in'><feFlood/><feOffset result=\"orvane-drop-shadow_0-in\"/>"
            "<feGaussianBlur in=\"orvane-drop-shadow_0-in\" stdDeviation=\"2\"/><feOffset dx=\"2\" dy=\"2\" "
            "result=\"orvane-drop-shadow_0-shadow\"/><feFlood/><feComposite in2=\"orvane-drop-shadow_0-shadow\" "
            "operator=\"in\"/><feMerge><feMergeNode/><feMergeNode in=\"orvane-drop-shadow_0-in\"/></feMerge>"
            "</filter></svg>");
}

}  // namespace
}  // namespace orvane::media

// Outline icons of a 36-unit grid, each drawn in a 300 px box under one of the
// filters an icon set uses (a blur, a drop shadow, a glow, a dilation, an
// erosion, an offset copy): shared by the SVG tests and the SVG benchmark.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/rgba_image.h"

namespace orvane::media::testing {

// The path data of 30 outline icons, strokes of 2 units on a 36 x 36 grid.
inline constexpr std::array<std::string_view, 30> kOutlineIcons = {
    "M18 6a12 12 0 1 0 0.01 0M12 12l12 12M24 12L12 24",                     // circle and cross
    "M6 18L18 7l12 11M9 16v13h18V16M15 29v-8h6v8",                           // house
    "M18 5l3.8 8 8.7 1-6.4 6 1.7 8.6L18 24.4 10.2 28.6l1.7-8.6-6.4-6 8.7-1z",  // star
    "M18 29S6 21.5 6 13.5A5.5 5.5 0 0 1 18 10a5.5 5.5 0 0 1 12 3.5C30 21.5 18 29 18 29z",  // heart
    "M7 19l7 7L29 10",                                                       // check
    "M18 7v22M7 18h22",                                                      // plus
    "M8 18h20M22 12l6 6-6 6",                                                // arrow
    "M18 30v-22M12 14l6-6 6 6",                                              // arrow up
    "M10 24V16a8 8 0 0 1 16 0v8l2 3H8zM15 29a3 3 0 0 0 6 0",                 // bell
    "M6 12h6l2-3h8l2 3h6v15H6zM18 14a5 5 0 1 0 0.01 0",                      // camera
    "M11 26a6 6 0 0 1 0-12 8 8 0 0 1 15 2 5 5 0 0 1 0 10z",                  // cloud
    "M6 10h24v16H6zM6 10l12 9 12-9",                                         // envelope
    "M18 13a5 5 0 1 0 0.01 0M18 5v4M18 27v4M5 18h4M27 18h4M9 9l3 3M24 24l3 3M9 27l3-3M24 12l3-3",  // gear
    "M10 17h16v12H10zM13 17v-4a5 5 0 0 1 10 0v4",                            // lock
    "M15 7a8 8 0 1 0 0.01 0M21 21l8 8",                                      // magnifier
    "M8 28l2-7L23 8l5 5-13 13zM20 11l5 5",                                   // pencil
    "M10 6h5l2 6-3 2a14 14 0 0 0 8 8l2-3 6 2v5a2 2 0 0 1-2 2C16 28 8 20 8 8a2 2 0 0 1 2-2z",  // phone
    "M18 31s-9-9-9-16a9 9 0 0 1 18 0c0 7-9 16-9 16zM18 12a3 3 0 1 0 0.01 0",  // pin
    "M12 8l16 10-16 10z",                                                    // play
    "M12 9v18M24 9v18",                                                      // pause
    "M18 6v11M11 10a10 10 0 1 0 14 0",                                       // power
    "M27 12a10 10 0 1 0 2 8M27 6v6h-6",                                      // refresh
    "M6 10h24M10 10l1 19h14l1-19M15 10V7h6v3M15 15v9M21 15v9",               // trash
    "M18 6a6 6 0 1 0 0.01 0M7 30a11 11 0 0 1 22 0",                          // user
    "M5 14a19 19 0 0 1 26 0M9 19a13 13 0 0 1 18 0M13 24a7 7 0 0 1 10 0M18 29h0.01",  // wifi
    "M6 9h24v21H6zM6 15h24M12 5v6M24 5v6",                                   // calendar
    "M6 8h24v15H15l-7 6v-6H6z",                                              // chat
    "M5 10h10l3 3h13v15H5z",                                                 // folder
    "M18 5v26M11 10h10a4 4 0 0 1 0 8h-6a4 4 0 0 0 0 8h10",                   // dollar
    "M8 8l20 20M28 8L8 28M18 4v28",                                          // asterisk
};

// A filter in units of the 36-unit grid, by name.
struct IconFilter {
  std::string_view name;
  std::string_view steps;
};

inline constexpr std::array<IconFilter, 6> kIconFilters = {{
    {"blur", "<feGaussianBlur stdDeviation='1.2'/>"},
    {"drop shadow",
     "<feGaussianBlur in='SourceAlpha' stdDeviation='1'/><feOffset dx='1.5' dy='1.5' result='o'/>"
     "<feFlood flood-color='#000' flood-opacity='0.5'/><feComposite in2='o' operator='in'/>"
     "<feMerge><feMergeNode/><feMergeNode in='SourceGraphic'/></feMerge>"},
    {"glow",
     "<feGaussianBlur stdDeviation='1.5' result='b'/>"
     "<feMerge><feMergeNode in='b'/><feMergeNode in='b'/><feMergeNode in='SourceGraphic'/></feMerge>"},
    {"dilate", "<feMorphology operator='dilate' radius='0.9'/>"},
    {"erode", "<feMorphology operator='erode' radius='0.4'/>"},
    {"offset",
     "<feOffset dx='2.5' dy='-1.5' result='o'/><feMerge><feMergeNode in='o'/><feMergeNode in='SourceGraphic'/></feMerge>"},
}};

// The icon `path` under `filter`, a 300 px document of the 36-unit grid.
inline std::string filtered_icon(std::string_view path, const IconFilter& filter) {
  return "<svg xmlns='http://www.w3.org/2000/svg' width='300' height='300' viewBox='0 0 36 36'>"
         "<filter id='f' x='-30%' y='-30%' width='160%' height='160%'>" +
         std::string(filter.steps) +
         "</filter><g filter='url(#f)' fill='none' stroke='#1f6feb' stroke-width='2' stroke-linecap='round' "
         "stroke-linejoin='round'><path d='" +
         std::string(path) + "'/></g></svg>";
}

// A window of the rendering of `svg` (a document of the 36-unit grid) that is
// `full_width` pixels wide, grown by `margin` pixels on every side, as a document
// of its own drawn whole on the same pixel grid: the reference a rendered window
// is compared with. A margin wider than the filters reach leaves the window's
// pixels as the whole document's.
inline std::string window_as_document(std::string_view svg, std::uint32_t full_width, std::uint32_t x,
                                      std::uint32_t y, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t margin) {
  const double units = 36.0 / full_width;  // grid units a pixel
  const std::uint32_t rw = width + 2 * margin, rh = height + 2 * margin;
  return "<svg xmlns='http://www.w3.org/2000/svg' preserveAspectRatio='none' width='" + std::to_string(rw) +
         "' height='" + std::to_string(rh) + "' viewBox='" + std::to_string((double(x) - margin) * units) + " " +
         std::to_string((double(y) - margin) * units) + " " + std::to_string(rw * units) + " " +
         std::to_string(rh * units) + "'>" + std::string(svg.substr(svg.find('>') + 1));
}

// Channel `channel` of pixel (x, y) of a straight-alpha image, premultiplied.
inline int premultiplied(const model::RgbaImage& image, std::uint32_t x, std::uint32_t y, int channel) {
  const std::uint8_t* pixel = image.row(y).data() + std::size_t{x} * 4;
  return channel == 3 ? pixel[3] : (pixel[channel] * pixel[3] + 127) / 255;
}

// How many pixels of `window` are within `tolerance` levels in every channel
// (premultiplied) of those of `reference` `margin` pixels right and down.
inline std::uint64_t pixels_near(const model::RgbaImage& window, const model::RgbaImage& reference,
                                 std::uint32_t margin, int tolerance) {
  std::uint64_t near = 0;
  for (std::uint32_t y = 0; y < window.height(); ++y) {
    for (std::uint32_t x = 0; x < window.width(); ++x) {
      bool close = true;
      for (int channel = 0; channel < 4; ++channel) {
        close = close && std::abs(premultiplied(window, x, y, channel) -
                                  premultiplied(reference, x + margin, y + margin, channel)) <= tolerance;
      }
      near += close;
    }
  }
  return near;
}

}  // namespace orvane::media::testing

// SVG documents of a few hundred bytes built to keep a renderer busy for minutes
// or to take gigabytes: shared by the SVG tests and the hostile-input benchmark.
#pragma once

#include <string_view>

namespace orvane::media {

// A turbulence of 1000 octaves over 8000 x 8000 pixels: over 300 s in one process.
inline constexpr std::string_view kTurbulenceBomb =
    "<svg xmlns='http://www.w3.org/2000/svg' width='8000' height='8000'>"
    "<filter id='f' x='0' y='0' width='1' height='1'>"
    "<feTurbulence baseFrequency='0.01' numOctaves='1000'/></filter>"
    "<rect width='8000' height='8000' filter='url(#f)'/></svg>";

// A blur of 2000 over 11000 x 11000 pixels: 30 s and 3.3 GiB in one process.
inline constexpr std::string_view kBlurBomb =
    "<svg xmlns='http://www.w3.org/2000/svg' width='11000' height='11000'>"
    "<filter id='b'><feGaussianBlur stdDeviation='2000'/></filter>"
    "<rect width='11000' height='11000' fill='red' filter='url(#b)'/></svg>";

}  // namespace orvane::media

// What cairo, the rasterizer under every fill and stroke, places right. Drawing keeps
// the coordinates and edges it hands to cairo within these (far-path cutting, text
// past the raster limit, SVG renderings).
#pragma once

namespace orvane::scene {

// Cairo's coordinate range in device pixels: it holds device coordinates in 24.8 fixed
// point, 32-bit integers of which 8 bits are the fraction, so magnitudes up to 2^23
// (about 8 million) pixels. Coordinates beyond it wrap around.
inline constexpr double kCairoCoordinateRange = 8388608.0;

// Within that range, cairo's scan converter misplaces an edge whose width times height
// in pixels passes about 1.7e10 (measured: a diagonal edge 130,000 px along both axes
// is drawn right, one of 140,000 px is not), so the box a cut keeps is held to half
// of this area: 2^33 square pixels.
inline constexpr double kCairoEdgeArea = 8589934592.0;

}  // namespace orvane::scene

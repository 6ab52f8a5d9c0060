// The conversation between the image cache and the SVG renderer program
// (svg_renderer/main.cpp), which renders one document in a process of its own
// under time and memory limits.
//
// The program's arguments: its memory limit in bytes for the rendering (on top
// of what its libraries map at start) and its CPU-time limit in seconds.
// Through its standard input and output, in the machine's byte order:
//
//   parent: u64 length, then the document's bytes
//   child:  kSize, f64 width, f64 height: the document's size in pixels
//           (or kError)
//   parent: u32 width, u32 height, f64 x scale, f64 y scale: render the
//           document, scaled so, into a surface of that size (a zero width
//           ends the child without rendering)
//   child:  kPixels, then width x height 32-bit words, cairo's premultiplied
//           ARGB32 in native order, rows top to bottom without padding
//           (or kError)
//
// kError is followed by u32 length and that many bytes of message, the whole
// reason of the image-asset error; the child then exits.
#pragma once

#include <cstdint>

namespace orvane::media::svg_protocol {

inline constexpr char kSize = 'S';
inline constexpr char kPixels = 'P';
inline constexpr char kError = 'E';

// The program's file name, looked for beside the module and at its build path.
inline constexpr const char* kProgramName = "orvane-svg-render";

struct RenderRequest {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale_x = 1.0;
  double scale_y = 1.0;
};

}  // namespace orvane::media::svg_protocol

// The conversation between the image cache and the SVG renderer program
// (svg_renderer/main.cpp), which renders SVG documents in a process of its own
// under a CPU-time limit per request and a memory limit for its whole life.
//
// The program's one argument: its memory limit in bytes for the renderings (on
// top of what its libraries map at start). Descriptor 3, when open, becomes its
// standard error, which it empties at each request: the parent reads it once the
// program has ended by a signal, for what ended it (the SVG library's fault
// says "panicked at", a failed allocation "memory allocation of {n} bytes
// failed"). It then answers requests, one after
// another, through its standard input and output, in the machine's byte order:
//
//   parent: DocumentRequest: kDocument and the document's length, followed by
//           that many bytes of document; or kSameDocument and a length of 0,
//           for the document of the previous request
//   child:  kSize, f64 width, f64 height: the document's size in pixels; f64
//           reach, f64 reach_pixels: how far its filters carry a pixel
//           (svg_filter_reach.h), in document pixels and in pixels of the
//           rendering, with an infinite reach when it cannot be bounded, so
//           that the document must be rendered whole; f64 constant, f64
//           linear, f64 quadratic, f64 morphologies, f64 whole (1 or 0): what
//           its filters cost a pixel (svg_filter_work.h), with an infinite
//           constant when that is unknown, and whether they work on surfaces
//           of the whole rendering (or kError, kOutOfMemory)
//   parent: RenderRequest: the window (x, y, width, height) of a rendering of
//           full_width x full_height pixels, the document scaled by
//           (scale_x, scale_y), to render over the window grown by `grow`
//           pixels on every side within the rendering; a zero window width
//           renders nothing and ends the request without an answer
//   child:  kPixels, then width x height 32-bit words of the window, cairo's
//           premultiplied ARGB32 in native order, rows top to bottom without
//           padding (or kError, kOutOfMemory)
//
// Each request has cpu_ms milliseconds of the program's CPU time, from the
// moment its DocumentRequest is read to its last answer; past them SIGXCPU ends
// the program. kError and kOutOfMemory are followed by u32 length and that many
// bytes of message, the whole reason of the image-asset error; the program then
// exits. kOutOfMemory says that the memory limit refused an allocation, and its
// message names the limit ("... needs more memory than its limit of {n} bytes"). At the
// end of its input the program exits; it also ends when its parent does.
#pragma once

#include <cstdint>

namespace orvane::media::svg_protocol {

inline constexpr char kSize = 'S';
inline constexpr char kPixels = 'P';
inline constexpr char kError = 'E';
inline constexpr char kOutOfMemory = 'M';

inline constexpr char kDocument = 'D';
inline constexpr char kSameDocument = 'K';

// The program's file name, looked for beside the module.
inline constexpr const char* kProgramName = "orvane-svg-render";

struct DocumentRequest {
  char kind = kDocument;
  std::uint32_t cpu_ms = 0;
  std::uint64_t length = 0;
};

struct RenderRequest {
  std::uint32_t full_width = 0;
  std::uint32_t full_height = 0;
  double scale_x = 1.0;
  double scale_y = 1.0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t grow = 0;
};

}  // namespace orvane::media::svg_protocol

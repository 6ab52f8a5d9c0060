/*
 * Builds SVG path text by appending to a single string. Each segment is dispatched on its variant
 * type, which picks the command letter and the order of its numbers. The ellipse text is assembled
 * separately, with shortest-form numbers instead of fixed decimals.
 */
#include "paths/path_writer.h"

#include <type_traits>

#include "base/number_text.h"

namespace orvane::paths {
namespace {

// Writes the space before each number, so a call can directly follow a command letter or an arc
// flag: M with 1 and 2 gives "M 1.0000 2.0000".
void append_numbers(std::string& out, std::initializer_list<double> values) {
  for (double value : values) {
    out.push_back(' ');
    out += base::fixed(value, 4);
  }
}

void append_segment(std::string& out, const PathSegment& segment) {
  std::visit(
      [&](const auto& s) {
        using Kind = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<Kind, MoveTo>) {
          out.push_back('M');
          append_numbers(out, {s.x, s.y});
        } else if constexpr (std::is_same_v<Kind, LineTo>) {
          out.push_back('L');
          append_numbers(out, {s.x, s.y});
        } else if constexpr (std::is_same_v<Kind, CubicTo>) {
          out.push_back('C');
          append_numbers(out, {s.x1, s.y1, s.x2, s.y2, s.x, s.y});
        } else if constexpr (std::is_same_v<Kind, QuadTo>) {
          out.push_back('Q');
          append_numbers(out, {s.x1, s.y1, s.x, s.y});
        } else if constexpr (std::is_same_v<Kind, ArcTo>) {
          out.push_back('A');
          append_numbers(out, {s.rx, s.ry, s.x_axis_rotation});
          out += s.large_arc ? " 1" : " 0";
          out += s.sweep ? " 1" : " 0";
          append_numbers(out, {s.x, s.y});
        } else {
          // A segment kind without a branch above stops the build here instead of being written as
          // Z.
          static_assert(std::is_same_v<Kind, Close>);
          out.push_back('Z');
        }
      },
      segment);
}

}  // namespace

std::string serialize_path_data(std::span<const PathSegment> segments) {
  std::string out;
  for (const PathSegment& segment : segments) {
    if (!out.empty()) out.push_back(' ');
    append_segment(out, segment);
  }
  return out;
}

// Two half arcs are used because SVG omits an arc whose end equals its start. Radii 50 and 25 give
// "M 50 0 A 50 25 0 1 0 50 50 A 50 25 0 1 0 50 0 Z".
std::string ellipse_path_data(double rx, double ry) {
  // Also maps NaN and -0 to 0.
  const std::string x = base::shortest(rx > 0.0 ? rx : 0.0);
  const std::string y = base::shortest(ry > 0.0 ? ry : 0.0);
  const std::string bottom = base::shortest(2.0 * (ry > 0.0 ? ry : 0.0));
  return "M " + x + " 0 A " + x + " " + y + " 0 1 0 " + x + " " + bottom + " A " + x + " " + y +
         " 0 1 0 " + x + " 0 Z";
}

}  // namespace orvane::paths

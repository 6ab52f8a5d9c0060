// Paths on their way to the operating system. System calls take a path as a
// C string, and a NUL byte ends it early: a call given "a.txt\0.mp4" would act
// on "a.txt", another file. Every path that comes from outside (Python
// arguments, scripts, props, scene nodes, the environment) is checked with
// has_nul_byte before it reaches a system call, and refused with
// kNulInPathText.
#pragma once

#include <string_view>

namespace orvane::base {

// The I/O error text of a path holding a NUL byte.
inline constexpr std::string_view kNulInPathText = "file name contained an unexpected NUL byte";

// True when `path` holds a NUL byte and so names no file the system can reach.
[[nodiscard]] constexpr bool has_nul_byte(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

}  // namespace orvane::base

// Paths on their way to the operating system. System calls take a path as a
// C string, and a NUL byte ends it early: a call given "a.txt\0.mp4" would act
// on "a.txt", another file. Every path that comes from outside (Python
// arguments, scripts, props, scene nodes, the environment) is checked with
// has_nul_byte before it reaches a system call, and refused with
// kNulInPathText.
#pragma once

#include <optional>
#include <string_view>

namespace orvane::base {

// The I/O error text of a path holding a NUL byte.
inline constexpr std::string_view kNulInPathText = "file name contained an unexpected NUL byte";

// True when `path` holds a NUL byte and so names no file the system can reach.
[[nodiscard]] constexpr bool has_nul_byte(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

// The extension of the final path component (text after its last dot; none for
// a name without a dot or whose only dot is its first character), as written.
[[nodiscard]] constexpr std::optional<std::string_view> file_extension(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace orvane::base

#include "media/static_file.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "media/utf8_text.h"

namespace orvane::media {

namespace {

// "Exists" as the file system answers stat(2), following symbolic links. A
// path holding a NUL byte names no file (stat would see only its first part).
bool exists(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

std::optional<std::string> public_dir_from_environment() {
  const char* value = std::getenv("ORVANE_PUBLIC_DIR");
  if (value == nullptr || first_invalid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> find_static_file(std::string_view name) {
  if (!name.empty() && name.starts_with('/') && exists(std::string(name))) return std::string(name);
  std::vector<std::string> roots;
  if (auto public_dir = public_dir_from_environment()) roots.push_back(std::move(*public_dir));
  roots.insert(roots.end(), {"public", "assets", "."});
  for (const std::string& root : roots) {
    // An absolute `name` replaces the root, as path joining does.
    const std::string candidate = (std::filesystem::path(root) / std::filesystem::path(name)).string();
    if (exists(candidate)) return lossy_text(candidate);
  }
  return std::nullopt;
}

}  // namespace orvane::media

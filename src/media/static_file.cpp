/*
 * Turns an asset name into the path of the first candidate that stat finds, so a directory matches
 * as well as a file.
 */
#include "media/static_file.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/os_path.h"
#include "base/utf8_text.h"

namespace orvane::media {

namespace {

std::optional<std::string> public_dir_from_environment() {
  const char* value = std::getenv("ORVANE_PUBLIC_DIR");
  // The null test comes first because getenv gives null for an unset variable.
  if (value == nullptr || base::first_invalid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

bool path_exists(const std::string& path) {
  if (base::has_nul_byte(path)) return false;
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

std::optional<std::string> find_static_file(std::string_view name) {
  if (!name.empty() && name.starts_with('/') && path_exists(std::string(name))) return std::string(name);
  std::vector<std::string> roots;
  if (auto public_dir = public_dir_from_environment()) roots.push_back(std::move(*public_dir));
  roots.insert(roots.end(), {"public", "assets", "."});
  // With ORVANE_PUBLIC_DIR unset, "logo.png" is tried as public/logo.png, assets/logo.png, then
  // ./logo.png, all relative to the working directory.
  for (const std::string& root : roots) {
    // An absolute `name` replaces the root, as path joining does.
    const std::string candidate = (std::filesystem::path(root) / std::filesystem::path(name)).string();
    // The existence check uses the candidate's own bytes; only the returned path goes through
    // lossy_text().
    if (path_exists(candidate)) return base::lossy_text(candidate);
  }
  return std::nullopt;
}

}  // namespace orvane::media

// Finding an asset file by name in the usual asset folders: the lookup behind
// the module function static_file and the script function of the same name.
// It only reports a path; it reads no file, and the candidates are not
// confined to the folders (every later read goes through the asset sandbox).
// Reads the environment and the file system on every call; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::media {

// A non-empty absolute name that exists (stat, following links) comes back
// unchanged. Otherwise the roots are tried in order: ORVANE_PUBLIC_DIR (when set
// and valid UTF-8), "public", "assets", "."; the candidate is root / name by
// path joining (an absolute name replaces the root) and the first that exists
// is returned as text. Nothing when none exists. A name holding a NUL byte
// names no file.
[[nodiscard]] std::optional<std::string> find_static_file(std::string_view name);

// Whether `path` exists as stat(2) answers, following symbolic links: also the
// check of get_video_metadata before it asks ffprobe. A path holding a NUL byte
// names no file (stat would see only its first part).
[[nodiscard]] bool path_exists(const std::string& path);

}  // namespace orvane::media

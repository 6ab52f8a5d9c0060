#include "base/passed_file_names.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "base/ascii_text.h"
#include "base/os_path.h"
#include "base/owned_names.h"
#include "base/process.h"
#include "base/temporary_file.h"

namespace orvane::base {

namespace {

// An extension FFmpeg could use and a file name may hold as it is.
bool linkable_extension(std::string_view extension) {
  constexpr std::size_t kMaxExtension = 16;
  if (extension.empty() || extension.size() > kMaxExtension) return false;
  if (!std::ranges::all_of(extension, is_ascii_alnum)) return false;
  // Newer FFmpeg reads a playlist (which names further files to open) only from a
  // name with a playlist's extension (.m3u, .m3u8, .hls): such a name is never
  // given to it.
  const std::string lower = ascii_lower(extension);
  return lower != "m3u" && lower != "m3u8" && lower != "hls";
}

// A new private folder for links, absolute (a relative name could read as a
// protocol to FFmpeg, "a:b/..."); empty when it cannot be made.
std::string make_link_folder() {
  std::string pattern = system_temp_dir();
  if (!pattern.starts_with('/')) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return {};
    pattern = std::string(cwd) + "/" + pattern;
  }
  if (!pattern.ends_with('/')) pattern += '/';
  pattern += owned_prefix(kInputFolderPrefix) + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

}  // namespace

PassedFileNames::PassedFileNames(std::span<const std::string> original_paths) {
  names_.reserve(original_paths.size());
  for (std::size_t i = 0; i < original_paths.size(); ++i) {
    names_.push_back(passed_fd_path(i));
    const std::optional<std::string_view> extension = file_extension(original_paths[i]);
    if (!extension || !linkable_extension(*extension)) continue;
    if (folder_.empty()) {
      folder_ = make_link_folder();
      if (folder_.empty()) break;
      owner_ = ForkOwner::current();
    }
    std::string link = folder_ + "/" + std::to_string(i) + "." + std::string(*extension);
    if (::symlink(names_[i].c_str(), link.c_str()) == 0) names_[i] = std::move(link);
  }
  for (std::size_t i = names_.size(); i < original_paths.size(); ++i) names_.push_back(passed_fd_path(i));
}

PassedFileNames::PassedFileNames(PassedFileNames&& other) noexcept
    : folder_(std::exchange(other.folder_, {})),
      names_(std::exchange(other.names_, {})),
      owner_(other.owner_) {}

PassedFileNames& PassedFileNames::operator=(PassedFileNames&& other) noexcept {
  if (this == &other) return *this;
  remove();
  folder_ = std::exchange(other.folder_, {});
  names_ = std::exchange(other.names_, {});
  owner_ = other.owner_;
  return *this;
}

PassedFileNames::~PassedFileNames() { remove(); }

void PassedFileNames::remove() {
  if (folder_.empty() || !owner_.is_this_process()) return;
  for (const std::string& name : names_)
    if (name.starts_with(folder_)) ::unlink(name.c_str());
  ::rmdir(folder_.c_str());
  folder_.clear();
}

}  // namespace orvane::base

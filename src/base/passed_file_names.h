// The folders of links by which a child's program opens the descriptors
// passed to it (SpawnOptions::pass_fds, base/process.h) under names that keep
// their files' extensions.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/fork_closed_fds.h"

namespace orvane::base {

// The names by which a child's program opens its passed descriptors, each
// keeping the extension of the path it was opened from. passed_fd_path()
// (base/process.h) has none, and FFmpeg knows some formats only by their
// extension (headerless mu-law ".ul", raw PCM). So the index-th descriptor
// whose original path has an extension of 1 to 16 ASCII letters and digits is
// named by a symbolic link "{folder}/{index}.{extension}" ->
// passed_fd_path(index), in a folder of its own (absolute, mode 0700, under
// system_temp_dir(), named owned_prefix(kInputFolderPrefix) + 6 random
// characters: base/owned_names.h). The program resolves the link in its own
// /dev/fd, so it reads the descriptor that was checked and
// never opens the original path; FFmpeg looks at the content first and takes
// the extension as a hint only, so a file whose extension lies is still found
// by its content. Other descriptors, and all of them when the folder or a link
// cannot be made, are named passed_fd_path(index).
//
// The links and the folder are removed when the object goes away (by the
// process that made them, not by a child of fork()): keep it until the program
// has ended, since a reader that seeks or loops may open a name again.
class PassedFileNames {
 public:
  PassedFileNames() = default;
  explicit PassedFileNames(std::span<const std::string> original_paths);
  PassedFileNames(PassedFileNames&& other) noexcept;
  PassedFileNames& operator=(PassedFileNames&& other) noexcept;
  PassedFileNames(const PassedFileNames&) = delete;
  PassedFileNames& operator=(const PassedFileNames&) = delete;
  ~PassedFileNames();

  // One name per original path, in order.
  std::span<const std::string> names() const { return names_; }
  // The folder holding the links; empty when none was made.
  const std::string& folder() const { return folder_; }

 private:
  void remove();

  std::string folder_;
  std::vector<std::string> names_;
  ForkOwner owner_;  // the process that made the folder
};

}  // namespace orvane::base

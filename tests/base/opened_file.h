// A file for a test to pass to a child, opened as this project opens files.
#pragma once

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/unique_fd.h"

namespace orvane::base {

// A file holding `text`, opened close-on-exec as every descriptor here is, at
// a number of 20 or more (clear of the targets 3, 4 and 5).
inline UniqueFd file_holding(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
  const UniqueFd opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return UniqueFd(opened ? ::fcntl(opened.get(), F_DUPFD_CLOEXEC, 20) : -1);
}

}  // namespace orvane::base

#include "base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/os_error.h"
#include "base/os_path.h"

#include <string>
#include <utility>

namespace orvane::base {
namespace {

// What the status of a file says against the rules: nothing when it may be read.
std::optional<RegularFileError> refusal(const struct stat& info, std::uint64_t limit) {
  if (!S_ISREG(info.st_mode)) {
    return RegularFileError{RegularFileError::Kind::NotRegular, 0, 0, limit, S_ISDIR(info.st_mode)};
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > limit) return RegularFileError{RegularFileError::Kind::TooLarge, 0, size, limit};
  return std::nullopt;
}

RegularFileError os_error(int error, std::uint64_t limit) {
  return RegularFileError{RegularFileError::Kind::Os, error, 0, limit};
}

}  // namespace

std::string describe(const RegularFileError& error) {
  switch (error.kind) {
    case RegularFileError::Kind::Os:
      return os_error_text(error.os_error);
    case RegularFileError::Kind::NotRegular:
      return error.directory ? os_error_text(EISDIR) : "not a regular file";
    case RegularFileError::Kind::TooLarge:
      return "file of " + std::to_string(error.size) + " bytes exceeds the limit of " +
             std::to_string(error.limit) + " bytes";
    case RegularFileError::Kind::NulInPath:
      return std::string(kNulInPathText);
  }
  std::unreachable();
}

std::expected<OpenedFile, RegularFileError> open_regular_file(const std::string& path, std::uint64_t limit) {
  if (has_nul_byte(path)) return std::unexpected(RegularFileError{RegularFileError::Kind::NulInPath, 0, 0, limit});
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(os_error(errno, limit));
  if (auto refused = refusal(info, limit)) return std::unexpected(*refused);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(os_error(errno, limit));
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(os_error(errno, limit));
  if (auto refused = refusal(info, limit)) return std::unexpected(*refused);
  return OpenedFile{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

}  // namespace orvane::base

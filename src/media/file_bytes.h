// Whole-file reads for the media loaders, with the errno of a failure so that
// messages can quote the operating system's text.
#pragma once

#include <expected>
#include <string>

namespace orvane::media {

// The bytes of the file at `path`, or the errno of the failed open or read
// (reading a directory fails with EISDIR).
[[nodiscard]] std::expected<std::string, int> read_file_bytes(const std::string& path);

}  // namespace orvane::media

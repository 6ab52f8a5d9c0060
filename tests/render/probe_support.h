// What the render tests look at in a written file: what ffprobe finds in a
// video, and the file's permission bits under a chosen umask.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/process.h"

namespace orvane::render::testing {

// The `entries` (an ffprobe -show_entries list) of the first video stream of the
// file at `path`, frames counted by decoding, as "a,b,c\n"; empty when ffprobe fails.
inline std::string probe(const std::string& path, const char* entries) {
  const std::vector<std::string> argv = {"ffprobe", "-v", "error", "-count_frames",
                                         "-select_streams", "v:0", "-show_entries", entries,
                                         "-of", "csv=p=0", path};
  auto out = base::run_to_completion(argv);
  return out ? out->out : "";
}

// Sets the process umask for the scope (the tests run on one thread).
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// The permission bits of the file at `path`; 0 when it cannot be read.
inline mode_t file_mode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace orvane::render::testing

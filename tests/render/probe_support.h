// ffprobe for the render tests: what a written video holds.
#pragma once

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

}  // namespace orvane::render::testing

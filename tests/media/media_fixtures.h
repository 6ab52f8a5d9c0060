// Files made for the media tests in a fresh directory under the build's test
// temporary directory: tiny images written by hand or by the ffmpeg program.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <ostream>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.h"
#include "model/render_error.h"

namespace orvane::media::testing {

// A directory of its own for one test, made empty; its canonical path.
inline std::filesystem::path fresh_dir(std::string_view name) {
  const std::filesystem::path dir =
      std::filesystem::path(ORVANE_TEST_TMP) / "media" / (std::string(name) + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return std::filesystem::canonical(dir);
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the ffmpeg program quietly with `arguments` (output file last); true when it succeeded.
inline bool run_ffmpeg(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"});
  auto result = base::run_to_completion(arguments);
  return result && result->status.success();
}

// Changes the working directory for the life of the object.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& dir)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~WorkingDirectory() { std::filesystem::current_path(previous_); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace orvane::media::testing

// Readable failures of comparisons with RenderError results.
namespace orvane::model {
inline void PrintTo(const RenderError& error, std::ostream* out) { *out << debug_form(error); }
template <class T>
void PrintTo(const std::expected<T, RenderError>& result, std::ostream* out) {
  if (result) {
    *out << "(a value)";
  } else {
    *out << debug_form(result.error());
  }
}
inline void PrintTo(const std::unexpected<RenderError>& error, std::ostream* out) {
  *out << debug_form(error.error());
}
}  // namespace orvane::model

namespace orvane::media::testing {

// Small videos shared by the video tests, made once per test program:
// - clip.mkv: 16x8, 5 fps, 8 s (40 frames), lossless; every pixel of frame N
//   is grey N*5, so a decoded frame tells its own index;
// - rotated.mp4: 16x8 stored, tagged with a 90 degree display rotation;
// - clip-3.mkv ... clip-7.mkv: copies of clip.mkv, distinct decoder sources.
struct VideoFixtures {
  std::filesystem::path dir;
  std::filesystem::path clip;
  std::filesystem::path rotated;
  bool ok = false;
};

inline const VideoFixtures& video_fixtures() {
  static const VideoFixtures fixtures = [] {
    VideoFixtures f;
    f.dir = fresh_dir("videos");
    f.clip = f.dir / "clip.mkv";
    f.rotated = f.dir / "rotated.mp4";
    const auto plain = f.dir / "plain.mp4";
    f.ok = run_ffmpeg({"-f", "lavfi", "-i",
                       "nullsrc=s=16x8:r=5:d=8,format=rgb24,geq=r='N*5':g='N*5':b='N*5'",
                       "-f", "lavfi", "-i", "testsrc=s=16x8:r=10:d=0.5",
                       "-map", "0:v", "-c:v", "ffv1", f.clip.string(),
                       "-map", "1:v", "-c:v", "mpeg4", plain.string()}) &&
           run_ffmpeg({"-i", plain.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90",
                       f.rotated.string()});
    for (int i = 3; i <= 7; ++i) {
      std::filesystem::copy_file(f.clip, f.dir / ("clip-" + std::to_string(i) + ".mkv"));
    }
    return f;
  }();
  return fixtures;
}

}  // namespace orvane::media::testing

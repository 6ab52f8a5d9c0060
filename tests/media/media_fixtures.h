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

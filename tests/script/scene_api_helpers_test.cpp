// The free helper functions of scene scripts: animation maths, path and text
// helpers, safe-area insets and static_file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "script_test_support.h"

namespace orvane::script {
namespace {

using testing::value_of;

// Because the expected text is the debug form, it shows the type as well: strings keep their
// quotes and floats their decimal point.
struct Case {
  const char* expression;
  const char* expected;  // to_debug of the value, or the failure
};

// Runs each expression on its own and goes on after a mismatch; the trace names the expression
// that failed.
void check(std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(value_of(c.expression), c.expected);
  }
}

// A frame rate of zero puts the spring at its end value 1.0 instead of dividing by zero. The seeds
// 0.0, 0, the empty string and NaN give the same random number. Interpolation holds its end values
// outside the input range, and the range may run backwards: 2.5 from 10 to 0 is (2.5 - 10) / (0 -
// 10) = 0.75, hence 75. Half of 255 is 127.5, which rounds to 128.
TEST(SceneHelpers, AnimationUtilities) {
  check({
      {"spring(0.0, 30.0)", "0.0"},
      {"spring(0.0, 0.0)", "1.0"},
      {"spring(5.0, 30.0, 0.0, 1.0, 100.0)", "1.0"},
      {"spring(200000.0, 30.0)", "1.0"},
      {"spring(12.0, 30.0) == spring(12.0, 30.0, 10.0, 1.0, 100.0)", "true"},
      {"spring(12, 30.0)", "Function not found: spring (i64, f64) (line 1, position 1)"},
      {"random(0.0)", "0.26642920868471265"},
      {"random(0)", "0.26642920868471265"},
      {"random(\"\")", "0.26642920868471265"},
      {"[random(7), random(7.0), random(\"7\")] == [random(70000000000.0 / 1e10), random(7.0), random(\"7\")]", "true"},
      {"random(0.0/0.0) == random(0)", "true"},
      {"interpolate(5.0, 0.0, 10.0, 0.0, 100.0)", "50.0"},
      {"interpolate(-5.0, 0.0, 10.0, 0.0, 100.0)", "0.0"},
      {"interpolate(15.0, 0.0, 10.0, 0.0, 100.0)", "100.0"},
      {"interpolate(0.0/0.0, 3.0, 3.0, 0.0, 7.0)", "7.0"},
      {"interpolate(2.5, 10.0, 0.0, 0.0, 100.0)", "75.0"},
      {"interpolate(5, 0.0, 10.0, 0.0, 100.0)",
       "Function not found: interpolate (i64, f64, f64, f64, f64) (line 1, position 1)"},
      {"interpolate_colors(\"#000000\", \"#ffffff\", 0.5)", "\"rgba(128, 128, 128, 1.0000)\""},
      {"interpolate_colors(\"red\", \"#ffffff\", 0.0)", "\"rgba(0, 0, 0, 1.0000)\""},
  });
}

// An ellipse is two half arcs starting at the top, placed so that its box begins at 0, 0; a
// negative radius counts as 0. The font size stays between 10 and 120, and the accented letter
// counts as one character though it takes two bytes. The typing cursor shows only before the end.
// Text that isn't a path comes back unchanged. Angles are in radians: half a turn takes the point
// 10, 0 to about -10, 0.
TEST(SceneHelpers, PathAndTextHelpers) {
  check({
      {"path_bounding_box(\"\")", "#{}"},
      {"path_bounding_box(\"hello\")", "#{}"},
      {"path_bounding_box(\"M 0 5 L 10 5\")", "#{\"height\": 0.0, \"width\": 10.0, \"x\": 0.0, \"y\": 5.0}"},
      {"make_ellipse(50.0, 30.0)", "\"M 50 0 A 50 30 0 1 0 50 60 A 50 30 0 1 0 50 0 Z\""},
      {"make_ellipse(-5.0, 10.0)", "\"M 0 0 A 0 10 0 1 0 0 20 A 0 10 0 1 0 0 0 Z\""},
      {"make_ellipse(1.5, 2.0)", "\"M 1.5 0 A 1.5 2 0 1 0 1.5 4 A 1.5 2 0 1 0 1.5 0 Z\""},
      {"fit_text(\"hello\", 300.0, 100.0)", "80.0"},
      {"fit_text(\"\", 1.0, 1000.0)", "10.0"},
      {"fit_text(\"x\", 1e9, 1e9)", "120.0"},
      {"fit_text(\"h\u00e9llo\", 27.5, 1000.0) == fit_text(\"hello\", 27.5, 1000.0)", "true"},
      {"typewriter_text(\"abcd\", 0.5)", "\"ab|\""},
      {"typewriter_text(\"abcd\", 1.0)", "\"abcd\""},
      {"typewriter_text(\"\", 0.5)", "\"\""},
      {"scramble_text(\"ab cd\", 1.0, 7)", "\"ab cd\""},
      {"scramble_text(\"ab cd\", 0.3, 7) == scramble_text(\"ab cd\", 0.3, 7)", "true"},
      {"reverse_path(\"M 0 0 L 10 0\")", "\"M 10.0000 0.0000 L 0.0000 0.0000\""},
      {"reverse_path(\"not a path\")", "\"not a path\""},
      {"let b = path_bounding_box(rotate_path(\"M 0 0 L 10 0\", 3.14159, 0.0, 0.0)); b.x < -9.9", "true"},
  });
}

// NaN clamps to the lower bound. With no time passed, lag stays at its start, and with a last
// argument of 0 it jumps to the target; otherwise it closes in exponentially, here 1 - 1/e =
// 0.632. Frame 7.5 at 30 per second is a quarter cycle, the sine's peak, so lfo gives its
// amplitude 2. Half a cycle isn't exactly 0 in floating point, hence the tolerance. Safe areas
// scale with the frame, and a negative width gives side insets of 0.
TEST(SceneHelpers, MathAndSafeArea) {
  check({
      {"clamp(0.0/0.0, 2.0, 5.0)", "2.0"},
      {"clamp(7.0, 2.0, 5.0)", "5.0"},
      {"clamp(3.0, 2.0, 5.0)", "3.0"},
      {"clamp(-0.0, 0.0, 1.0) == 0.0", "true"},
      {"clamp(3.0, 5.0, 2.0)", "5.0"},  // min above max gives min
      {"lag(1.0, 2.0, 0.0, 1.0)", "1.0"},
      {"lag(0.0, 1.0, 0.01, 0.0)", "1.0"},
      {"lag(0.0, 1.0, 1.0, 1.0)", "0.6321205588285577"},
      {"lfo(15.0, 30.0, 1.0, 2.0).abs() < 1e-12", "true"},
      {"lfo(7.5, 30.0, 1.0, 2.0)", "2.0"},
      {"lfo(7.5, 0.0, 1.0, 2.0) == lfo(7.5, 1.0, 1.0, 2.0)", "true"},
      {"lfo(-0.25, 1.0, 1.0, 1.0)", "-1.0"},
      {"safe_area_insets(\"TikTok\", 1080.0, 1920.0)",
       "#{\"bottom\": 340.0, \"left\": 40.0, \"right\": 120.0, \"top\": 120.0}"},
      {"safe_area_insets(\"YOUTUBE\", 540.0, 960.0)",
       "#{\"bottom\": 190.0, \"left\": 20.0, \"right\": 70.0, \"top\": 60.0}"},
      {"safe_area_insets(\"title\", 1000.0, 2000.0)",
       "#{\"bottom\": 200.0, \"left\": 100.0, \"right\": 100.0, \"top\": 200.0}"},
      {"safe_area_insets(\"anything\", -1080.0, 1920.0)",
       "#{\"bottom\": 340.0, \"left\": 0.0, \"right\": 0.0, \"top\": 120.0}"},
  });
}

TEST(SceneHelpers, StaticFileLooksInTheUsualFolders) {
  // The process id keeps test runs at the same time out of each other's folders.
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                    ("orvane_static_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "public");
  std::filesystem::create_directories(dir / "env");
  std::ofstream(dir / "public" / "a.png") << "x";
  // The same name stands in both folders, so the returned path tells which one was chosen.
  std::ofstream(dir / "env" / "a.png") << "x";
  std::ofstream(dir / "here.txt") << "x";
  // The working directory and the environment belong to the whole process, so both are put back in
  // order for later tests. The checks don't stop at a mismatch, so the cleanup is still reached.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  ::unsetenv("ORVANE_PUBLIC_DIR");
  // A file in the working directory gets "./" in front and one in public gets that folder. A name
  // found nowhere comes back as given, without an error.
  check({
      {"static_file(\"here.txt\")", "\"./here.txt\""},
      {"static_file(\"a.png\")", "\"public/a.png\""},
      {"static_file(\"missing.png\")", "\"missing.png\""},
      {"static_file(\"/no/such/file\")", "\"/no/such/file\""},
      {"static_file(\"\")", "\"public/\""},
  });
  ::setenv("ORVANE_PUBLIC_DIR", (dir / "env").c_str(), 1);
  // The folder from the variable wins over public, which also has this file.
  EXPECT_EQ(value_of("static_file(\"a.png\")"), "\"" + (dir / "env" / "a.png").string() + "\"");
  ::setenv("ORVANE_PUBLIC_DIR", "", 1);
  // Set but empty isn't the same as unset: the name comes back without the "./" seen above.
  EXPECT_EQ(value_of("static_file(\"here.txt\")"), "\"here.txt\"");
  ::unsetenv("ORVANE_PUBLIC_DIR");
  // Leave the folder before deleting it, so the process isn't left in a directory that no longer
  // exists.
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvane::script

// Truncated and garbled path data: every tool answers, never a crash or a hang,
// and what it answers keeps its promises.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "paths/path_measure.h"
#include "paths/path_parser.h"
#include "paths/path_transform.h"
#include "paths/path_writer.h"

namespace orvane::paths {
namespace {

const char* const kSeeds[] = {
    "M10-5.5.5e-3,7 L 20 20 H 5 v -3 C 1 2 3 4 5 6 S 7 8 9 10 Q 1 1 2 2 T 4 4 "
    "A 5 4 30 1 0 20 -5 Z m 1 1 l 1e2 -1E-1 h 1 v 1 c 1 1 1 1 1 1 s 2 2 2 2 q 3 3 3 3 t 4 4 "
    "a 1 1 0 0 1 2 2 z",
    "M 0 0 A 5 5 0 0 1 10 0 a 0 5 0 0 1 10 0 A 1 1 0 1110 0 L inf 0 M -INF 1 L 1e999 2",
    "M\xC2\xA0" "1\xE3\x80\x80" "2 L 3,4 Z Z L 5 5",
};

const char kGarbage[] = {'\0', ' ', ',', '.', '-', '+', 'e', 'Z', 'M', 'a', 'x', '9', '\x80',
                         '\xC2', '\xFF'};

std::vector<std::string> corpus() {
  std::vector<std::string> inputs;
  for (const std::string seed : kSeeds) {
    for (std::size_t n = 0; n <= seed.size(); ++n) inputs.push_back(seed.substr(0, n));
    for (std::size_t i = 0; i < seed.size(); ++i) {
      for (char g : kGarbage) {
        std::string garbled = seed;
        garbled[i] = g;
        inputs.push_back(std::move(garbled));
      }
    }
  }
  return inputs;
}

TEST(PathCorpus, EveryToolAnswersEveryInput) {
  std::size_t parsed_count = 0;
  for (const std::string& d : corpus()) {
    SCOPED_TRACE(d);
    const auto parsed = parse_path_data(d);
    const std::string rotated = rotate_path_data(d, 0.7, 1.0, 2.0);
    const std::string reversed = reverse_path_data(d);
    const std::optional<BoundingBox> box = bounding_box(d);
    const std::optional<Point> tangent = tangent_at_length(d, 3.0);
    (void)point_at_length(d, 3.0);
    if (!parsed) {
      ASSERT_EQ(rotated, d);
      ASSERT_EQ(reversed, d);
      ASSERT_FALSE(box.has_value());
      ASSERT_FALSE(tangent.has_value());
      continue;
    }
    ++parsed_count;
    // What the tools write reads back, unless a NaN was written.
    if (serialize_path_data(*parsed).find("NaN") == std::string::npos) {
      ASSERT_TRUE(parse_path_data(serialize_path_data(*parsed)).has_value());
      ASSERT_TRUE(parsed->empty() || parse_path_data(reversed).has_value());
    }
    if (box) {
      ASSERT_GE(box->width, 0.0);
      ASSERT_GE(box->height, 0.0);
    }
    if (tangent) {
      ASSERT_NEAR(std::hypot(tangent->x, tangent->y), 1.0, 1e-9);
    }
  }
  EXPECT_GT(parsed_count, 100u);
}

}  // namespace
}  // namespace orvane::paths

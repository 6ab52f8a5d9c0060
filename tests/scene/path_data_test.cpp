#include "scene/path_data.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/number_text.h"
#include "base/siphash.h"
#include "model/scene_node.h"
#include "scene/draw_node.h"
#include "scene_test_support.h"

namespace orvane::scene {
namespace {

// A path as text, one command per letter with its points: "M0,0 L10,0 Z". `number`
// writes one coordinate.
template <typename Number>
std::string describe(const std::optional<Path>& path, Number number) {
  if (!path) return "none";
  std::string out;
  std::size_t p = 0;
  for (PathVerb verb : path->verbs()) {
    if (!out.empty()) out += ' ';
    out += "MLQCZ"[static_cast<int>(verb)];
    for (int i = 0; i < point_count(verb); ++i, ++p) {
      if (i > 0) out += ';';
      out += number(path->points()[p].x) + "," + number(path->points()[p].y);
    }
  }
  return out;
}

// Three decimals are enough and hide the float noise of the arc maths.
std::string rounded(float v) {
  const double r = std::round(double{v} * 1000.0) / 1000.0;
  return base::shortest(r == 0.0 ? 0.0 : r);
}

// The shortest text that reads back as the same float: equal texts, equal floats.
std::string exact(float v) {
  char buf[32];
  const auto result = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, result.ptr);
}

std::string describe(const std::optional<Path>& path) { return describe(path, rounded); }

struct Case {
  const char* d;
  const char* expected;
};

TEST(PathData, ReadsPathDataAsSvgWritesIt) {
  const Case kCases[] = {
      {"M 0 0 L 10 0 L 10 10 Z", "M0,0 L10,0 L10,10 Z"},
      {"M0,0L10,0L10,10z", "M0,0 L10,0 L10,10 Z"},
      {"M 0 0 H 5 V 7", "M0,0 L5,0 L5,7"},
      {"M 1 2 C 3 4 5 6 7 8 Q 9 10 11 12", "M1,2 C3,4;5,6;7,8 Q9,10;11,12"},
      {"M .5 1. L -2 +3", "M0.5,1 L-2,3"},
      {"M\u00a00\u20030,L10\t0\n", "M0,0 L10,0"},
      // Relative commands add the current point; z returns to the subpath start.
      {"m 10 10 l 10 0 h 5 v 5 z l 1 1", "M10,10 L20,10 L25,10 L25,15 Z M10,10 L11,11"},
      {"M 1 1 c 1 0 2 1 2 2 q 1 1 2 0", "M1,1 C2,1;3,2;3,3 Q4,4;5,3"},
      // Repeated groups: after m they are lines, relative like the move.
      {"M 0 0 L 10 0 10 10", "M0,0 L10,0 L10,10"},
      {"m 5 5 10 0 0 10", "M5,5 L15,5 L15,15"},
      {"M 0 0 H 1 2 3 V 4 5", "M0,0 L1,0 L2,0 L3,0 L3,4 L3,5"},
      // Exponents and numbers run together.
      {"M 0 0 L 1e2 0 L 5E-1 2.5e+1", "M0,0 L100,0 L0.5,25"},
      {"M-5-5L10-5", "M-5,-5 L10,-5"},
      {"M0 0L.5.5", "M0,0 L0.5,0.5"},
      // Smooth curves reflect the last control point of their own family, else
      // start from the current point.
      {"M 0 0 C 0 10 10 10 10 0 S 20 -10 20 0", "M0,0 C0,10;10,10;10,0 C10,-10;20,-10;20,0"},
      {"M 0 0 S 5 5 10 0", "M0,0 C0,0;5,5;10,0"},
      {"M 0 0 Q 5 10 10 0 T 20 0 T 30 0", "M0,0 Q5,10;10,0 Q15,-10;20,0 Q25,10;30,0"},
      {"M 0 0 L 5 5 T 10 0", "M0,0 L5,5 Q5,5;10,0"},
      {"M 0 0 q 5 10 10 0 t 10 0", "M0,0 Q5,10;10,0 Q15,-10;20,0"},
      // A relative arc: only its end point is relative.
      {"M 0 0 a 5 5 0 0 1 10 0 l 0 10", "M0,0 C0,-2.761;2.239,-5;5,-5 C7.761,-5;10,-2.761;10,0 L10,10"},
      // Texts the reader refuses draw nothing.
      {"M 0 0 L 10", "none"},
      {"M 0 0 L 10 0 5", "none"},
      {"M 0 0 L . 1", "none"},
      {"M 0 0 L 10 0 \u00e9", "none"},
      {"M 0 0 L 1e 0", "none"},
      {"M 0 0 Z 5", "none"},
      {"10 10", "none"},
      {"M 0 0 L 0x10 0", "none"},
      // Fewer than two commands, or a point too large for a float.
      {"", "none"},
      {"M 10 10", "none"},
      {"M-5-5", "none"},
      {"M 0 0 L 1000000000000000000000000000000000000000 0", "none"},
      {"M 0 0 L 1e39 0", "none"},
      {"M 0 0 L inf 0", "none"},
      // Builder rules.
      {"L 10 10", "M0,0 L10,10"},
      {"M 0 0 M 5 5 L 10 10", "M5,5 L10,10"},
      {"M 0 0 L 10 0 Z L 10 10", "M0,0 L10,0 Z M0,0 L10,10"},
      {"M 0 0 L 10 0 Z Z", "M0,0 L10,0 Z"},
      {"Z M 1 1 L 2 2", "M1,1 L2,2"},
      // Arcs: a zero radius is a line, a zero-length arc adds nothing.
      {"M 0 0 A 0 5 0 0 1 10 0", "M0,0 L10,0"},
      {"M 0 0 A 5 5 0 0 1 0 0", "none"},
      {"M 0 0 A 5 5 0 0 1 0 0 L 1 1", "M0,0 L1,1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.d);
    EXPECT_EQ(describe(build_path_from_data(c.d)), c.expected);
  }
}

// Texts the rasterizer's earlier reader accepted (only absolute M L H V C Q A, the
// relative arc a and the closes, no repetition, no exponents), with the points it
// built, exact as floats, and a hash of the 96 x 96 frame it drew (the path filled
// and stroked under a group scale that fits it, from (8, 48)), both recorded with
// that reader. The shared reader must draw every one of them the same frame with
// the same points. The one allowance: a relative arc's end point is now the 64-bit
// sum narrowed once, where that reader added the two 32-bit floats, so after a
// relative arc a point may lie one float step away (13.799999 for 13.8 in the
// chained case below); its frame is still the same.
struct EarlierText {
  const char* d;
  float scale;
  const char* points;
  std::uint64_t frame_hash;
};
const EarlierText kEarlierTexts[] = {
    {"M 0 0 L 10 0 L 10 10 Z", 8,
     "M0,0 L10,0 L10,10 Z",
     0x15b2d016b9e6ec7aull},
    {"M0,0L10,0L10,10z", 8,
     "M0,0 L10,0 L10,10 Z",
     0x15b2d016b9e6ec7aull},
    {"M 0 0 H 5 V 7", 8,
     "M0,0 L5,0 L5,7",
     0x97ca343310d13d00ull},
    {"M 1 2 C 3 4 5 6 7 8 Q 9 10 11 12", 7,
     "M1,2 C3,4;5,6;7,8 Q9,10;11,12",
     0x921656b714cf1facull},
    {"M .5 1. L -2 +3", 8,
     "M0.5,1 L-2,3",
     0xc08e94f1c624272eull},
    {"M\u00a00\u20030,L10\t0\n", 8,
     "M0,0 L10,0",
     0x4866a0025f537c15ull},
    {"L 10 10", 8,
     "M0,0 L10,10",
     0x5f5ea8d8345679a8ull},
    {"M 0 0 M 5 5 L 10 10", 8,
     "M5,5 L10,10",
     0xa28d05a25d2206fcull},
    {"M 0 0 L 10 0 Z L 10 10", 8,
     "M0,0 L10,0 Z M0,0 L10,10",
     0x46a73a87806cbb01ull},
    {"M 0 0 L 10 0 Z Z", 8,
     "M0,0 L10,0 Z",
     0x4866a0025f537c15ull},
    {"Z M 1 1 L 2 2", 8,
     "M1,1 L2,2",
     0x48ee081529a53533ull},
    {"M 0 0 A 0 5 0 0 1 10 0", 8,
     "M0,0 L10,0",
     0x4866a0025f537c15ull},
    {"M 0 0 A 5 5 0 0 1 0 0 L 1 1", 8,
     "M0,0 L1,1",
     0x4eb422f86e813bb5ull},
    {"M 0 0 A 5 5 0 0 1 10 0", 8,
     "M0,0 C2.4141136e-07,-2.7614243;2.2385762,-5;5,-5 C7.761424,-5;10.000001,-2.7614229;10,8.742278e-07",
     0xdaba65fa93777b68ull},
    {"M 0 0 a 5 5 0 0 1 10 0", 8,
     "M0,0 C2.4141136e-07,-2.7614243;2.2385762,-5;5,-5 C7.761424,-5;10.000001,-2.7614229;10,8.742278e-07",
     0xdaba65fa93777b68ull},
    {"M 0 0 A 1 1 0 0 1 10 0", 8,
     "M0,0 C2.4141136e-07,-2.7614243;2.2385762,-5;5,-5 C7.761424,-5;10.000001,-2.7614229;10,8.742278e-07",
     0xdaba65fa93777b68ull},
    {"M 0 0 A 5 5 0 1 1 10 0", 8,
     "M0,0 C2.4141136e-07,-2.7614243;2.2385762,-5;5,-5 C7.761424,-5;10.000001,-2.7614229;10,8.742278e-07",
     0xdaba65fa93777b68ull},
    {"M 0 0 A 5 5 0 0.5 2 10 0", 8,
     "M0,0 C2.4141136e-07,-2.7614243;2.2385762,-5;5,-5 C7.761424,-5;10.000001,-2.7614229;10,8.742278e-07",
     0xdaba65fa93777b68ull},
    {"M 0 0 A 5 5 0 0 0 10 0", 8,
     "M0,0 C-2.4141136e-07,2.7614233;2.2385762,5;5,5 C7.761424,5;10,2.7614238;10,0",
     0x2aa446ff3bf893bfull},
    {"M 10 10 a 5 5 0 0 1 10 0 L 0 0", 4,
     "M10,10 C10,7.238576;12.238576,5;15,5 C17.761423,5;20,7.238577;20,10.000001 L0,0",
     0x773baf694790e954ull},
    {"M 10 0 A 10 10 0 1 1 9.99 -0.5", 4,
     "M10,0 C9.972576,5.4740114;5.5489926,9.908599;0.075065665,9.949621 C-5.3988614,9.9906435;-9.888412,5.622852;-9.997874,0.14986618 C-10.107336,-5.3231196;-5.7960234,-9.866932;-0.32483375,-10.044817 C5.1463556,-10.222702;9.743718,-5.9685397;9.99,-0.50000226",
     0x9ad7890d045af02bull},
    {"M 402.0 77.0 A 48.0 6.0 0 0 1 498.0 77.0", 0.2f,
     "M402,77 C402,73.686295;423.49033,71;450,71 C476.50967,71;498,73.686295;498,77",
     0xfb9a51591846c518ull},
    {"M 12.3456 7.8912 C 20.1234 3.4567, 30.9876 15.4321, 40.5 20.25 Q 45.125 30.0625 50 40 " "A 15.5 10.25 33.3333 1 0 20.0001 45.9999 Z", 1.5f,
     "M12.3456,7.8912 C20.1234,3.4567;30.9876,15.4321;40.5,20.25 Q45.125,30.0625;50,40 C44.683964,31.745914;33.658752,26.397778;25.374508,28.054604 C17.090263,29.71143;14.684057,37.74582;20.0001,45.999905 Z",
     0x19c9d7dce35724acull},
    {"M 10.3 20.7 a 5.5 3.2 30 1 0 7.9 -2.1 a 3.3 3.3 0 0 1 -4.4 6.6 Z", 1.5f,
     "M10.3,20.7 C12.205853,22.874802;15.519327,24.167723;17.700851,23.587824 C19.882376,23.007925;20.105852,20.7748;18.199999,18.6 C20.022541,19.81503;20.515026,22.277462;19.3,24.100002 C18.084972,25.922543;15.6225395,26.415028;13.8,25.2 Z",
     0xa49618172154600aull},
    {"M 0.1 0.2 a 0.3 0.4 45 0 1 0.7 0.9 a 1.1 2.2 -60 1 1 -0.5 0.25 z", 30,
     "M0.1,0.2 C0.41526267,-0.073841125;0.8275338,-0.09436132;1.0208334,0.15416688 C1.214133,0.40269506;1.1152625,0.8261589;0.7999999,1.1 C1.5412202,0.9749867;2.678309,1.4178696;3.4418433,2.1289673 C4.2053776,2.840065;4.3519015,3.5926416;3.7822683,3.877458 C3.212635,4.162275;2.1084745,3.8885164;1.216928,3.2414248 C0.32538146,2.5943332;-0.06927806,1.7802358;0.29999995,1.3499998 Z",
     0x06da05716783108dull},
    {"M 1919.5 1079.5 L 0.25 0.75 H 960.125 V 540.0625 Z", 0.04f,
     "M1919.5,1079.5 L0.25,0.75 L960.125,0.75 L960.125,540.0625 Z",
     0xe8aa9fe71dd104cdull},
    {"M 3.14159265 2.71828182 L 1.41421356 1.73205080 L 0.57721566 4.66920160 Z", 15,
     "M3.1415927,2.7182817 L1.4142135,1.7320508 L0.5772157,4.6692014 Z",
     0x9485fb10505875bbull},
    {"M 50 50 A 30 20 -45 1 1 80 70 Z", 0.9f,
     "M50,50 C54.467476,37.97334;66.13217,27.462856;77.98651,24.782722 C89.84085,22.102589;98.65987,27.98193;99.14554,38.88874 C99.63121,49.79555;91.651405,62.762627;79.99999,70 Z",
     0xf6a5ec652dcbaf50ull},
    {"M 20 20 A 30 20 400 0 0 60 40 a 10 10 0 1 0 -25 5 Z", 1,
     "M20,20 C23.936241,27.266455;30.690643,33.710114;38.424896,37.57724 C46.15915,41.444366;54.068394,42.332527;60.000004,39.999996 C58.61929,33.09644;51.90356,28.619287;45,30 C38.09644,31.380713;33.619286,38.09644;35,45 Z",
     0xcd262418e54d0181ull},
    {"M -5 -5 L 5 -5 L 5 5 L -5 5 Z M -2 -2 L -2 2 L 2 2 L 2 -2 Z", 6,
     "M-5,-5 L5,-5 L5,5 L-5,5 Z M-2,-2 L-2,2 L2,2 L2,-2 Z",
     0xb6f139e27796a73cull},
};

// The verbs of `path` equal those of `expected` (a describe(path, exact) text) and
// each coordinate is the same float or its neighbour.
void expect_same_points(const std::optional<Path>& path, std::string_view expected) {
  const std::string got = describe(path, exact);
  std::vector<std::string_view> got_words;
  std::vector<std::string_view> expected_words;
  const auto words = [](std::string_view text, std::vector<std::string_view>& out) {
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == ' ' || text[i] == ',' || text[i] == ';') {
        if (i > begin) out.push_back(text.substr(begin, i - begin));
        begin = i + 1;
      }
    }
  };
  words(got, got_words);
  words(expected, expected_words);
  ASSERT_EQ(got_words.size(), expected_words.size()) << got;
  for (std::size_t i = 0; i < got_words.size(); ++i) {
    std::string_view a = got_words[i];
    std::string_view b = expected_words[i];
    // A verb letter starts the word of its first coordinate.
    if (!a.empty() && std::isalpha(static_cast<unsigned char>(a[0])) != 0) {
      ASSERT_EQ(a[0], b[0]) << got;
      a.remove_prefix(1);
      b.remove_prefix(1);
    }
    if (a.empty() && b.empty()) continue;
    float x = 0.0f;
    float y = 0.0f;
    std::from_chars(a.data(), a.data() + a.size(), x);
    std::from_chars(b.data(), b.data() + b.size(), y);
    EXPECT_TRUE(x == y || std::nextafter(x, y) == y) << a << " vs " << b << " in " << got;
  }
}

TEST(PathData, TextsTheEarlierReaderTookDrawTheSameFrames) {
  auto t = testing::make_test_renderer();
  model::VideoConfig config;
  config.width = 96;
  config.height = 96;
  for (const EarlierText& c : kEarlierTexts) {
    SCOPED_TRACE(c.d);
    expect_same_points(build_path_from_data(c.d), c.points);
    model::Group group;
    group.translate_x = 8;
    group.translate_y = 48;
    group.scale_x = group.scale_y = c.scale;
    group.children.push_back(
        model::Path{c.d, 1.5f, 0.9f, model::Color{200, 120, 40, 255}, model::Color{255, 255, 255, 200}});
    const model::NodeList nodes{model::SceneNode(std::move(group))};
    const auto image = rasterize_scene(t.renderer, nodes, config);
    ASSERT_TRUE(image);
    const auto bytes = image->bytes();
    EXPECT_EQ(base::siphash13(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())),
              c.frame_hash);
  }
}

TEST(PathData, HalfCircleArcIsTwoCubicsAboveTheChord) {
  // Sweep 1 turns clockwise on screen: from (0, 0) through (5, -5) to (10, 0).
  const char* kEquivalent[] = {"M 0 0 A 5 5 0 0 1 10 0", "M 0 0 a 5 5 0 0 1 10 0",
                               "M 0 0 A 1 1 0 0 1 10 0",  // radii scaled up to 5
                               "M 0 0 A 5 5 0 1 1 10 0", "M 0 0 A 5 5 0 0.5 2 10 0",
                               "M0 0A5 5 0 0 1 10 0", "M 0 0 A 5e0 -5 0 0 1 1e1 0"};
  for (const char* d : kEquivalent) {
    SCOPED_TRACE(d);
    const auto path = build_path_from_data(d);
    ASSERT_TRUE(path);
    ASSERT_EQ(path->verbs().size(), 3u);
    EXPECT_EQ(path->verbs()[1], PathVerb::kCubic);
    EXPECT_EQ(path->verbs()[2], PathVerb::kCubic);
    const auto pts = path->points();
    EXPECT_NEAR(pts[3].x, 5.0f, 1e-4f);
    EXPECT_NEAR(pts[3].y, -5.0f, 1e-4f);
    EXPECT_NEAR(pts[6].x, 10.0f, 1e-4f);
    EXPECT_NEAR(pts[6].y, 0.0f, 1e-4f);
    // Quarter-circle control points lie kappa x r along the tangents.
    EXPECT_NEAR(pts[1].x, 0.0f, 1e-4f);
    EXPECT_NEAR(pts[1].y, -5.0f * 0.5522848f, 1e-3f);
  }
}

TEST(PathData, SweepZeroGoesBelowAndRelativeArcEndsRelative) {
  const auto below = build_path_from_data("M 0 0 A 5 5 0 0 0 10 0");
  ASSERT_TRUE(below);
  EXPECT_NEAR(below->points()[3].y, 5.0f, 1e-4f);
  // Only the end point of a is relative; the current point then follows it.
  const auto relative = build_path_from_data("M 10 10 a 5 5 0 0 1 10 0 l -20 -10");
  ASSERT_TRUE(relative);
  EXPECT_NEAR(relative->points()[6].x, 20.0f, 1e-4f);
  EXPECT_NEAR(relative->points()[6].y, 10.0f, 1e-4f);
  EXPECT_EQ(relative->points()[7], (Point{0.0f, 0.0f}));
}

TEST(PathData, AlmostFullSweepUsesFourCubics) {
  const auto path = build_path_from_data("M 10 0 A 10 10 0 1 1 9.99 -0.5");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->verbs().size(), 5u);
}

}  // namespace
}  // namespace orvane::scene

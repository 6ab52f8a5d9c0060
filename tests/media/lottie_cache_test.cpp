#include "media/lottie_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "../child_peak_memory.h"
#include "media_fixtures.h"

namespace orvane::media {
namespace {

namespace fs = std::filesystem;
using model::LoopMode;
using model::RenderError;

// A w x h animation of `fr` fps from `ip` to `op`: one solid layer of `colour`
// covering the whole canvas for the animation's whole length.
std::string lottie(double fr, double ip, double op, int w, int h, const char* colour = "#ff0000",
                   const char* extra = "") {
  const auto n = [](double v) { return std::to_string(v); };
  return std::string("{\"v\":\"5.5.2\",\"fr\":") + n(fr) + ",\"ip\":" + n(ip) + ",\"op\":" + n(op) +
         ",\"w\":" + std::to_string(w) + ",\"h\":" + std::to_string(h) + extra +
         ",\"layers\":[{\"ty\":1,\"ind\":1,\"ip\":" + n(ip) + ",\"op\":" + n(op + 1) +
         ",\"st\":0,\"sc\":\"" + colour + "\",\"sw\":" + std::to_string(w) + ",\"sh\":" + std::to_string(h) +
         ",\"ks\":{\"o\":{\"a\":0,\"k\":100},\"p\":{\"a\":0,\"k\":[0,0,0]},\"a\":{\"a\":0,\"k\":[0,0,0]},"
         "\"s\":{\"a\":0,\"k\":[100,100,100]},\"r\":{\"a\":0,\"k\":0}}}]}";
}

TEST(LottieFrameNumber, MapsTimeByLoopMode) {
  struct Case {
    const char* name;
    double time;
    LoopMode mode;
    std::optional<float> frame;
  };
  const double nan = std::nan("");
  // 20 frames at 10 fps from frame 0: D = 2 s.
  const Case kCases[] = {
      {"loop wraps negative time backwards", -0.5, LoopMode::Loop, 15.0f},
      {"loop wraps past the end", 5.0, LoopMode::Loop, 10.0f},
      {"loop of NaN", nan, LoopMode::Loop, 0.0f},
      {"an unknown mode byte loops", 5.0, static_cast<LoopMode>(7), 10.0f},
      {"clamp before the start", -3.0, LoopMode::Clamp, 0.0f},
      {"clamp past the end", 9.0, LoopMode::Clamp, 20.0f},
      {"clamp of NaN", nan, LoopMode::Clamp, 0.0f},
      {"once at the end", 2.0, LoopMode::Once, std::nullopt},
      {"once past the end", 7.0, LoopMode::Once, std::nullopt},
      {"once before the start", -1.0, LoopMode::Once, 0.0f},
      {"once just below the end rounds to the whole frame", 1.92, LoopMode::Once, 19.0f},
      {"fractional frames round half away from zero", 0.25, LoopMode::Loop, 3.0f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lottie_frame_number(c.time, c.mode, 0.0f, 20.0f, 20.0f, 10.0f), c.frame);
  }
  // One frame long (op == ip) at 30 fps: every time is frame ip.
  for (double time : {0.0, 0.02, 1.0, -4.0}) {
    EXPECT_EQ(lottie_frame_number(time, LoopMode::Loop, 5.0f, 5.0f, 1.0f, 30.0f), 5.0f);
  }
}

// A 6x2 animation of one shape layer holding `shapes` (a JSON list), with
// `assets` (a JSON list) and `precomp_layers` more layers after it.
std::string shape_lottie(const std::string& shapes, const std::string& assets = "[]",
                         const std::string& precomp_layers = "") {
  return "{\"v\":\"5.5.2\",\"fr\":10,\"ip\":0,\"op\":20,\"w\":6,\"h\":2,\"assets\":" + assets +
         ",\"layers\":[{\"ty\":4,\"ind\":1,\"ip\":0,\"op\":20,\"st\":0,"
         "\"ks\":{\"o\":{\"a\":0,\"k\":100},\"p\":{\"a\":0,\"k\":[0,0,0]},\"a\":{\"a\":0,\"k\":[0,0,0]},"
         "\"s\":{\"a\":0,\"k\":[100,100,100]},\"r\":{\"a\":0,\"k\":0}},\"shapes\":" +
         shapes + "}" + precomp_layers + "]}";
}

// A repeater of `copies` (a JSON value of "c"), each copy moved 2 units right.
std::string repeater(const std::string& copies) {
  return "{\"ty\":\"rp\",\"c\":" + copies +
         ",\"o\":{\"a\":0,\"k\":0},\"m\":1,\"tr\":{\"ty\":\"tr\",\"p\":{\"a\":0,\"k\":[2,0]},"
         "\"a\":{\"a\":0,\"k\":[0,0]},\"s\":{\"a\":0,\"k\":[100,100]},\"r\":{\"a\":0,\"k\":0},"
         "\"so\":{\"a\":0,\"k\":100},\"eo\":{\"a\":0,\"k\":100}}}";
}
std::string repeater(int copies) { return repeater("{\"a\":0,\"k\":" + std::to_string(copies) + "}"); }

// A red 2x2 square centred at (1, 1).
const std::string kSquare =
    "{\"ty\":\"rc\",\"d\":1,\"s\":{\"a\":0,\"k\":[2,2]},\"p\":{\"a\":0,\"k\":[1,1]},"
    "\"r\":{\"a\":0,\"k\":0}},{\"ty\":\"fl\",\"c\":{\"a\":0,\"k\":[1,0,0,1]},\"o\":{\"a\":0,\"k\":100}}";

std::string group(const std::string& items) { return "{\"ty\":\"gr\",\"it\":[" + items + "]}"; }

// A layer showing precomposition `id`.
std::string precomp_layer(const char* id) {
  return std::string(",{\"ty\":0,\"refId\":\"") + id + "\",\"ind\":2,\"ip\":0,\"op\":20,\"st\":0,\"w\":6,\"h\":2}";
}

// `levels` of precompositions each shown by `wide` layers of the one above,
// the last a layer of one square: as assets, and the top's layers.
std::pair<std::string, std::string> fanned_precompositions(int levels, int wide) {
  std::string assets = "[";
  const auto shows = [&](int level) {
    std::string layers;
    for (int i = 0; i < wide; ++i) layers += precomp_layer(("a" + std::to_string(level)).c_str());
    return layers;
  };
  for (int level = 0; level < levels; ++level) {
    if (level > 0) assets += ",";
    assets += "{\"id\":\"a" + std::to_string(level) + "\",\"layers\":[";
    assets += level + 1 < levels ? shows(level + 1).substr(1)
                                 : "{\"ty\":4,\"ind\":1,\"shapes\":[" + kSquare + "]}";
    assets += "]}";
  }
  return {assets + "]", shows(0)};
}

// The renderer builds every layer, shape item and repeater copy up front;
// what is counted must be what it builds: a repeater copies the items before
// it in its list, nested repeaters multiply, a precomposition counts for each
// layer that shows it.
TEST(LottieBuildCount, CountsWhatTheRendererBuilds) {
  const std::string precomp = "[{\"id\":\"p\",\"layers\":[{\"ty\":4,\"shapes\":[" + repeater(1000) + "]}]}]";
  const std::string itself = "[{\"id\":\"q\",\"layers\":[{\"ty\":0,\"refId\":\"q\"},{\"ty\":4,\"shapes\":[" +
                             repeater(7) + "]}]}]";
  std::string thousand_items;
  for (int i = 0; i < 500; ++i) thousand_items += (i > 0 ? "," : "") + kSquare;
  const auto [fanned_assets, fanned_layers] = fanned_precompositions(6, 10);
  struct Case {
    const char* name;
    std::string document;
    LottieBuildCount count;  // copies, then layers and shape items
  };
  const Case kCases[] = {
      {"no repeater: a layer, a square and its fill", shape_lottie("[" + kSquare + "]"), {0, 3}},
      {"one repeater", shape_lottie("[" + kSquare + "," + repeater(10000000) + "]"), {10000000, 20000002}},
      {"two in one list: the second copies the first",
       shape_lottie("[" + kSquare + "," + repeater(10) + "," + repeater(10) + "]"), {110, 212}},
      {"side by side in groups: they add",
       shape_lottie("[" + group(kSquare + "," + repeater(50)) + "," + group(kSquare + "," + repeater(50)) + "]"),
       {100, 205}},
      {"100 x 100 x 100 nested",
       shape_lottie("[" + group(group(kSquare + "," + repeater(100)) + "," + repeater(100)) + "," + repeater(100) + "]"),
       {1010100, 2020202}},
      {"few copies of many items", shape_lottie("[" + group(thousand_items) + "," + repeater(300) + "]"),
       {300, 300302}},
      {"keyframes: the largest start or end value, not the times",
       shape_lottie("[" + kSquare + "," +
                    repeater("{\"a\":1,\"k\":[{\"t\":0,\"s\":[5],\"e\":[12]},{\"t\":500000,\"s\":[3]}]}") + "]"),
       {12, 26}},
      {"an array value is its first element",
       shape_lottie("[" + kSquare + "," + repeater("{\"a\":0,\"k\":[4,900]}") + "]"), {4, 10}},
      {"whole copies only", shape_lottie("[" + kSquare + "," + repeater("{\"a\":0,\"k\":2.7}") + "]"), {2, 6}},
      {"negative copies make none", shape_lottie("[" + kSquare + "," + repeater(-5) + "]"), {0, 2}},
      {"a precomposition counts for each layer showing it",
       shape_lottie("[]", precomp, precomp_layer("p") + precomp_layer("p") + precomp_layer("p")), {3000, 10}},
      {"a precomposition showing itself counts once", shape_lottie("[]", itself, precomp_layer("q")), {7, 5}},
      {"precompositions ten wide, six deep", shape_lottie("[]", fanned_assets, fanned_layers), {0, 4111111}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto root = base::read_json(c.document);
    ASSERT_TRUE(root.has_value()) << base::message(root.error());
    const LottieBuildCount count = lottie_build_count(*root);
    EXPECT_EQ(count.copies, c.count.copies);
    EXPECT_EQ(count.objects, c.count.objects);
  }
}

class LottieCacheTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(testing::fresh_dir("lottie"));
    const fs::path& d = *dir_;
    testing::write_file(d / "red.json", lottie(10, 0, 20, 4, 2));
    testing::write_file(d / "zero-rate.json", lottie(0, 0, 20, 4, 2));
    testing::write_file(d / "wide.json", lottie(10, 0, 20, 300, 150));
    testing::write_file(d / "no-width.json", lottie(10, 0, 20, 0, 3));
    testing::write_file(d / "image.json", lottie(10, 0, 20, 4, 2, "#ff0000",
                                                 ",\"assets\":[{\"id\":\"img_0\",\"w\":4,\"h\":2,\"u\":\"\",\"p\":\"a.png\"}]"));
    testing::write_file(d / "backwards.json", lottie(10, 20, 10, 4, 2));
    testing::write_file(d / "duplicate.json", "{\"fr\":10,\"fr\":12,\"ip\":0,\"op\":1,\"w\":1,\"h\":1}");
    testing::write_file(d / "missing.json", "{\"fr\":10,\"ip\":0,\"op\":1,\"w\":1}");
    testing::write_file(d / "negative.json", "{\"fr\":10,\"ip\":0,\"op\":1,\"w\":-1,\"h\":1}");
    testing::write_file(d / "broken.json", "{\"fr\":");
    testing::write_file(d / "repeated.json", shape_lottie("[" + kSquare + "," + repeater(3) + "]"));
    testing::write_file(d / "repeater-bomb.json", shape_lottie("[" + kSquare + "," + repeater(10000000) + "]"));
    testing::write_file(d / "nested-repeaters.json",
                        shape_lottie("[" + group(group(kSquare + "," + repeater(100)) + "," + repeater(100)) + "," +
                                     repeater(100) + "]"));
    const auto [assets, layers] = fanned_precompositions(6, 10);
    testing::write_file(d / "fanned.json", shape_lottie("[]", assets, layers));
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string path(const char* name) { return (*dir_ / name).string(); }
  static fs::path* dir_;
};
fs::path* LottieCacheTest::dir_ = nullptr;

std::vector<std::uint8_t> bytes_of(const SharedImage& image) {
  return {image->bytes().begin(), image->bytes().end()};
}

TEST_F(LottieCacheTest, RendersToFitTheBoxAndCachesFrames) {
  LottieCache cache;
  // 4x2 into 8x8: scale min(2, 4) = 2, so an 8x4 canvas of opaque red.
  auto frame = cache.render_frame(path("red.json"), 8, 8, 0.5, LoopMode::Loop, std::nullopt);
  ASSERT_TRUE(frame.has_value()) << model::message(frame.error());
  EXPECT_EQ((*frame)->width(), 8u);
  EXPECT_EQ((*frame)->height(), 4u);
  std::vector<std::uint8_t> red;
  for (int i = 0; i < 32; ++i) red.insert(red.end(), {255, 0, 0, 255});
  EXPECT_EQ(bytes_of(*frame), red);

  // The same frame again, also through another spelling of the path: a frame-cache hit.
  testing::WorkingDirectory cwd(*dir_);
  auto again = cache.render_frame("./red.json", 8, 8, 0.52, LoopMode::Loop, std::nullopt);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *frame);  // 0.52 s is frame 5.2, drawn as frame 5
  EXPECT_EQ(cache.frames().hits(), 1u);
  auto other_size = cache.render_frame("red.json", 4, 4, 0.5, LoopMode::Loop, std::nullopt);
  ASSERT_TRUE(other_size.has_value());
  EXPECT_EQ((*other_size)->width(), 4u);
  EXPECT_EQ((*other_size)->height(), 2u);
}

TEST_F(LottieCacheTest, CanvasIsTheAnimationScaledToFitTheBox) {
  struct Case {
    std::uint32_t box_width, box_height;
    std::uint32_t width, height;
  };
  // 300x150: the scale is the smaller of the two box ratios, at least 0.01,
  // and each side is rounded up.
  const Case kCases[] = {
      {100, 100, 100, 50},  // scale 1/3 exactly as a 32-bit float: no extra pixel
      {300, 150, 300, 150},
      {1000, 100, 200, 100},
      {7, 100, 7, 4},       // 150 x 7/300 = 3.5, rounded up
      {1, 1, 3, 2},         // scale 0.01: 3 x 1.5
  };
  LottieCache cache;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.box_width) + "x" + std::to_string(c.box_height));
    auto frame = cache.render_frame(path("wide.json"), c.box_width, c.box_height, 0.0, LoopMode::Loop, std::nullopt);
    ASSERT_TRUE(frame.has_value()) << model::message(frame.error());
    EXPECT_EQ((*frame)->width(), c.width);
    EXPECT_EQ((*frame)->height(), c.height);
  }
}

TEST_F(LottieCacheTest, OncePastTheEndIsOneTransparentPixelOutsideTheCache) {
  LottieCache cache;
  auto frame = cache.render_frame(path("red.json"), 8, 8, 2.0, LoopMode::Once, std::nullopt);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ((*frame)->width(), 1u);
  EXPECT_EQ(bytes_of(*frame), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(cache.frames().hits() + cache.frames().misses(), 0u);
}

// Repeaters within the limit draw: three copies of a 2x2 square fill 6x2.
TEST_F(LottieCacheTest, RepeatersWithinTheLimitDraw) {
  LottieCache cache;
  auto frame = cache.render_frame(path("repeated.json"), 6, 2, 0.0, LoopMode::Loop, std::nullopt);
  ASSERT_TRUE(frame.has_value()) << model::message(frame.error());
  ASSERT_EQ((*frame)->width(), 6u);
  std::vector<std::uint8_t> red;
  for (int i = 0; i < 12; ++i) red.insert(red.end(), {255, 0, 0, 255});
  EXPECT_EQ(bytes_of(*frame), red);
}

// Too much to build is refused before the renderer sees the file, at once and
// in little memory: 10,000,000 copies grew to gigabytes, and the renderer ends
// the process when its memory runs out.
TEST_F(LottieCacheTest, RefusesAnimationsOverTheLimits) {
  if (peak_memory::checked_in_child(256 * 1024, std::chrono::seconds(30))) return;
  const std::pair<const char*, const char*> kCases[] = {
      {"repeater-bomb.json", "Lottie repeaters make 10000000 copies of their shapes, over the limit of 100000"},
      {"nested-repeaters.json", "Lottie repeaters make 1010100 copies of their shapes, over the limit of 100000"},
      {"fanned.json", "Lottie animation builds 4111111 layers and shapes, over the limit of 200000"},
  };
  for (const auto& [file, reason] : kCases) {
    SCOPED_TRACE(file);
    LottieCache cache;
    EXPECT_EQ(cache.render_frame(path(file), 64, 64, 0.0, LoopMode::Loop, std::nullopt),
              std::unexpected(RenderError::media_asset(path(file), reason)));
  }
}

TEST_F(LottieCacheTest, OddHeaders) {
  LottieCache cache;
  // fr 0 is timed at 30 fps: 0.5 s is frame 15, still inside 0..20.
  auto zero_rate = cache.render_frame(path("zero-rate.json"), 4, 2, 0.5, LoopMode::Clamp, std::nullopt);
  ASSERT_TRUE(zero_rate.has_value()) << model::message(zero_rate.error());
  // w 0 renders at scale 1: 1 pixel wide (at least 1), 3 high.
  auto no_width = cache.render_frame(path("no-width.json"), 50, 50, 0.0, LoopMode::Loop, std::nullopt);
  ASSERT_TRUE(no_width.has_value()) << model::message(no_width.error());
  EXPECT_EQ((*no_width)->width(), 1u);
  EXPECT_EQ((*no_width)->height(), 3u);
}

TEST_F(LottieCacheTest, ReportsFailures) {
  struct Case {
    const char* file;
    std::uint32_t width;
    std::string reason;
  };
  const Case kCases[] = {
      {"image.json", 8, "Lottie render error: image assets are not supported: img_0"},
      {"backwards.json", 8, "failed to parse Lottie JSON: out point 10 is below in point 20"},
      {"duplicate.json", 8, "failed to parse Lottie JSON: duplicate field `fr` at line 1 column 10"},
      {"missing.json", 8, "failed to parse Lottie JSON: missing field `h` at line 1 column 1"},
      {"negative.json", 8, "failed to parse Lottie JSON: invalid value: integer `-1`, expected u32 at line 1 column 28"},
      {"broken.json", 8, "failed to parse Lottie JSON: EOF while parsing a value at line 1 column 6"},
      {"missing-file.json", 8, "No such file or directory (os error 2)"},
      // 4x2 scaled by 25000 would be 100000 x 50000 pixels
      {"red.json", 100000, "Lottie frame of 100000x50000 pixels exceeds the limit of 16777216 pixels"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    LottieCache cache;
    EXPECT_EQ(cache.render_frame(path(c.file), c.width, c.width, 0.5, LoopMode::Loop, std::nullopt),
              std::unexpected(RenderError::image_asset(path(c.file), c.reason)));
  }
  LottieCache cache;
  const AssetRoots roots = std::vector<std::string>{};
  auto outside = cache.render_frame(path("red.json"), 8, 8, 0.5, LoopMode::Loop, roots);
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().kind, RenderError::Kind::SecurityViolation);
}

}  // namespace
}  // namespace orvane::media

namespace orvane::media {
namespace {

// Frame workers render different frames of one file at once: each borrows its
// own prepared animation, and every frame comes out whole.
TEST_F(LottieCacheTest, ConcurrentWorkersRenderTheirFrames) {
  LottieCache cache;
  std::vector<std::thread> workers;
  std::vector<int> good(4, 0);
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int frame = w; frame < 20; frame += 4) {
        auto image = cache.render_frame(path("red.json"), 8, 8, frame / 10.0, LoopMode::Clamp, std::nullopt);
        if (image && (*image)->width() == 8 && (*image)->bytes()[0] == 255) ++good[w];
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(good, (std::vector<int>{5, 5, 5, 5}));
}

}  // namespace
}  // namespace orvane::media

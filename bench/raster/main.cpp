// Rasterizes two 1920x1080 scenes and prints frames per second (and the time of one
// frame) on one thread and on all cores: HelloWorld (a full-frame gradient, two
// circles, three rectangles, two lines of text) and a scene of a few hundred mixed
// nodes (shapes, paths, gradients, rotated groups, images, a shader pattern, layers
// with blur, shadow and a blend mode, text).
//
//   orvane_bench_raster [frames] [hello|mixed]   (both scenes by default)
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "base/number_text.h"
#include "composition/registry.h"
#include "scene/draw_node.h"
#include "scene/media_services.h"
#include "scene/native_renderer.h"

namespace {

using namespace orvane;
using namespace orvane::scene;

// Serves one procedurally made photo for every image source.
class BenchMedia : public MediaServices {
 public:
  // Paints the photo once, before any timing, so no file reading or decoding enters the measured
  // frames.
  BenchMedia() {
    auto image = model::RgbaImage::create(640, 360);
    for (std::uint32_t y = 0; y < 360; ++y) {
      auto row = image->row(y);
      for (std::uint32_t x = 0; x < 640; ++x) {
        // Red rises from left to right and green from top to bottom. Integer division keeps both
        // within a byte: x = 320 gives 127 and the last column, 639, gives 254.
        row[x * 4] = static_cast<std::uint8_t>(x * 255 / 640);
        row[x * 4 + 1] = static_cast<std::uint8_t>(y * 255 / 360);
        // Adds fine detail that the two smooth ramps lack. The mask wraps values past 255: x =
        // 300, y = 5 gives 297, stored as 41.
        row[x * 4 + 2] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
        row[x * 4 + 3] = 255;
      }
    }
    // From here on the pixels are const and shared, so drawing threads can read them together and
    // each request costs a pointer, not a copy.
    photo_ = std::make_shared<const model::RgbaImage>(std::move(*image));
  }
  std::expected<LoadedImage, model::RenderError> load_image(std::string_view, const AssetRoots&,
                                                            const ImageRequest&) override {
    return LoadedImage{photo_, std::nullopt};
  }
  std::expected<SharedRaster, model::RenderError> video_frame_at(std::string_view, bool, const AssetRoots&,
                                                                 double, double) override {
    // The same still for any source and time, so video nodes would cost no decoding either.
    return photo_;
  }
  std::expected<std::shared_ptr<const GifAnimation>, model::RenderError> load_gif(std::string_view s,
                                                                                 const AssetRoots&) override {
    // GIF, Lottie and audio requests fail with an error that names the source. make_scene places
    // no such node, so one added there needs a real answer here first.
    return std::unexpected(model::RenderError::image_asset(std::string(s), "not in the benchmark"));
  }
  std::expected<SharedRaster, model::RenderError> render_lottie_frame(std::string_view s, std::uint32_t,
                                                                      std::uint32_t, double, model::LoopMode,
                                                                      const AssetRoots&) override {
    return std::unexpected(model::RenderError::image_asset(std::string(s), "not in the benchmark"));
  }
  std::expected<std::shared_ptr<const DecodedAudio>, model::RenderError> load_audio(std::string_view s,
                                                                                   const AssetRoots&) override {
    return std::unexpected(model::RenderError::image_asset(std::string(s), "not in the benchmark"));
  }
  std::vector<float> audio_spectrum(const DecodedAudio&, std::size_t n, double) const override {
    // A flat spectrum with as many bands as asked for.
    return std::vector<float>(n, 0.5f);
  }
  std::expected<std::string, model::RenderError> resolve_asset_path(const AssetRoots&,
                                                                    std::string_view s) const override {
    return std::string(s);
  }
  void reset_image_cache(std::uint64_t) override {}

 private:
  SharedRaster photo_;
};

// Takes three draws from the generator, one per channel, keeping the low byte of each. Braces
// evaluate left to right, so the same generator state gives the same colour. The alpha takes no
// draw.
model::Color random_color(std::mt19937& rng, std::uint8_t alpha = 255) {
  return {static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
          static_cast<std::uint8_t>(rng()), alpha};
}

model::NodeList make_scene(int frame) {
  // Reseeded on every call, so all frames share the same positions, sizes and colours and only t
  // and the label text change. Adding, removing or moving a draw shifts every random value after
  // it, and with it the scene being timed.
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> x(0, 1920), y(0, 1080), size(10, 220), unit(0, 1);
  const float t = static_cast<float>(frame) / 30.0f;
  model::NodeList nodes;
  nodes.push_back(model::LinearGradient{{{0, {20, 24, 40, 255}}, {1, {60, 20, 80, 255}}}, 0, 0, 1920, 1080, 30});
  for (int i = 0; i < 150; ++i) {
    // Sways up to 20 px to either side, with i as the phase so that neighbours move out of step.
    // Position and size are drawn apart, so some rectangles run past the right or bottom edge.
    model::Rect r{x(rng) + 20 * std::sin(t + i), y(rng), size(rng), size(rng), random_color(rng, 220)};
    // Of the 150 rectangles, 50 get round corners and 30 a stroke; the 10 whose index divides by
    // 15 get both.
    if (i % 3 == 0) r.corner_radius = 12;
    if (i % 5 == 0) {
      r.stroke = random_color(rng);
      r.stroke_width = 3;
    }
    nodes.push_back(r);
  }
  for (int i = 0; i < 80; ++i) {
    nodes.push_back(model::Circle{x(rng), y(rng), size(rng) / 3, random_color(rng, 200), 2, random_color(rng)});
  }
  for (int i = 0; i < 40; ++i) {
    const float px = x(rng), py = y(rng);
    // For px = 100, py = 200 this reads M 100 200, L 180 210, Q 220 290 140 300, an arc to 100
    // 250, then Z, with one decimal each: lines, a curve and an arc in one closed outline.
    const std::string d = "M " + base::fixed(px, 1) + " " + base::fixed(py, 1) + " L " + base::fixed(px + 80, 1) +
                          " " + base::fixed(py + 10, 1) + " Q " + base::fixed(px + 120, 1) + " " +
                          base::fixed(py + 90, 1) + " " + base::fixed(px + 40, 1) + " " + base::fixed(py + 100, 1) +
                          " A 30 30 0 0 1 " + base::fixed(px, 1) + " " + base::fixed(py + 50, 1) + " Z";
    nodes.push_back(model::Path{d, 2, 0.9f, random_color(rng), random_color(rng)});
  }
  for (int i = 0; i < 10; ++i) {
    // The outer stop has alpha 0, so each glow fades into the nodes beneath it.
    nodes.push_back(model::RadialGradient{{{0, random_color(rng)}, {1, random_color(rng, 0)}}, x(rng), y(rng), 120});
  }
  for (int i = 0; i < 20; ++i) {
    // i * 17 gives each group its own starting angle and t * 40 turns them all: group 2 at frame
    // 30 stands at 40 + 34 = 74.
    model::Group g{{}, x(rng), y(rng), 1.2f, 0.8f, t * 40 + i * 17, 0.8f};
    // Both children are centred on the group's own origin: -40 and -25 are half of 80 and 50.
    g.children.push_back(model::Rect{-40, -25, 80, 50, random_color(rng)});
    g.children.push_back(model::Circle{0, 0, 18, random_color(rng)});
    nodes.push_back(g);
  }
  for (int i = 0; i < 8; ++i) {
    // The photo and the 320 x 180 box are both 16:9, so the two fits cover the same area, at half
    // the photo's size.
    const model::ImageFit fit = i % 2 ? model::ImageFit::Cover : model::ImageFit::Contain;
    nodes.push_back(model::Image{"photo.png", x(rng), y(rng), 320, 180, 0.9f, fit});
  }
  nodes.push_back(model::Shader{"", {1, 0.8f, 0.6f, 0}, 1500, 40, 380, 220, t, 0.7f});
  {
    model::Layer blurred;
    blurred.filters.push_back(model::filter::Blur{4});
    // As children of one layer, the circles are blurred together rather than one by one.
    for (int i = 0; i < 10; ++i) blurred.children.push_back(model::Circle{x(rng), y(rng), 40, random_color(rng)});
    nodes.push_back(blurred);
  }
  {
    model::Layer shadowed;
    shadowed.shadow = model::DropShadow{8, 8, 6, {0, 0, 0, 160}};
    for (int i = 0; i < 6; ++i) shadowed.children.push_back(model::Rect{x(rng), y(rng), 200, 120, random_color(rng), 0, 16});
    nodes.push_back(shadowed);
  }
  {
    model::Layer screen;
    screen.blend_mode = model::BlendMode::Screen;
    screen.opacity = 0.8f;
    // Centred on the 1920 x 1080 frame. Screen blending with black changes nothing, and this glow
    // ends in transparent black, so it leaves no visible rim.
    screen.children.push_back(model::RadialGradient{{{0, {255, 200, 120, 255}}, {1, {0, 0, 0, 0}}}, 960, 540, 500});
    nodes.push_back(screen);
  }
  for (int i = 0; i < 20; ++i) {
    // The frame number makes every string unique across frames, for example "Frame 7 label 3", so
    // no label can be reused from another frame's text.
    nodes.push_back(model::Text{"Frame " + std::to_string(frame) + " label " + std::to_string(i), {}, x(rng), y(rng),
                                28, random_color(rng), 400});
  }
  return nodes;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Frames per second over `scenes`, one after another on one thread, then spread
// over all cores.
void measure(const char* name, NativeRenderer& renderer, const std::vector<model::NodeList>& scenes,
             const model::VideoConfig& config) {
  // Warm caches (text rasters, per-thread coverage scratch) outside the timing.
  if (auto warm = rasterize_scene(renderer, scenes[0], config); !warm) {
    // Ends the whole program, so a scene that can't be drawn never yields a rate.
    std::printf("error: %s\n", model::message(warm.error()).c_str());
    std::exit(1);
  }
  // main asks for at least one frame, which scenes[0] above relies on.
  const int frames = static_cast<int>(scenes.size());
  // Finished frames hand their buffers back, as the render pipeline's writer does.
  auto draw = [&](int f) {
    // Runs on many threads at once in the second measurement: they share the renderer, and the
    // scenes are only read.
    if (auto frame = rasterize_scene(renderer, scenes[f], config))
      recycle_frame_buffer(std::move(*frame).take_bytes());
  };
  // With a single slot, parallel loops started inside the rasterizer also stay on the calling
  // thread.
  tbb::task_arena single(1);
  auto start = std::chrono::steady_clock::now();
  single.execute([&] {
    for (int f = 0; f < frames; ++f) draw(f);
  });
  const double one = frames / seconds_since(start);

  // A first untimed pass warms every thread's pools as the one-thread run was warmed.
  tbb::task_arena all;
  // execute returns only when the whole loop is done, so the clock can be read straight after it.
  // Each pass draws every frame once, in no fixed order.
  const auto all_frames = [&] { all.execute([&] { tbb::parallel_for(0, frames, [&](int f) { draw(f); }); }); };
  all_frames();
  start = std::chrono::steady_clock::now();
  all_frames();
  const double many = frames / seconds_since(start);

  std::printf("%s, one thread: %s frames/s (%s ms a frame)\n", name, base::fixed(one, 1).c_str(),
              base::fixed(1000.0 / one, 2).c_str());
  std::printf("%s, all cores (%s threads): %s frames/s\n", name,
              base::shortest(double(all.max_concurrency())).c_str(), base::fixed(many, 1).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Zero, negative numbers and text that is no number all become one frame.
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  NativeRenderer renderer = new_native_renderer(std::make_unique<BenchMedia>());
  model::VideoConfig config;  // 1920x1080 at 30 fps
  config.duration_in_frames = static_cast<std::uint32_t>(frames);

  const auto registry = composition::builtin_compositions();
  auto hello = (*registry.get_composition("HelloWorld"))->build(nlohmann::json::object(), config);
  if (!hello) return 1;
  std::vector<model::NodeList> hello_scenes;
  // All scenes are built before any timing, so the rates cover rasterizing alone and not the
  // making of nodes.
  for (int f = 0; f < frames; ++f) hello_scenes.push_back(*(*hello)->render_frame(static_cast<std::uint32_t>(f)));

  std::size_t node_count = 0;
  // A group counts as three, itself and its two children, while a layer counts as one whatever it
  // holds. That gives 373 for this scene; the 2 must follow the number of children make_scene puts
  // in a group.
  for (const auto& n : make_scene(0)) node_count += 1 + (std::holds_alternative<model::Group>(n) ? 2 : 0);
  std::vector<model::NodeList> mixed;
  for (int f = 0; f < frames; ++f) mixed.push_back(make_scene(f));

  const std::string only = argc > 2 ? argv[2] : "";
  std::printf("1920x1080, %s frames per run\n", base::shortest(double(frames)).c_str());
  // Each test rules out only the other scene's name, so no argument, or an unknown word, runs
  // both.
  if (only != "mixed") measure("HelloWorld", renderer, hello_scenes, config);
  if (only != "hello")
    measure(("mixed scene of " + base::shortest(double(node_count)) + " nodes").c_str(), renderer, mixed,
          config);
  return 0;
}

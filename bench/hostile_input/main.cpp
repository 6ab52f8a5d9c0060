// Time and peak resident memory of inputs built to keep one frame busy or to
// hold gigabytes, each run in a forked process of its own (the figure is that
// process's ru_maxrss, so the parent's pages count too: compare with the
// "baseline" line):
//  - parse_svg of one tag with 140,000 and 1,000,000 attributes;
//  - chart code returning a string of 512 MiB;
//  - a render whose props file holds 200 MiB;
//  - BMP, TGA, PNM and HDR headers declaring huge images over a few bytes,
//    and an HDR file that ends inside a run-length coded scanline;
//  - text of size 20,000 in a group scaled by 0.002 (a 320x180 frame);
//  - one line of 1,000 x "ab" and a rocket at 1024 px, nearly all of it far
//    outside a 1920x1080 frame;
//  - 1,500 Emoji nodes of distinct unknown texts at 1024 px in one frame;
//  - SVG documents of a few hundred bytes whose filters run for minutes or
//    take gigabytes, at their own size and shown in a 1920x1080 box;
//  - ten draws of a WebP image larger than the image cache's budget;
//  - renders that run for minutes without writing a frame (so without a
//    progress event), cancelled after 1 s: the outcome names how long the
//    render took to end after its cancel flag was set;
//  - scene scripts: 3,000 searches of a 1000-byte pattern that almost matches
//    everywhere in 1 MiB, 400 closures that each grow their captured
//    variable by 512 KiB when called later, and 300 frames that each leave a
//    closure stored in the array it captured beside 300 KB;
//  - a Lottie file of 580 bytes whose one repeater makes 10,000,000 copies,
//    one of nested repeaters of 100 x 100 x 100, and one of 17 KB whose
//    precompositions are each shown ten times, seven deep;
//  - a sparse file of 3 GiB, a FIFO and /dev/zero named as an image (no
//    sandbox), and a FIFO named as a Lottie file.
// The cases from the Lottie file on run with their address space capped at
// 3 GiB, as a careful host would run a render of untrusted input.
// Each line: the case, the seconds, the peak in MiB, and the outcome (the
// error text, or "ok"). A case still running after 60 s is killed.
//
//   orvane_bench_hostile_input
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <tuple>

#include "charts/js_chart_bridge.h"
#include "charts/svg_parser.h"
#include "composition/registry.h"
#include "media/image_cache.h"
#include "media/image_decoding.h"
#include "media/media_caches.h"
#include "media/lottie_cache.h"
#include "render/render_driver.h"
#include "../common/frame_outcome.h"
#include "scene/draw_node.h"
#include "scene/native_renderer.h"
#include "../../tests/media/image_fixtures.h"
#include "script/rhai_composition.h"
#include "../../tests/media/stb_format_fixtures.h"
#include "../../tests/media/svg_bombs.h"

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;

// Runs `work` in a child, its address space capped at `cap` bytes when not 0;
// prints the time, the child's peak and its outcome.
void measure(const char* name, const std::function<std::string()>& work, rlim_t cap = 0) {
  std::fflush(stdout);
  int out[2];
  if (pipe(out) != 0) return;
  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    if (cap != 0) {
      const rlimit limit{cap, cap};
      setrlimit(RLIMIT_AS, &limit);
    }
    std::string outcome = work().substr(0, 110);
    if (write(out[1], outcome.data(), outcome.size()) < 0) _exit(1);
    _exit(0);
  }
  close(out[1]);
  int status = 0;
  rusage usage{};
  bool killed = false;
  while (wait4(pid, &status, WNOHANG, &usage) == 0) {
    if (Clock::now() - start > std::chrono::seconds(60)) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      killed = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  char buffer[256];
  const ssize_t n = read(out[0], buffer, sizeof buffer);
  close(out[0]);
  std::string outcome = killed ? "still running after 60 s: killed"
                        : WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                              : std::string(buffer, n > 0 ? n : 0);
  std::printf("%-32s %7.3f s %6ld MiB  %s\n", name, seconds, usage.ru_maxrss / 1024, outcome.c_str());
}

std::string attributes_tag(std::size_t count) {
  std::string tag = "<rect";
  for (std::size_t i = 0; i < count; ++i) tag += " a" + std::to_string(i) + "=\"1\"";
  return tag + " width=\"3\" height=\"4\"/>";
}

std::string svg_outcome(const std::string& markup) {
  auto document = charts::parse_svg(markup);
  return document ? "ok" : document.error();
}

std::string image_outcome(const std::string& bytes) {
  auto image = media::decode_raster_by_content(
      {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  return image ? "ok" : image.error();
}

std::string props_outcome() {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("orvane_bench_props_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path props = dir / "props.json";
  {
    std::ofstream out(props);
    out << "{\"a\": \"";
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 200; ++i) out << chunk;
    out << "\"}";
  }
  render::RenderConfig config;
  config.output = (dir / "out.png").string();
  config.composition = "HelloWorld";
  config.width = 64;
  config.height = 36;
  config.duration = 1;
  config.codec = render::OutputCodec::Png;
  config.props_path = props.string();
  const composition::CompositionRegistry registry = composition::builtin_compositions();
  auto result = render::run_render({}, render::RenderCallbacks{}, config, registry);
  std::filesystem::remove_all(dir);
  return result ? "ok" : result.error().text;
}

model::Text black_text(std::string text, float x, float y, float size) {
  return model::Text{std::move(text), {}, x, y, size, model::Color{0, 0, 0, 255}, 400};
}

// One SVG document as a data URI drawn through the image cache, at its own size
// or fitted into a box.
std::string svg_image_outcome(std::string_view svg, scene::PixelSize box) {
  media::ImageCache cache;
  const std::string uri = "data:image/svg+xml;base64," + media::testing::base64(svg);
  auto image = media::load_image(cache, uri, std::nullopt,
                                 scene::ImageRequest{model::ImageFit::Fill, box, 1.0, nullptr});
  if (!image) return image.error().reason;
  return "ok, " + std::to_string(image->raster->width()) + "x" +
         std::to_string(image->raster->height());
}

// Ten draws of one WebP whose pixels exceed the cache's budget (a 2048x2048
// image, 16 MiB, and a budget of 8 MiB): each draw decodes it again unless it
// is refused.
std::string over_budget_outcome(const std::string& webp) {
  media::ImageCache cache(8 << 20);
  const std::string uri = "data:image/webp;base64," + media::testing::base64(webp);
  std::string outcome = "ok";
  for (int draw = 0; draw < 10; ++draw) {
    auto image = media::load_image(cache, uri, std::nullopt);
    if (!image) return image.error().reason;
  }
  return outcome;
}

// A render of `script` (a scene script) with `props` (JSON text) whose cancel flag is set after 1 s;
// "{error} {n} ms after the cancel".
std::string cancel_outcome(const std::string& script, render::OutputCodec codec, std::uint32_t duration,
                           const std::string& props) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("orvane_bench_cancel_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "scene.rhai") << script;
  std::ofstream(dir / "props.json") << props;
  render::RenderConfig config;
  config.props_path = (dir / "props.json").string();
  config.output = (dir / (codec == render::OutputCodec::Png ? "out.png" : "out.mp4")).string();
  config.script = (dir / "scene.rhai").string();
  config.width = 640;
  config.height = 360;
  config.duration = duration;
  config.codec = codec;
  config.hw_accel = render::HwAccel::Disabled;
  render::RenderCallbacks callbacks;
  Clock::time_point cancelled_at;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    cancelled_at = Clock::now();
    callbacks.cancel->store(true);
  });
  const composition::CompositionRegistry registry = composition::builtin_compositions();
  auto result = render::run_render({}, callbacks, config, registry);
  const Clock::time_point ended = Clock::now();
  canceller.join();
  std::filesystem::remove_all(dir);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ended - cancelled_at).count();
  return (result ? std::string("ok") : result.error().text) + " " + std::to_string(ms) + " ms after the cancel";
}

// A scene script whose render(ctx, props) builds `body` into a scene `s`.
std::string scene_script(const std::string& body) {
  return "fn render(ctx, props) {\n let s = scene();\n" + body + "\n s\n}\n";
}

// Frames 0 .. frames-1 of a scene script's render(ctx, props), each run as a
// render runs it: the outcome of the last frame, or the first error.
std::string script_outcome(const std::string& body, std::uint32_t frames = 1) {
  auto composition = script::compile_rhai_composition(
      "fn render(ctx, props) { " + body + " scene() }", "bomb");
  if (!composition) return composition::message(composition.error());
  auto renderer = (*composition)->build(nlohmann::json::object(), model::VideoConfig{});
  if (!renderer) return composition::message(renderer.error());
  for (std::uint32_t frame = 0; frame < frames; ++frame) {
    auto nodes = (*renderer)->render_frame(frame);
    if (!nodes) return composition::message(nodes.error());
  }
  return "ok";
}

// A Lottie animation of one shape layer: a square, then `repeaters`.
std::string lottie_with(const std::string& repeaters) {
  return R"({"v":"5.5.2","fr":30,"ip":0,"op":30,"w":64,"h":64,"layers":[{"ty":4,"ind":1,"ip":0,"op":30,"st":0,)"
         R"("ks":{"o":{"a":0,"k":100},"p":{"a":0,"k":[0,0,0]},"a":{"a":0,"k":[0,0,0]},"s":{"a":0,"k":[100,100,100]},)"
         R"("r":{"a":0,"k":0}},"shapes":[)" + repeaters + "]}]}";
}

std::string square() {
  return R"({"ty":"rc","d":1,"s":{"a":0,"k":[8,8]},"p":{"a":0,"k":[4,4]},"r":{"a":0,"k":0}},)"
         R"({"ty":"fl","c":{"a":0,"k":[1,0,0,1]},"o":{"a":0,"k":100}})";
}

std::string repeater(long copies) {
  return R"({"ty":"rp","c":{"a":0,"k":)" + std::to_string(copies) +
         R"(},"o":{"a":0,"k":0},"m":1,"tr":{"ty":"tr","p":{"a":0,"k":[1,0]},"a":{"a":0,"k":[0,0]},)"
         R"("s":{"a":0,"k":[100,100]},"r":{"a":0,"k":0},"so":{"a":0,"k":100},"eo":{"a":0,"k":100}}})";
}

std::string group(const std::string& items) { return R"({"ty":"gr","it":[)" + items + "]}"; }

// Seven levels of precompositions, each shown by ten layers of the one above.
std::string fanned_lottie() {
  const auto shows = [](int level) {
    std::string layers;
    for (int i = 0; i < 10; ++i) {
      layers += std::string(i > 0 ? "," : "") + R"({"ty":0,"refId":"a)" + std::to_string(level) +
                R"(","ind":1,"ip":0,"op":30,"st":0,"w":64,"h":64,"ks":{"o":{"a":0,"k":100},)"
                R"("p":{"a":0,"k":[0,0,0]},"a":{"a":0,"k":[0,0,0]},"s":{"a":0,"k":[100,100,100]},"r":{"a":0,"k":0}}})";
    }
    return layers;
  };
  std::string assets;
  for (int level = 0; level < 7; ++level) {
    assets += std::string(level > 0 ? "," : "") + R"({"id":"a)" + std::to_string(level) + R"(","layers":[)" +
              (level < 6 ? shows(level + 1) : R"({"ty":4,"ind":1,"shapes":[)" + square() + "]}") + "]}";
  }
  return R"({"v":"5.5.2","fr":30,"ip":0,"op":30,"w":64,"h":64,"assets":[)" + assets + R"(],"layers":[)" +
         shows(0) + "]}";
}

// A file in a directory of this process's own, removed at exit.
struct BenchFiles {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("orvane_bench_hostile_" + std::to_string(getpid()));
  BenchFiles() { std::filesystem::create_directories(dir); }
  ~BenchFiles() { std::filesystem::remove_all(dir); }
  std::string write(const char* name, const std::string& bytes) const {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  }
};

std::string lottie_outcome(const std::string& path) {
  media::LottieCache cache;
  auto frame = cache.render_frame(path, 64, 64, 0.0, model::LoopMode::Loop, std::nullopt);
  return frame ? "ok" : model::message(frame.error());
}

std::string image_file_outcome(const std::string& path) {
  media::ImageCache cache;
  auto image = media::load_image(cache, path, std::nullopt);
  return image ? "ok" : model::message(image.error());
}

}  // namespace

int main() {
  measure("baseline (nothing)", [] { return std::string("ok"); });
  for (std::size_t count : {140'000u, 1'000'000u}) {
    const std::string tag = attributes_tag(count);
    measure(("svg tag of " + std::to_string(count) + " attributes").c_str(),
            [&] { return svg_outcome(tag); });
  }
  measure("chart code returning 512 MiB", [] {
    auto nodes = charts::run_chart_code("return '<g>' + 'x'.repeat(512 * 1024 * 1024 - 3);", "null");
    return nodes ? std::string("ok") : nodes.error().message();
  });
  measure("props file of 200 MiB", props_outcome);
  using media::testing::bmp, media::testing::hdr, media::testing::tga;
  const std::pair<const char*, std::string> kImages[] = {
      {"tga rle 19 B, 11585x11585", tga(10, 11585, 11585, 24, "\x80")},
      {"tga 19 B, 11585x11585", tga(2, 11585, 11585, 24, "\x80")},
      {"ppm 18 B, 8192x8192", "P6 8192 8192 255\n"},
      {"16-bit ppm 19 B, 8192x4096", "P6 8192 4096 65535\n"},
      {"bmp 54 B, 11585x11585", bmp(11585, 11585, "")},
      {"hdr rle 51 B, 8192x4096", hdr(8192, 4096, "")},
      {"hdr flat 51 B, 7x4000000", hdr(7, 4000000, "")},
      {"hdr scanline cut short, 16x4", hdr(16, 4, std::string("\x02\x02\x00\x10\x90", 5))},
  };
  for (const auto& [name, bytes] : kImages) measure(name, [&] { return image_outcome(bytes); });

  measure("text 20000 px in a group x0.002", [] {
    model::Group group;
    group.scale_x = group.scale_y = 0.002f;
    group.children.push_back(black_text("Scaled down heading", 5000, 50000, 20000));
    return bench::frame_outcome({std::move(group)}, 320, 180);
  });
  measure("1000 x \"ab\" + rocket, 1024 px", [] {
    std::string line;
    for (int i = 0; i < 1000; ++i) line += "ab\U0001F680";
    return bench::frame_outcome({black_text(std::move(line), 0, 1000, 1024)}, 1920, 1080);
  });
  measure("1500 unknown emoji at 1024 px", [] {
    std::vector<model::SceneNode> nodes;
    for (int i = 0; i < 1500; ++i) nodes.push_back(model::Emoji{"e" + std::to_string(i), 0, 0, 1024, 1.0f});
    return bench::frame_outcome(std::move(nodes), 1920, 1080);
  });
  const std::pair<const char*, std::string_view> kSvgs[] = {
      {"svg turbulence 1000 octaves", media::kTurbulenceBomb},
      {"svg blur 2000 over 11000x11000", media::kBlurBomb},
  };
  for (const auto& [name, svg] : kSvgs) {
    measure((std::string(name) + ", own size").c_str(), [&] { return svg_image_outcome(svg, {}); });
    measure((std::string(name) + ", 1920x1080").c_str(),
            [&] { return svg_image_outcome(svg, {1920, 1080}); });
  }
  const std::string webp =
      media::testing::webp_bytes(2048, 2048, media::testing::Pixels(std::size_t{2048} * 2048 * 4, 0));
  measure("10 draws of a WebP over the budget", [&] { return over_budget_outcome(webp); });
  const std::string no_props = "{}";
  const std::string word_props = "{\"word\": \"" + std::string(std::size_t{4} << 20, 'a') + "\"}";
  const std::tuple<const char*, std::string, render::OutputCodec, std::uint32_t, const std::string&> kRenders[] = {
      {"cancel: 200,000 gradients", scene_script(
           "let layer = scene();\n"
           "for i in 0..100 { layer.linear_gradient(0.0, 0.0, 640.0, 360.0, i.to_float(), \"red\", \"blue\"); }\n"
           "let block = scene();\n"
           "for i in 0..100 { block.group(layer, 0.0, 0.0, 1.0, 0.0, 1.0); }\n"
           "for i in 0..20 { s.group(block, 0.0, 0.0, 1.0, 0.0, 1.0); }"),
       render::OutputCodec::Png, 1, no_props},
      {"cancel: audio pass, 10^6 frames", scene_script(
           "let x = 0; for i in 0..3000 { x += i; }\ns.rect(0.0, 0.0, 10.0, 10.0, \"red\");"),
       render::OutputCodec::H264, 1000000, no_props},
      // Most of its time is one shaping of the whole word, which cannot be stopped.
      {"cancel: text box of a 4 MB word", scene_script(
           "s.text_box(0.0, 0.0, 640.0, 360.0, props.word, 40.0, 8.0, 3, \"white\", \"\", \"left\");"),
       render::OutputCodec::Png, 1, word_props},
  };
  for (const auto& [name, script, codec, duration, props] : kRenders)
    measure(name, [&] { return cancel_outcome(script, codec, duration, props); });
  measure("script: 3000 index_of in 1 MiB", [] {
    return script_outcome(
        "let s = \"a\"; for i in 0..20 { s += s; } let p = \"\"; p.pad(999, \"a\"); p += \"b\"; "
        "for i in 0..3000 { s.index_of(p); }");
  });
  measure("script: closures growing 200 MiB", [] {
    return script_outcome(
        "let big = \"x\"; for i in 0..19 { big += big; } let b = []; "
        "for i in 0..400 { let t = \"\"; b.push(|| { t += big; t.len() }); } for f in b { call(f); }");
  });
  for (std::uint32_t frames : {10u, 300u}) {
    measure(("script: closure cycles, " + std::to_string(frames) + " frames").c_str(), [frames] {
      return script_outcome(
          "let big = \"\"; big.pad(300000, \"x\"); let a = []; let f = || a.len(); a.push(f); a.push(big);",
          frames);
    });
  }
  constexpr rlim_t kCap = rlim_t{3} << 30;
  const BenchFiles files;
  const std::string bomb = files.write("repeater.json", lottie_with(square() + "," + repeater(10000000)));
  std::printf("(the repeater file is %zu bytes)\n", std::filesystem::file_size(bomb));
  measure("lottie repeater of 10,000,000", [&] { return lottie_outcome(bomb); }, kCap);
  const std::string nested = files.write(
      "nested.json", lottie_with(group(group(square() + "," + repeater(100)) + "," + repeater(100)) + "," +
                                 repeater(100)));
  measure("lottie repeaters 100x100x100", [&] { return lottie_outcome(nested); }, kCap);
  const std::string fanned = files.write("fanned.json", fanned_lottie());
  std::printf("(the precomposition file is %zu bytes)\n", std::filesystem::file_size(fanned));
  measure("lottie precomps 10 wide 7 deep", [&] { return lottie_outcome(fanned); }, kCap);
  const std::string sparse = files.write("sparse.png", "");
  std::filesystem::resize_file(sparse, std::uint64_t{3} << 30);
  measure("sparse 3 GiB file as an image", [&] { return image_file_outcome(sparse); }, kCap);
  measure("/dev/zero as an image", [] { return image_file_outcome("/dev/zero"); }, kCap);
  const std::string fifo = (files.dir / "fifo.png").string();
  const std::string lottie_fifo = (files.dir / "fifo.json").string();
  if (mkfifo(fifo.c_str(), 0644) == 0 && mkfifo(lottie_fifo.c_str(), 0644) == 0) {
    measure("FIFO as an image", [&] { return image_file_outcome(fifo); }, kCap);
    measure("FIFO as a Lottie file", [&] { return lottie_outcome(lottie_fifo); }, kCap);
  }
  return 0;
}

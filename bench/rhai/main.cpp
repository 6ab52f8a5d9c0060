// Runs a scene-like frame script (loops, maps, arrays, closures, host method
// calls on a receiver) for a number of frames, each in a fresh scope and
// session as a render does, and prints runs per second on one thread.
//
//   orvane_bench_rhai [frames]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/number_text.h"
#include "script/rhai/engine.h"

namespace {

using namespace orvane::script::rhai;

struct Frame {
  std::int64_t shapes = 0;
  double area = 0;
};

constexpr const char* kScript = R"(
fn ease(t) { t * t * (3.0 - 2.0 * t) }
fn shape(kind, i, progress) {
  #{ kind: kind, x: i * 12.0 + progress * 100.0, y: (i % 10) * 30.0, w: 10.0 + i % 5, h: 8.0 }
}
fn render(ctx, props) {
  let f = frame();
  let p = ease(ctx.progress);
  let kinds = ["rect", "circle", "text"];
  let items = [];
  for i in 0..props.count {
    let s = shape(kinds[i % 3], i, p);
    if s.kind == "circle" { s.w *= 0.5; }
    items.push(s);
  }
  let visible = items.filter(|s| s.x < 900.0);
  for s in visible { f.draw(s.x, s.y, s.w, s.h); }
  let label = `frame ${ctx.frame}: ${visible.len()} shapes`;
  let total = 0;
  let k = 0;
  while k < 200 { total += k % 7; k += 1; }
  f
}
)";

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 1000;
  Engine engine;
  Limits& l = engine.limits();
  l.max_call_levels = 32;
  l.max_operations = 100000;
  l.max_variables = 256;
  l.max_functions = 128;
  l.max_string_size = 1048576;
  l.max_array_size = 4096;
  l.max_map_size = 1024;
  engine.register_type<Frame>("Frame");
  engine.register_fn("frame", [] { return Frame{}; });
  engine.register_fn("draw", [](Frame& f, double, double, double w, double h) {
    ++f.shapes;
    f.area += w * h;
  });
  auto program = engine.compile(kScript);
  if (!program) {
    std::fprintf(stderr, "%s\n", program.error().to_string().c_str());
    return 1;
  }
  Map props{{"count", Dynamic(std::int64_t{120})}};
  std::uint64_t operations = 0;
  std::int64_t shapes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) {
    Session session(engine, *program);
    Scope scope;
    if (auto top = session.run(scope); !top) {
      std::fprintf(stderr, "%s\n", top.error().to_string().c_str());
      return 1;
    }
    Map ctx{{"frame", Dynamic(std::int64_t{i})},
            {"progress", Dynamic(static_cast<double>(i) / std::max(frames - 1, 1))}};
    auto r = session.call(scope, "render", {Dynamic(ctx), Dynamic(props)});
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().to_string().c_str());
      return 1;
    }
    shapes += r->try_custom<Frame>()->shapes;
    operations += session.operations();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string line = std::to_string(frames) + " runs, " + std::to_string(operations / frames) +
                           " operations per run, " + std::to_string(shapes / frames) + " shapes per run: " +
                           orvane::base::fixed(frames / seconds, 1) + " runs per second\n";
  std::fputs(line.c_str(), stdout);
  return 0;
}

// Milliseconds per run of loops that grow or change a value held by a
// variable, under the scene scripts' limits (every change counts the whole
// value the variable holds), of changes to an array of closures (each change
// counts every captured variable the closures reach, once), and per append of
// 20 nodes to a scene that already holds 900,000 (appending is amortised
// constant per node); and loops of work charged by what it reads or copies
// (sorts, searches, copies of props), each until the operation limit.
//
//   orvane_bench_script_limits [runs]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/number_text.h"
#include "script/rhai/engine.h"
#include "script/rhai_composition.h"
#include "script/scene_builder.h"

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

constexpr const char* kLoops[] = {
    "let a = []; a.pad(1000, 0); for i in 0..1000 { a.push(i); } a.len()",
    "let a = []; a.pad(4000, 0); for i in 0..4000 { a[i] = i; } a.len()",
    "let a = []; for i in 0..500 { a.push(#{x: i, y: i}); } a.len()",
    "let m = #{}; for i in 0..1000 { m[`k${i}`] = [i]; } m.len()",
    "let m = #{d: []}; m.d.pad(2000, 0); for i in 0..2000 { m.d.push(i); } m.d.len()",
};

// Closures kept in an array that then changes, each change counting the
// captured variables again; the last two run until the operation limit.
std::string many_captured() {
  std::string lets;
  std::string items;
  for (int k = 0; k < 100; ++k) {
    lets += "let v" + std::to_string(k) + " = i; ";
    items += (k ? ", v" : "v") + std::to_string(k);
  }
  return "let a = []; for i in 0..40 { " + lets + "a.push(|| [" + items + "]); } loop { a[0] = a[1]; }";
}

const std::string kClosures[] = {
    "let a = []; for i in 0..2000 { let v = i; a.push(|| v); } for k in 0..5000 { a[0] = a[1]; } a.len()",
    "let a = []; let v = 0; for i in 0..2000 { a.push(|| v); } for k in 0..5000 { a[0] = a[1]; } a.len()",
    "let a = []; for i in 0..2000 { let v = i; a.push(|| v); } loop { a[0] = a[1]; }",
    many_captured(),
};

// Work charged by what it reads or copies, each until the operation limit:
// sorts and searches of 1,000 strings of about 1 KiB alike but for their last
// bytes, and changes to a copy of a props array of 1,000,000 items or a props
// map of 100,000 entries (each change then fails its size check, caught).
const std::string kStrings =
    "let p = \"\"; p.pad(1000, \"a\"); let a = []; for i in 0..1000 { a.push(p + (1999 - i)); } "
    "let q = p + \"0000\"; ";
const std::string kReadsAndCopies[] = {
    kStrings + "for i in 0..200000 { let b = a; b.sort(); }",
    kStrings + "for i in 0..200000 { let b = a; b.dedup(); }",
    kStrings + "for i in 0..200000 { let b = a.contains(q); }",
    "for i in 0..30000 { try { let a = props.a; a[0] = 1; } catch {} }",
    "for i in 0..30000 { try { let m = props.m; m.k0 = 1; } catch {} }",
};

// Runs a script once (with `props` as a variable when given) and prints its
// time and outcome; false when it does not compile.
bool run_once(const script::rhai::Engine& engine, const std::string& text, const script::rhai::Dynamic* props) {
  auto program = engine.compile(text);
  if (!program) {
    std::fprintf(stderr, "%s\n", program.error().to_string().c_str());
    return false;
  }
  const auto start = Clock::now();
  script::rhai::Scope scope;
  if (props) scope.push("props", *props);
  auto r = engine.run(*program, scope);
  const std::string outcome = r ? engine.to_debug(*r) : r.error().to_string();
  const std::string shown = text.starts_with(kStrings) ? text.substr(kStrings.size()) : text;
  std::printf("%s ms  %.90s -> %s\n", base::fixed(ms_since(start), 1).c_str(), shown.c_str(), outcome.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 50;
  const std::unique_ptr<script::rhai::Engine> sandbox = script::make_script_engine();
  const script::rhai::Engine& engine = *sandbox;
  for (const char* text : kLoops) {
    auto program = engine.compile(text);
    if (!program) {
      std::fprintf(stderr, "%s\n", program.error().to_string().c_str());
      return 1;
    }
    const auto start = Clock::now();
    for (int i = 0; i < runs; ++i) {
      script::rhai::Scope scope;
      if (auto r = engine.run(*program, scope); !r) {
        std::fprintf(stderr, "%s: %s\n", text, r.error().to_string().c_str());
        return 1;
      }
    }
    std::printf("%s ms  %s\n", base::fixed(ms_since(start) / runs, 3).c_str(), text);
  }
  for (const std::string& text : kClosures) {
    if (!run_once(engine, text, nullptr)) return 1;
  }
  script::rhai::Map entries;
  for (int i = 0; i < 100'000; ++i) entries.emplace("k" + std::to_string(i), script::rhai::Dynamic(0.0));
  const script::rhai::Dynamic props(
      script::rhai::Map{{"a", script::rhai::Dynamic(script::rhai::Array(1'000'000, script::rhai::Dynamic(0.0)))},
                        {"m", script::rhai::Dynamic(std::move(entries))}});
  for (const std::string& text : kReadsAndCopies) {
    if (!run_once(engine, text, &props)) return 1;
  }

  script::SceneBuilder scene(std::make_shared<script::SceneBudget>());
  const auto twenty = [] { return model::NodeList(20, model::SceneNode(model::Rect{.width = 1, .height = 1})); };
  while (scene.nodes().size() < 900'000) {
    if (!scene.append_all(twenty())) return 1;
  }
  constexpr int kAppends = 2000;
  const auto start = Clock::now();
  for (int i = 0; i < kAppends; ++i) {
    if (!scene.append_all(twenty())) return 1;
  }
  std::printf("%s ms  per append of 20 nodes after 900,000\n", base::fixed(ms_since(start) / kAppends, 4).c_str());
  return 0;
}

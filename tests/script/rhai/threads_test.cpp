// One compiled program evaluated on eight threads at once, each run with its
// own scope and session, against results computed on one thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "script/rhai/engine.h"

namespace orvane::script::rhai {
namespace {

// render makes a new Tally on each call, and mark takes it by reference, so the sum builds up in
// that call's own variable t and not in anything the threads share.
struct Tally {
  std::int64_t marks = 0;
};

TEST(Threads, OneProgramOnEightThreads) {
  Engine engine;
  engine.register_type<Tally>("Tally");
  engine.register_fn("tally", [] { return Tally{}; });
  engine.register_fn("mark", [](Tally& t, std::int64_t n) { t.marks += n; });
  engine.register_fn("marks", [](Tally& t) { return t.marks; });
  engine.limits().max_operations = 100000;
  std::vector<std::string> printed;
  // The handler drops the text and touches no state, because the print in render calls it from
  // eight threads at once.
  engine.on_print([](std::string_view) {});
  auto program = engine.compile(R"(
    let greeting = "frame";
    fn weight(word, k) { word.len() * k }
    fn render(ctx, props) {
      const WORDS = ["alpha", "beta", "gamma"];
      let t = tally();
      let total = 0;
      let names = WORDS;
      names.push(`${props.prefix}${ctx.frame}`);
      let scale = |x| x * props.factor;
      for (w, i) in names { total += weight(w, i + 1); t.mark(scale.call(i)); }
      let m = #{frame: ctx.frame, total: total, marks: t.marks()};
      m.squares = [];
      for x in 0..ctx.frame % 7 { m.squares.push(x * x); }
      print(`${m}`);
      m
    }
  )");
  ASSERT_TRUE(program);

  // Session and Scope are local to the call, so concurrent runs share just the engine and the
  // compiled program. A failure comes back as its text, which then differs from the expected map.
  auto run_frame = [&](std::int64_t frame) -> std::string {
    Session session(engine, *program);
    Scope scope;
    if (auto top = session.run(scope); !top) return top.error().to_string();
    scope.rewind(0);
    Map ctx{{"frame", Dynamic(frame)}};
    Map props{{"prefix", Dynamic("f")}, {"factor", Dynamic(std::int64_t{3})}};
    auto r = session.call(scope, "render", {Dynamic(ctx), Dynamic(props)});
    return r ? engine.to_debug(*r) : r.error().to_string();
  };

  constexpr int kFrames = 64;
  std::vector<std::string> expected(kFrames);
  for (int f = 0; f < kFrames; ++f) expected[f] = run_frame(f);
  // Frame 3 by hand: the names have 5, 4, 5 and 2 letters, so total is 5*1 + 4*2 + 5*3 + 2*4 = 36,
  // and marks is 3*(0+1+2+3) = 18.
  EXPECT_EQ(expected[3], "#{\"frame\": 3, \"marks\": 18, \"squares\": [0, 1, 4], \"total\": 36}");

  constexpr int kThreads = 8;
  // Sized before the threads start: each thread writes to its own row and nothing is resized, so
  // no lock is needed.
  std::vector<std::vector<std::string>> results(kThreads, std::vector<std::string>(kFrames));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int f = 0; f < kFrames; ++f) {
        // 7 and 64 share no factor, so the 64 steps reach every frame exactly once.
        const int frame = (f * 7 + t) % kFrames;  // each thread in its own order
        results[t][frame] = run_frame(frame);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(results[t], expected);
  }
}

}  // namespace
}  // namespace orvane::script::rhai

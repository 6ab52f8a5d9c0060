// Loading scene scripts and the frame run: ids, read and compile failures, the
// context map, props, the engine limits at their boundaries, the scene budget
// and cancellation.
#include "script/rhai_composition.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "script/rhai/text.h"

namespace orvane::script {
namespace {

using composition::CompositionError;

// A compile failure is recorded with its message but does not stop the calling test, and the
// caller gets null. The flag, when given, is shared with the composition, so a test can set it
// later.
std::unique_ptr<RhaiComposition> compiled(const std::string& text, CancelFlag cancel = nullptr) {
  auto c = compile_rhai_composition(text, "test", std::move(cancel));
  EXPECT_TRUE(c) << (c ? "" : composition::message(c.error()));
  return c ? std::move(*c) : nullptr;
}

// The frame's nodes as a count, or the failure's full message.
std::string frame_outcome(const std::string& text, std::uint32_t frame = 0,
                          const nlohmann::json& props = nlohmann::json::object(),
                          const model::VideoConfig& config = {}) {
  // The failure of any of the three stages comes back as text, and its opening words tell which
  // one it was: compile errors read "Failed to prepare composition", errors of a run "Failed to
  // render frame N". The tests below compare these prefixes.
  auto c = compile_rhai_composition(text, "test");
  if (!c) return composition::message(c.error());
  auto renderer = (*c)->build(props, config);
  if (!renderer) return composition::message(renderer.error());
  auto nodes = (*renderer)->render_frame(frame);
  if (!nodes) return composition::message(nodes.error());
  return "ok, " + std::to_string(nodes->size()) + " node(s)";
}

// Runs `body` inside render and returns to_debug of the value it throws.
std::string thrown(const std::string& body, std::uint32_t frame = 0,
                   const nlohmann::json& props = nlohmann::json::object(), const model::VideoConfig& config = {}) {
  // The text before the throw is 24 characters long, so the throw stands at position 25. That one
  // suffix is cut off to keep the expected values short; an error raised at another position keeps
  // its own.
  std::string text = frame_outcome("fn render(ctx, props) { throw " + body + "; }", frame, props, config);
  const std::string at = " (line 1, position 25)";
  if (text.ends_with(at)) text.resize(text.size() - at.size());
  return text;
}

// The process id keeps test processes that run at the same time from using each other's files.
std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + "orvane_script_" + std::to_string(::getpid()) + "_" + name;
}

// Only the last extension goes, a leading dot does not start one, and a trailing slash or "/." is
// ignored. A path without a file name, or whose name is not valid UTF-8, falls back to
// "RhaiComposition".
TEST(ScriptId, IsTheFileStem) {
  const std::pair<const char*, const char*> cases[] = {
      {"intro.rhai", "intro"},          {"/a/b/intro.rhai", "intro"}, {"intro.final.rhai", "intro.final"},
      {".rhai", ".rhai"},               {"dir/.rhai", ".rhai"},       {"intro.", "intro"},
      {"dir/intro/", "intro"},          {"dir/intro/.", "intro"},     {"dir//intro", "intro"},
      {"intro", "intro"},               {"dir/..", "RhaiComposition"}, {"..", "RhaiComposition"},
      {".", "RhaiComposition"},         {"./", "RhaiComposition"},    {"/", "RhaiComposition"},
      {"", "RhaiComposition"},          {"a/\xff.rhai", "RhaiComposition"},
  };
  for (const auto& [path, id] : cases) EXPECT_EQ(script_id(path), id) << path;
}

TEST(LoadScript, ReadAndCompileFailuresArePrepareErrors) {
  // Nothing creates this file, so the read fails with the system's own error text.
  const std::string missing = temp_path("missing.rhai");
  auto r = load_rhai_composition(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(composition::message(r.error()), "Failed to prepare composition: failed to read Rhai script " +
                                                 missing + ": No such file or directory (os error 2)");

  // The invalid byte sits in a comment after a complete render function, so it is the check of the
  // encoding at reading, not the syntax, that refuses the file.
  const std::string bad_utf8 = temp_path("bad.rhai");
  std::ofstream(bad_utf8) << "fn render(c, p) { scene() }\n// \xff\n";
  r = load_rhai_composition(bad_utf8);
  ASSERT_FALSE(r);
  EXPECT_EQ(composition::message(r.error()), "Failed to prepare composition: failed to read Rhai script " +
                                                 bad_utf8 + ": stream did not contain valid UTF-8");
  std::remove(bad_utf8.c_str());

  const std::string folder = temp_path("scripts");
  std::filesystem::create_directories(folder);
  const std::string good = folder + "/intro.final.rhai";
  std::ofstream(good) << "fn render(c, p) { scene() }\n";
  r = load_rhai_composition(good);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->id(), "intro.final");
  std::filesystem::remove_all(folder);

  auto c = compile_rhai_composition("fn render(c, p) {\n  let x = ;\n}", "t");
  ASSERT_FALSE(c);
  EXPECT_TRUE(composition::message(c.error()).starts_with("Failed to prepare composition: Rhai compile error: "));
  EXPECT_TRUE(composition::message(c.error()).ends_with(" (line 2, position 11)")) << composition::message(c.error());
}

// No script longer than compiling can read is read: the text of exactly the
// limit (one comment) compiles, a byte more does not, and a longer file is
// refused by its size, looked at before it is opened: made unreadable, it is
// refused for its size, not for the permission.
TEST(LoadScript, AScriptLongerThanCanCompileIsNotRead) {
  // Pins the constant to the number written out in the message expected below; a change of the
  // limit has to change both.
  ASSERT_EQ(kMaxScriptFileBytes, 25600000u);
  std::string text = "//";
  text.resize(kMaxScriptFileBytes, 'x');
  // A text without a render function still compiles. Its absence shows only when a frame is run,
  // as ScriptErrorsAsTheFrameSeesThem checks.
  EXPECT_TRUE(compile_rhai_composition(text, "t").has_value());
  text.push_back('x');
  auto longer = compile_rhai_composition(text, "t");
  ASSERT_FALSE(longer);
  EXPECT_TRUE(composition::message(longer.error()).starts_with(
      "Failed to prepare composition: Rhai compile error: Too many operations"));

  const std::string path = temp_path("long.rhai");
  // A file left behind by an earlier run could have no permissions, and then the stream below
  // could not open it for writing.
  std::filesystem::remove(path);
  std::ofstream(path) << "fn render(c, p) { scene() } //";
  // 256 << 20 is 268435456, the size the message reports. The size has to be set before the
  // permissions are taken away.
  std::filesystem::resize_file(path, 256u << 20);  // sparse: 256 MiB that cost nothing
  std::filesystem::permissions(path, std::filesystem::perms::none);
  auto r = load_rhai_composition(path);
  ASSERT_FALSE(r);
  EXPECT_EQ(composition::message(r.error()),
            "Failed to prepare composition: failed to read Rhai script " + path +
                ": file of 268435456 bytes exceeds the limit of 25600000 bytes, the longest script text that can "
                "compile");
  std::filesystem::remove(path);
}

TEST(FrameRun, ContextMap) {
  // A thrown value ends up in the error message, which is how these tests look inside a run
  // without building a scene. The keys come out in alphabetical order.
  const std::string keys = thrown("ctx.keys()");
  EXPECT_EQ(keys, "Failed to render frame 0: Rhai error: Runtime error: "
                  "[\"duration\", \"fps\", \"frame\", \"height\", \"progress\", \"time\", \"width\"]");
  // The expected values follow frame / (duration - 1), with a divisor of at least 1 and a result
  // of at most 1. So frame 1 of 4 gives 1/3, frame 179 of 180 gives 1.0, and durations of 0 and 1
  // give 0.0 for frame 0 and 1.0 for later frames.
  const auto progress = [](std::uint32_t frame, std::uint32_t duration) {
    return thrown("ctx.progress.to_debug()", frame, nlohmann::json::object(), {30.0, 64, 48, duration});
  };
  // The message names the frame that was asked for, so the expected text has to be built with the
  // same number.
  const auto expect = [](std::uint32_t frame, const std::string& value) {
    return "Failed to render frame " + std::to_string(frame) + ": Rhai error: Runtime error: " + value;
  };
  EXPECT_EQ(progress(1, 4), expect(1, "0.3333333432674408"));  // the 32-bit third, widened
  EXPECT_EQ(progress(90, 180), expect(90, "0.5027933120727539"));  // 90/179 in 32 bits
  EXPECT_EQ(progress(179, 180), expect(179, "1.0"));
  EXPECT_EQ(progress(500, 180), expect(500, "1.0"));
  EXPECT_EQ(progress(0, 0), expect(0, "0.0"));
  EXPECT_EQ(progress(3, 0), expect(3, "1.0"));
  EXPECT_EQ(progress(0, 1), expect(0, "0.0"));
  EXPECT_EQ(progress(2, 1), expect(2, "1.0"));
  // Frame 500 lies past the duration of 180, but only progress is capped: frame stays 500 and time
  // is 500 / 25 = 20.0.
  EXPECT_EQ(thrown("[ctx.frame, ctx.width, ctx.height, ctx.duration, ctx.fps, ctx.time]", 500,
                   nlohmann::json::object(), {25.0, 64, 48, 180}),
            expect(500, "[500, 64, 48, 180, 25.0, 20.0]"));
  // fps below 0.001 (or NaN) divides by 0.001; the map keeps the given fps.
  EXPECT_EQ(thrown("[ctx.fps, ctx.time]", 3, nlohmann::json::object(), {0.0, 64, 48, 180}),
            expect(3, "[0.0, 3000.0]"));
}

TEST(FrameRun, PropsOfEveryJsonKind) {
  // The largest unsigned 64-bit number does not fit the script's signed integers and arrives as a
  // float, while 1 and 1.0 keep their different types. Null becomes (), and the keys of a nested
  // object are shown sorted, y before z.
  const auto props = nlohmann::json::parse(
      R"({"a": 1, "b": 1.0, "c": 18446744073709551615, "d": -5, "e": null, "f": true,
          "g": "t\u00e9xt", "h": [1, [2.5]], "i": {"z": 1, "y": {}}})");
  EXPECT_EQ(thrown("[props.a, props.b, props.c, props.d, props.e, props.f, props.g, props.h, props.i].to_debug()",
                   0, props),
            "Failed to render frame 0: Rhai error: Runtime error: "
            "[1, 1.0, 1.8446744073709552e19, -5, (), true, \"t\u00e9xt\", [1, [2.5]], #{\"y\": #{}, \"z\": 1}]");
  EXPECT_EQ(thrown("props", 0, nlohmann::json::object()), "Failed to render frame 0: Rhai error: Runtime error: #{}");
}

// Props are converted without the size limits, so a value in them may be
// larger than a script could make: it can be read, indexed and counted, and
// only a change that leaves it over the limits fails.
TEST(FrameRun, PropsLargerThanTheLimitsCanBeCounted) {
  // Each value is over its limit as measured in EngineLimitsAtTheirBoundaries: 5000 items against
  // 4096, 2000 keys against 1024, and 2 << 20 = 2097152 characters against 1048576.
  nlohmann::json props = {{"v", nlohmann::json::array()}, {"m", nlohmann::json::object()},
                          {"pic", std::string(2 << 20, 'x')}};
  for (int i = 0; i < 5000; ++i) props["v"].push_back(i);
  for (int i = 0; i < 2000; ++i) props["m"]["k" + std::to_string(i)] = i;
  const std::string head = "Failed to render frame 0: Rhai error: Runtime error: ";
  const std::pair<const char*, std::string> kCases[] = {
      {"[props.v.len(), props.m.len(), props.pic.len(), len(props.v), props.v[4999]].to_debug()",
       "[5000, 2000, 2097152, 5000, 4999]"},
      {"[props.v.is_empty(), props.m.contains(\"k1999\"), props.v.contains(4999)].to_debug()",
       "[false, true, true]"},
      {"{ let n = 0; for x in props.v { n += 1; } n }", "5000"},
      {"{ let v = props.v; v.len() }", "5000"},
  };
  for (const auto& [body, value] : kCases) EXPECT_EQ(thrown(body, 0, props), head + value) << body;
  // Growing or changing it is held to the limits.
  EXPECT_EQ(thrown("{ props.v.push(1); 0 }", 0, props),
            "Failed to render frame 0: Rhai error: Size of array/BLOB too large");
  // The sum is a new array of 5001 items and props.v itself is not changed, yet the result is held
  // to the limit as well.
  EXPECT_EQ(thrown("props.v + [1]", 0, props), "Failed to render frame 0: Rhai error: Size of array/BLOB too large");
}

TEST(FrameRun, EachFrameStartsAfresh) {
  // Top-level variables are gone before render; changes to props are lost; a
  // top-level return does not stop the frame.
  auto c = compiled(
      "let top = 1;\n"
      "fn render(ctx, props) {\n"
      "  if is_def_var(\"top\") { throw \"top-level variable leaked\"; }\n"
      "  if props.n != 1 { throw \"props changed\"; }\n"
      "  props.n = 2;\n"
      "  let s = scene();\n"
      "  for i in 0..ctx.frame { s.rect(0.0, 0.0, 1.0, 1.0, \"red\"); }\n"
      "  s\n"
      "}\n"
      "return 5;\n");
  // The script checks that n is still 1 and then sets it to 2, so a change that survived a run
  // would make the next frame throw.
  auto renderer = c->build(nlohmann::json{{"n", 1}}, {});
  ASSERT_TRUE(renderer);
  // Frame 3 runs twice in a row and the numbers then go down and up again. The script adds as many
  // rectangles as the frame number, so nodes kept from an earlier run would show in the count.
  for (std::uint32_t frame : {3u, 3u, 0u, 5u}) {
    auto nodes = (*renderer)->render_frame(frame);
    ASSERT_TRUE(nodes) << composition::message(nodes.error());
    EXPECT_EQ(nodes->size(), frame);
  }
}

// A renderer holds its own shares of the engine and the program: a caller that
// drops the composition and keeps the renderer gets the same frames.
TEST(FrameRun, RendererOutlivesItsComposition) {
  auto c = compiled(
      "fn render(ctx, props) {\n"
      "  let s = scene();\n"
      "  for i in 0..ctx.frame { s.rect(0.0, 0.0, 1.0, 1.0, props.colour); }\n"
      "  s\n"
      "}\n");
  // The colour is read from props on every frame, so equal frames also show that the renderer
  // still has its props once the composition is gone.
  auto renderer = c->build(nlohmann::json{{"colour", "red"}}, {});
  ASSERT_TRUE(renderer);
  // Taken while the composition is alive, as the reference for the frame rendered after the reset.
  const model::NodeList before = (*renderer)->render_frame(3).value();
  c.reset();
  // Others take the memory a freed engine and program would have left.
  std::vector<std::unique_ptr<RhaiComposition>> others;
  for (int i = 0; i < 4; ++i) others.push_back(compiled("fn render(ctx, props) { throw \"another script\"; }"));
  auto after = (*renderer)->render_frame(3);
  ASSERT_TRUE(after) << after.error().reason;
  EXPECT_EQ(*after, before);
}

TEST(FrameRun, FramesDoNotDependOnOrderOrThreads) {
  // random gets the frame number as its argument, and the positions depend on its result. The
  // comparisons below therefore need it to give the same value for the same frame in any order and
  // on any thread.
  auto c = compiled(
      "let colours = [\"red\", \"green\", \"blue\"];\n"
      "fn render(ctx, props) {\n"
      "  let s = scene();\n"
      "  let x = random(ctx.frame) * 100.0;\n"
      "  s.circle(x, ctx.progress * 50.0, 4.0, [\"red\", \"green\", \"blue\"][ctx.frame % 3]);\n"
      "  let g = scene(); g.rect(x, x, 2.0, 2.0, \"white\");\n"
      "  s.group(g, 1.0, 2.0, 1.0, ctx.time, 1.0);\n"
      "  s\n"
      "}\n");
  auto renderer = c->build(nlohmann::json::object(), {30.0, 64, 48, 24});
  ASSERT_TRUE(renderer);
  const auto& frames = **renderer;
  std::vector<model::NodeList> in_order;
  for (std::uint32_t f = 0; f < 24; ++f) in_order.push_back(frames.render_frame(f).value());
  // The condition tests f before lowering it, so the body sees 23 down to 0 and the unsigned
  // counter never wraps inside it.
  for (std::uint32_t f = 24; f-- > 0;) EXPECT_EQ(frames.render_frame(f).value(), in_order[f]);
  std::vector<std::thread> threads;
  // All slots exist before the threads start, and each thread writes only to its own row, so the
  // writes need no lock.
  std::vector<std::vector<model::NodeList>> seen(4, std::vector<model::NodeList>(24));
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (std::uint32_t k = 0; k < 24; ++k) {
        // 7 and 24 share no factor, so each thread renders every frame once, in an order shifted
        // by 5 per thread: thread 1 goes 5, 12, 19, 2 and so on.
        const std::uint32_t f = (k * 7 + static_cast<std::uint32_t>(t) * 5) % 24;
        seen[t][f] = frames.render_frame(f).value();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& per_thread : seen) EXPECT_EQ(per_thread, in_order);
}

TEST(FrameRun, ScriptErrorsAsTheFrameSeesThem) {
  struct Case {
    const char* script;
    std::string expected;
  };
  const std::string head = "Failed to render frame 0: Rhai error: ";
  // render is looked up by name and by its two parameters, so one or three parameters count as not
  // found. Its result must be a Scene, which exit may also deliver. The top-level code runs as
  // part of the frame, so its division by zero is a failure of the frame and not of compiling.
  const Case cases[] = {
      {"", head + "Function not found: render"},
      {"fn render(ctx) { scene() }", head + "Function not found: render"},
      {"fn render(a, b, c) { scene() }", head + "Function not found: render"},
      {"fn render(ctx, props) { }", head + "Output type incorrect: () (expecting Scene)"},
      {"fn render(ctx, props) { 1 }", head + "Output type incorrect: i64 (expecting Scene)"},
      {"fn render(ctx, props) { 1.5 }", head + "Output type incorrect: f64 (expecting Scene)"},
      {"fn render(ctx, props) { \"s\" }", head + "Output type incorrect: string (expecting Scene)"},
      {"fn render(ctx, props) { [] }", head + "Output type incorrect: array (expecting Scene)"},
      {"fn render(ctx, props) { #{} }", head + "Output type incorrect: map (expecting Scene)"},
      {"fn render(ctx, props) { exit(scene()); }", "ok, 0 node(s)"},
      {"fn render(ctx, props) {\n  let s = scene();\n  s.rect(0.0, 0.0, -1.0, 1.0, \"red\");\n  s\n}",
       head + "Runtime error: width must not be negative (line 3, position 5)"},
      {"import \"x/y\" as m;\nfn render(ctx, props) { scene() }",
       head + "Module not found: x/y (line 1, position 1)"},
      {"fn render(ctx, props) {\n  import \"lib\" as m;\n  scene()\n}",
       head + "Module not found: lib (line 2, position 3)"},
      {"let x = 1 / 0;\nfn render(ctx, props) { scene() }", head + "Division by zero: 1 / 0 (line 1, position 11)"},
  };
  for (const auto& c : cases) {
    // Adds the script text to a failure, since many cases share the same expected message.
    SCOPED_TRACE(c.script);
    EXPECT_EQ(frame_outcome(c.script), c.expected);
  }
}

// Each limit at its boundary: the largest allowed passes, one more fails.
TEST(FrameRun, EngineLimitsAtTheirBoundaries) {
  const std::string head = "Failed to render frame 0: Rhai error: ";
  // down(30) calls itself down to down(0), which makes 31 levels, and render makes 32. down(31)
  // needs a 33rd level and fails.
  const auto recursion = [](int depth) {
    return "fn down(n) { if n > 0 { down(n - 1) } }\nfn render(ctx, props) { down(" + std::to_string(depth) +
           "); scene() }";
  };
  // render itself is the first level, down(n) adds n + 1.
  EXPECT_EQ(frame_outcome(recursion(30)), "ok, 0 node(s)");
  EXPECT_TRUE(frame_outcome(recursion(31)).starts_with(head + "Stack overflow")) << frame_outcome(recursion(31));

  // 254 variables and the two parameters make 256, the most a run may hold; the 255th let goes
  // over it.
  const auto variables = [](int count) {
    std::string text = "fn render(ctx, props) {\n";
    for (int i = 0; i < count; ++i) text += "let v" + std::to_string(i) + " = 0;\n";
    return text + "scene()\n}";
  };
  // The two parameters count.
  EXPECT_EQ(frame_outcome(variables(254)), "ok, 0 node(s)");
  EXPECT_TRUE(frame_outcome(variables(255)).starts_with(head + "Too many variables defined"));

  // The loop starts at 1 because render is one of the count: functions(128) is f1 to f127 and
  // render.
  const auto functions = [](int count) {
    std::string text;
    for (int i = 1; i < count; ++i) text += "fn f" + std::to_string(i) + "() { 0 }\n";
    return text + "fn render(ctx, props) { scene() }";
  };
  EXPECT_EQ(frame_outcome(functions(128)), "ok, 0 node(s)");
  EXPECT_TRUE(frame_outcome(functions(129)).starts_with(
      "Failed to prepare composition: Rhai compile error: Number of functions defined exceeds maximum limit"));
  // Closures count as functions.
  EXPECT_TRUE(frame_outcome(functions(128) + "\nlet f = || 1;").starts_with(
      "Failed to prepare composition: Rhai compile error: Number of functions defined exceeds maximum limit"));

  // An oversized literal is refused by the compiler, so it reads as a prepare error. The same
  // sizes reached by pad at run time, further down, fail the frame instead.
  const auto literal = [](const std::string& value) { return "let v = " + value + ";\nfn render(c, p) { scene() }"; };
  // The item "k" gets its index and a value, as in k0: 0, k1: 1-style names with the value 0,
  // because a map literal needs distinct keys to reach the wanted number of properties.
  const auto items = [](int count, const std::string& item) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? ", " : "") + item + (item == "k" ? std::to_string(i) + ": 0" : "");
    return text;
  };
  EXPECT_EQ(frame_outcome(literal("[" + items(4096, "0") + "]")), "ok, 0 node(s)");
  EXPECT_TRUE(frame_outcome(literal("[" + items(4097, "0") + "]"))
                  .starts_with("Failed to prepare composition: Rhai compile error: Size of array literal exceeds"));
  EXPECT_EQ(frame_outcome(literal("#{" + items(1024, "k") + "}")), "ok, 0 node(s)");
  EXPECT_TRUE(frame_outcome(literal("#{" + items(1025, "k") + "}"))
                  .starts_with("Failed to prepare composition: Rhai compile error: Number of properties in object map literal exceeds"));
  EXPECT_EQ(frame_outcome(literal("\"" + std::string(1048576, 'a') + "\"")), "ok, 0 node(s)");
  EXPECT_TRUE(frame_outcome(literal("\"" + std::string(1048577, 'a') + "\""))
                  .starts_with("Failed to prepare composition: Rhai compile error: Length of string literal exceeds"));
  // Values made at run time.
  EXPECT_EQ(frame_outcome("fn render(c, p) { let s = \"\"; s.pad(1048576, 'a'); scene() }"), "ok, 0 node(s)");
  EXPECT_TRUE(frame_outcome("fn render(c, p) { let s = \"\"; s.pad(1048577, 'a'); scene() }")
                  .starts_with(head + "Length of string too large"));
  EXPECT_EQ(frame_outcome("fn render(c, p) { let a = []; a.pad(4096, 0); scene() }"), "ok, 0 node(s)");
  EXPECT_TRUE(frame_outcome("fn render(c, p) { let a = []; a.pad(4097, 0); scene() }")
                  .starts_with(head + "Size of array/BLOB too large"));

  // Each pair of parentheses adds to the depth of the expression without adding variables or work,
  // so no other limit comes into play first.
  const auto nested = [](int depth, bool in_function) {
    std::string e = std::string(depth, '(') + "1" + std::string(depth, ')');
    return in_function ? "fn render(c, p) { let x = " + e + "; scene() }" : "let x = " + e + ";\nfn render(c, p) { scene() }";
  };
  const std::string complex = "Failed to prepare composition: Rhai compile error: Expression exceeds maximum complexity";
  // The largest depths are searched for, not written down. A loop stops at the first failure of
  // whatever kind, so the two checks after the loops confirm that it was the complexity limit.
  int top = 1;
  while (frame_outcome(nested(top + 1, false)) == "ok, 0 node(s)") ++top;
  int inside = 1;
  while (frame_outcome(nested(inside + 1, true)) == "ok, 0 node(s)") ++inside;
  EXPECT_TRUE(frame_outcome(nested(top + 1, false)).starts_with(complex));
  EXPECT_TRUE(frame_outcome(nested(inside + 1, true)).starts_with(complex));
  EXPECT_GT(top, inside);  // 64 levels at the top level, 32 in a function body
}

TEST(FrameRun, OperationLimitCoversTopLevelAndRenderTogether) {
  // Both parts have a loop of the same shape, so iterations can be moved between the top level and
  // render at about the same cost.
  const auto loops = [](int top, int inside) {
    return "let i = 0; while i < " + std::to_string(top) + " { i += 1; }\n" +
           "fn render(c, p) { let j = 0; while j < " + std::to_string(inside) + " { j += 1; } scene() }";
  };
  // Find the largest loop that fits, then split it between the two parts.
  int fits = 0;
  // Builds the largest fitting count from powers of two: each step is kept if the loop still runs
  // with it. With a limit of 20000 passes, 65536 and 32768 are dropped, 16384 is kept, 8192 and
  // 4096 are dropped and 2048 is kept, and so on down to 1.
  for (int step = 1 << 16; step > 0; step >>= 1) {
    if (frame_outcome(loops(0, fits + step)) == "ok, 0 node(s)") fits += step;
  }
  // If the script failed for some other reason, the search would end at 0; this keeps the checks
  // below from passing on such a result.
  EXPECT_GT(fits, 10000);
  EXPECT_EQ(frame_outcome(loops(0, fits)), "ok, 0 node(s)");
  EXPECT_TRUE(frame_outcome(loops(0, fits + 1)).starts_with("Failed to render frame 0: Rhai error: Too many operations"));
  // Each part alone fits; together they do not.
  const int three_quarters = fits - fits / 4;
  EXPECT_EQ(frame_outcome(loops(three_quarters, 0)), "ok, 0 node(s)");
  EXPECT_TRUE(frame_outcome(loops(three_quarters, three_quarters)).starts_with(
      "Failed to render frame 0: Rhai error: Too many operations"));
}

TEST(FrameRun, SceneNodeBudget) {
  // Each pass doubles the scene; the run stops at the limit with its message,
  // even when the script catches the error.
  const std::string doubling =
      "fn render(c, p) {\n"
      "  let s = scene(); s.rect(0.0, 0.0, 1.0, 1.0, \"red\");\n"
      "  for i in 0..40 { try { s.group(s, 0.0, 0.0, 1.0, 0.0, 1.0); } catch (e) { if p.rethrow { throw e; } } }\n"
      "  scene()\n"
      "}";
  // Twenty doublings already pass the limit, as 2^20 is 1048576, so the forty passes of the loop
  // reach it about halfway.
  const std::string limit = "scene node limit exceeded: one frame may build at most 1000000 nodes";
  auto c = compiled(doubling);
  auto rethrown = c->build(nlohmann::json{{"rethrow", true}}, {})->get()->render_frame(0);
  ASSERT_FALSE(rethrown);
  EXPECT_TRUE(rethrown.error().reason.starts_with("Rhai error: Runtime error: " + limit)) << rethrown.error().reason;
  // With rethrow off, the script swallows the error and goes on to return an empty scene. The
  // frame must fail all the same, so the exceeded budget has to be remembered outside the script's
  // error handling.
  auto caught = c->build(nlohmann::json{{"rethrow", false}}, {})->get()->render_frame(0);
  ASSERT_FALSE(caught);
  EXPECT_EQ(caught.error().reason, "Rhai error: Runtime error: " + limit);
}

TEST(FrameRun, SceneDataBudget) {
  // Copying 1 MiB costs about a thousand operations, so one frame's
  // operations copy at most about 100 MiB of text into nodes: 64 paths of
  // 1 MiB, then copies of the scene that each hold their own. Three such
  // scenes fit in 256 MiB; the fourth fails.
  const std::string script =
      "fn render(c, p) {\n"
      "  let d = \"\"; d.pad(1048576, 'M'); let s = scene(); for i in 0..64 { s.path(d, \"\", \"red\", 1.0, 1.0); }\n"
      "  let copies = []; for i in 0..p.n { let t = s; t.path(\"M0 0\", \"\", \"red\", 1.0, 1.0); copies.push(t); }\n"
      "  s\n"
      "}";
  auto c = compiled(script);
  // The original and two copies hold 3 x 64 = 192 MiB of long paths, below the limit of 256 MiB.
  auto fits = c->build(nlohmann::json{{"n", 2}}, {})->get()->render_frame(0);
  ASSERT_TRUE(fits) << fits.error().reason;
  // The script returns s, which still has its 64 paths. The copies are not in the result, but they
  // count towards the budget, as the next run shows.
  EXPECT_EQ(fits->size(), 64u);
  // Three copies and the original need 4 x 64 MiB = 268435456 bytes for the long paths alone,
  // which is the whole budget, and the short paths come on top.
  auto over = c->build(nlohmann::json{{"n", 3}}, {})->get()->render_frame(0);
  ASSERT_FALSE(over);
  // Position 51 is the call of path on the copy: the failure is reported where the copy is
  // changed, not at the assignment before it.
  EXPECT_EQ(over.error().reason,
            "Rhai error: Runtime error: scene data limit exceeded: the nodes of one frame may hold at most "
            "268435456 bytes of text and data (line 3, position 51)");
}

TEST(FrameRun, LayoutLeavesAndCopiesCountTowardsTheBudget) {
  // Leaves are built nodes: 64 text leaves of 1 MiB, and copies of the layout
  // that each hold their own (see SceneDataBudget): three fit, the fourth fails.
  auto texts = compiled(
      "fn render(c, p) {\n"
      "  let d = \"\"; d.pad(1048576, 'M'); let s = scene(); let l = s.flex_row(#{}); for i in 0..64 { l.text(d, 10.0, \"red\"); }\n"
      "  let copies = []; for i in 0..p.n { let t = l; t.text(\"x\", 10.0, \"red\"); copies.push(t); }\n"
      "  s\n"
      "}");
  // The layout and two copies hold 192 MiB of text. The scene that is returned gets no nodes from
  // the script itself, so the check is only that the run succeeds.
  auto fits = texts->build(nlohmann::json{{"n", 2}}, {})->get()->render_frame(0);
  ASSERT_TRUE(fits) << fits.error().reason;
  auto over = texts->build(nlohmann::json{{"n", 3}}, {})->get()->render_frame(0);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().reason,
            "Rhai error: Runtime error: scene data limit exceeded: the nodes of one frame may hold at most "
            "268435456 bytes of text and data (line 3, position 51)");
  // A copy holds its own leaves: 1000 leaves, then n copies of them with one
  // more leaf each, are 1000 + 1001 n leaves.
  auto copies = compiled(
      "fn render(c, p) {\n"
      "  let s = scene(); let l = s.flex_row(#{});\n"
      "  for i in 0..1000 { l.rect(1.0, 1.0, \"red\"); }\n"
      "  let b = []; for i in 0..p.n { let c = l; c.rect(1.0, 1.0, \"red\"); b.push(c); }\n"
      "  s\n"
      "}");
  // 1000 + 1001 * 998 = 999998 leaves, just under the limit of 1000000; one more copy makes
  // 1000999.
  auto within = copies->build(nlohmann::json{{"n", 998}}, {})->get()->render_frame(0);
  ASSERT_TRUE(within) << within.error().reason;
  auto beyond = copies->build(nlohmann::json{{"n", 999}}, {})->get()->render_frame(0);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().reason,
            "Rhai error: Runtime error: scene node limit exceeded: one frame may build at most 1000000 nodes "
            "(line 4, position 46)");
}

TEST(FrameRun, CancelStopsRunsAndWakesSleep) {
  // The composition gets a share of this flag, so the one store below reaches both renderers,
  // which are built before it.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto c = compiled("fn render(c, p) { if p.sleep { sleep(1e6); } else { loop { } } scene() }", cancel);
  auto sleeper = c->build(nlohmann::json{{"sleep", true}}, {});
  auto spinner = c->build(nlohmann::json{{"sleep", false}}, {});
  // Without cancellation the busy loop ends at the operation limit.
  EXPECT_TRUE((*spinner)->render_frame(0).error().reason.starts_with("Rhai error: Too many operations"));
  const auto start = std::chrono::steady_clock::now();
  // The flag is set from another thread because render_frame blocks this one. The 30 ms give the
  // script time to enter its sleep, so that the wake-up is tested and not just a check before the
  // start.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    cancel->store(true);
  });
  auto slept = (*sleeper)->render_frame(0);
  stopper.join();
  // The bound is generous for slow machines but far below the requested sleep, so it holds only if
  // cancellation ends the sleep early.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_FALSE(slept);
  EXPECT_EQ(slept.error().reason, "Rhai error: Script terminated");
  // The flag is still set, so the same loop that ran into the operation limit above now ends as
  // terminated. That is why the run without cancellation has to come first.
  auto spun = (*spinner)->render_frame(0);
  ASSERT_FALSE(spun);
  EXPECT_TRUE(spun.error().reason.starts_with("Rhai error: Script terminated"));
}

TEST(FrameRun, SleepOfNoLengthReturnsAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  // The arguments are a negative float, NaN, infinity and a negative integer. Infinity too counts
  // as no length and must not block the frame.
  EXPECT_EQ(frame_outcome("fn render(c, p) { sleep(-5.0); sleep(0.0 / 0.0); sleep(1.0 / 0.0); sleep(-1); scene() }"),
            "ok, 0 node(s)");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(FrameRun, BuildWithEventsIgnoresTheSchedule) {
  auto c = compiled("fn render(c, p) { let s = scene(); s.rect(1.0, 2.0, 3.0, 4.0, \"red\"); s }");
  auto events = model::TimeEventSchedule::from_events({{"intro", 3}});
  auto with = c->build_with_events(nlohmann::json::object(), {}, std::move(*events));
  auto without = c->build(nlohmann::json::object(), {});
  // The rectangle does not depend on the events, so both renderers must give equal nodes for the
  // same frame.
  EXPECT_EQ((*with)->render_frame(2).value(), (*without)->render_frame(2).value());
  // Asking for audio tracks succeeds and yields no value, which is different from an error.
  EXPECT_EQ((*with)->audio_tracks().value(), std::nullopt);
}

}  // namespace
}  // namespace orvane::script

// Host functions and types: typed overloads, receivers by reference, copies by
// value, host errors, handlers, module resolution and sessions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "script/rhai/engine.h"

namespace orvane::script::rhai {
namespace {

struct Canvas {
  std::vector<std::string> items;
};

struct Other {};

std::int64_t twice(std::int64_t x) { return 2 * x; }

std::string outcome(const Engine& engine, const std::string& script) {
  auto r = engine.eval(script);
  if (!r) return r.error().to_string();
  return engine.to_debug(*r);
}

class Registration : public ::testing::Test {
 protected:
  Registration() {
    engine.register_type<Canvas>("Canvas");
    engine.register_type<Other>("Other");
    engine.register_fn("canvas", [] { return Canvas{}; });
    engine.register_fn("other", [] { return Other{}; });
    engine.register_fn("twice", twice);
    engine.register_fn("twice", &twice);  // the same signature again replaces the first
    engine.register_fn("count", [](Canvas& c) { return static_cast<std::int64_t>(c.items.size()); });
    engine.register_fn("items", [](Canvas& c) {
      Array out;
      for (const auto& s : c.items) out.emplace_back(s);
      return out;
    });
    engine.register_fn("rect", [](Canvas& c, double x, double y) {
      c.items.push_back("rect " + float_text(x) + " " + float_text(y));
    });
    engine.register_fn("size", [](Canvas& c, const Dynamic& w) -> std::expected<void, Error> {
      if (!w.is(Type::Int) && !w.is(Type::Float)) return std::unexpected(runtime_error("width must be a valid number"));
      c.items.push_back("size " + engine_text(w));
      return {};
    });
    engine.register_fn("note", [](Canvas& c, std::string_view text) { c.items.push_back(std::string(text)); });
    engine.register_fn("note", [](Canvas& c, std::string_view text, bool loud) {
      c.items.push_back(loud ? std::string(text) + "!" : std::string(text));
    });
    engine.register_fn("merge", [](Canvas& c, Canvas child) {
      for (auto& s : child.items) c.items.push_back("child " + s);
      child.items.clear();  // a copy: the script's variable keeps its items
    });
    engine.register_fn("pick", [](std::string_view) { return std::string("string"); });
    engine.register_fn("pick", [](std::int64_t) { return std::string("integer"); });
    engine.register_fn("pick", [](double) { return std::string("float"); });
    engine.register_fn("pick", [](const Dynamic&, const Dynamic&) { return std::string("any, any"); });
    engine.register_fn("pick", [](std::int64_t, const Dynamic&) { return std::string("integer, any"); });
    engine.register_fn("twelve", [](double a, double b, double c, double d, double e, double f, double g, double h,
                                    double i, double j, double k, double l) {
      return a + b + c + d + e + f + g + h + i + j + k + l;
    });
  }
  static std::string engine_text(const Dynamic& v) { return v.is(Type::Int) ? std::to_string(v.as_int()) : float_text(v.as_float()); }
  Engine engine;
};

TEST_F(Registration, OverloadsByTypeAndArity) {
  struct Case {
    const char* script;
    const char* expected;
  } const kCases[] = {
      {"pick(\"7\")", "\"string\""},
      {"twice(21)", "42"},
      {"pick(7)", "\"integer\""},
      {"pick(7.0)", "\"float\""},
      {"pick(7, 'x')", "\"integer, any\""},
      {"pick(7.0, 'x')", "\"any, any\""},
      {"pick(true)", "Function not found: pick (bool) (line 1, position 1)"},
      {"pick()", "Function not found: pick () (line 1, position 1)"},
      {"let c = canvas(); c.rect(10.0, 20.0); c.items()", "[\"rect 10.0 20.0\"]"},
      {"let c = canvas(); c.rect(10, 20);", "Function not found: rect (Canvas, i64, i64) (line 1, position 21)"},
      {"let c = canvas(); c.rect(10.0, 20);", "Function not found: rect (Canvas, f64, i64) (line 1, position 21)"},
      {"let c = canvas(); c.size(3); c.size(2.5); c.items()", "[\"size 3\", \"size 2.5\"]"},
      {"let c = canvas(); c.size(\"3\")", "Runtime error: width must be a valid number (line 1, position 21)"},
      {"let c = canvas(); try { c.size(()) } catch (e) { e }", "\"width must be a valid number\""},
      {"let c = canvas(); c.note(\"a\"); c.note(\"b\", true); c.items()", "[\"a\", \"b!\"]"},
      {"let c = canvas(); c.note(\"a\", 1)", "Function not found: note (Canvas, string, i64) (line 1, position 21)"},
      {"other().rect(1.0, 2.0)", "Function not found: rect (Other, f64, f64) (line 1, position 9)"},
      {"#{}.rect(1.0, 2.0)", "Function not found: rect (map, f64, f64) (line 1, position 5)"},
      {"type_of(canvas())", "\"Canvas\""},
      {"const C = canvas(); C.count()", "Non-pure method 'count' cannot be called on constant (line 1, position 23)"},
      {"canvas()", "Canvas"},
      {"twelve(1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 11.0, 12.0)", "78.0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(outcome(engine, c.script), c.expected);
  }
}

TEST_F(Registration, ReceiverByReferenceInBothCallForms) {
  EXPECT_EQ(outcome(engine, "let c = canvas(); c.rect(1.0, 2.0); rect(c, 3.0, 4.0); c.count()"), "2");
  // Through an index and a property the element itself is changed.
  EXPECT_EQ(outcome(engine, "let a = [canvas()]; a[0].rect(1.0, 1.0); a[0].count()"), "1");
  EXPECT_EQ(outcome(engine, "let m = #{c: canvas()}; m.c.rect(1.0, 1.0); m.c.count()"), "1");
  // Through a function pointer: the bound `this` is changed, a plain argument is a copy.
  EXPECT_EQ(outcome(engine, "let c = canvas(); let f = Fn(\"rect\"); c.call(f, 1.0, 2.0); f.call(c, 3.0, 4.0); c.count()"),
            "1");
  // A script function's `this` is the caller's value.
  EXPECT_EQ(outcome(engine, "fn draw() { this.rect(0.0, 0.0); } let c = canvas(); c.draw(); c.count()"), "1");
}

TEST_F(Registration, HostValuesAreCopiedByValue) {
  EXPECT_EQ(outcome(engine, "let c = canvas(); c.rect(1.0, 1.0); let d = c; d.rect(2.0, 2.0); [c.count(), d.count()]"),
            "[1, 2]");
  EXPECT_EQ(outcome(engine, "let c = canvas(); let d = canvas(); d.note(\"x\"); c.merge(d); [c.items(), d.count()]"),
            "[[\"child x\"], 1]");
  EXPECT_EQ(outcome(engine, "fn add(c) { c.rect(0.0, 0.0); c.count() } let c = canvas(); [add(c), c.count()]"),
            "[1, 0]");
}

TEST_F(Registration, HostTypeTextThroughRegisteredToString) {
  EXPECT_EQ(outcome(engine, "`${canvas()}`"), "\"Canvas\"");
  engine.register_fn("to_string", [](Canvas& c) { return "Canvas(" + std::to_string(c.items.size()) + ")"; });
  EXPECT_EQ(outcome(engine, "let c = canvas(); c.note(\"x\"); [`${c}`, c.to_string(), to_string(other())]"),
            "[\"Canvas(1)\", \"Canvas(1)\", \"Other\"]");
}

TEST_F(Registration, HostReadsResultValues) {
  auto r = engine.eval("let c = canvas(); c.note(\"hello\"); c");
  ASSERT_TRUE(r);
  const Canvas* canvas = r->try_custom<Canvas>();
  ASSERT_NE(canvas, nullptr);
  EXPECT_EQ(canvas->items, std::vector<std::string>{"hello"});
  EXPECT_EQ(r->try_custom<Other>(), nullptr);
}

TEST(Handlers, PrintAndDebug) {
  Engine engine;
  std::vector<std::string> lines;
  engine.on_print([&](std::string_view text) { lines.push_back("print:" + std::string(text)); });
  engine.on_debug([&](std::string_view text, Position pos) {
    lines.push_back("debug:" + std::string(text) + "@" + position_text(pos));
  });
  ASSERT_TRUE(engine.eval("print(\"a\"); print(1.5); print([1, \"x\"]);\n  debug(\"b\"); debug('c');"));
  EXPECT_EQ(lines, (std::vector<std::string>{"print:a", "print:1.5", "print:[1, \"x\"]",
                                             "debug:\"b\"@line 2, position 3", "debug:'c'@line 2, position 15"}));
}

TEST(Handlers, DefaultDebugLineForm) {
  Engine engine;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(engine.eval("print(\"plain\");\n debug(42);"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "plain\n2:2 | 42\n");
}

class OneModule final : public ModuleResolver {
 public:
  explicit OneModule(const Engine& engine) : program_(*engine.compile("fn triple(x) { x * 3 } private fn hidden() {}")) {}
  std::expected<std::shared_ptr<const Module>, Error> resolve(const Engine&, std::string_view path,
                                                              Position pos) const override {
    if (path != "maths") return std::unexpected(make_error(ErrorKind::ModuleNotFound, pos, std::string(path)));
    return std::make_shared<const Module>(Module{program_});
  }

 private:
  Program program_;
};

TEST(Modules, ReplaceableResolver) {
  Engine engine;
  EXPECT_EQ(outcome(engine, "import \"maths\" as m; m::triple(2)"), "Module not found: maths (line 1, position 1)");
  engine.set_module_resolver(std::make_shared<OneModule>(engine));
  EXPECT_EQ(outcome(engine, "import \"maths\" as m; m::triple(2)"), "6");
  EXPECT_EQ(outcome(engine, "import \"maths\" as m; m::hidden()"), "Function not found: m::hidden () (line 1, position 25)");
  EXPECT_EQ(outcome(engine, "import \"other\";"), "Module not found: other (line 1, position 1)");
}

TEST(Sessions, HostVariablesInTheScope) {
  Engine engine;
  auto program = engine.compile("x = x + K; x");
  ASSERT_TRUE(program);
  Scope scope;
  for (std::int64_t round = 0; round < 3; ++round) {
    scope.rewind(0);
    scope.push("x", Dynamic(round));
    scope.push_constant("K", Dynamic(std::int64_t{10}));
    auto r = engine.run(*program, scope);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->as_int(), round + 10);
    EXPECT_EQ(scope.get("x")->as_int(), round + 10);
  }
  auto r = engine.run(*engine.compile("K = 1;"), scope);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Cannot modify constant: K (line 1, position 3)");
}

TEST(Sessions, TopLevelThenCallShareOneRun) {
  Engine engine;
  engine.limits().max_operations = 1000;
  auto program = engine.compile(
      "let top = 1;\n"
      "fn render(ctx, props) { if props.fail { throw \"bad frame\" } ctx.frame * 10 + props.n }\n"
      "fn spin() { loop {} }");
  ASSERT_TRUE(program);
  Session session(engine, *program);
  Scope scope;
  ASSERT_TRUE(session.run(scope));
  EXPECT_EQ(scope.size(), 1u);  // top-level variables stay in the scope
  scope.rewind(0);
  Map ctx{{"frame", Dynamic(std::int64_t{4})}};
  Map props{{"n", Dynamic(std::int64_t{2})}, {"fail", Dynamic(false)}};
  auto r = session.call(scope, "render", {Dynamic(ctx), Dynamic(props)});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->as_int(), 42);

  props["fail"] = Dynamic(true);
  r = session.call(scope, "render", {Dynamic(ctx), Dynamic(props)});
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().kind, ErrorKind::InFunctionCall);
  EXPECT_EQ(r.error().name, "render");
  EXPECT_EQ(r.error().inner->to_string(), "Runtime error: bad frame (line 2, position 41)");

  r = session.call(scope, "render", {Dynamic(ctx)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Function not found: render");

  // What a host reports when a result has the wrong type.
  EXPECT_EQ(make_error(ErrorKind::MismatchOutputType, Position{}, engine.type_name(Dynamic()), "Scene").to_string(),
            "Output type incorrect: () (expecting Scene)");

  // The operation count continues across calls of one session.
  r = session.call(scope, "spin", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Too many operations");
  EXPECT_GT(session.operations(), 1000u);
}

// Host functions reach the state the host gave their session, and only that:
// each session its own, none without one or under another type, and a value
// that kept a share of it holds it after the session has ended.
TEST(Sessions, HostStateIsTheSessionsOwn) {
  struct Tally {
    std::int64_t calls = 0;
  };
  Engine engine;
  engine.register_type<std::shared_ptr<Tally>>("Tally");
  engine.register_fn("tally", [](CallContext& context) -> std::expected<std::shared_ptr<Tally>, Error> {
    if (context.host_state<Other>()) return std::unexpected(runtime_error("state of another type"));
    std::shared_ptr<Tally> tally = context.host_state<Tally>();
    if (tally) ++tally->calls;
    return tally;
  });
  engine.register_fn("has_tally", [](const std::shared_ptr<Tally>& tally) { return tally != nullptr; });
  auto program = engine.compile("let t = tally(); tally(); tally(); t");
  ASSERT_TRUE(program);
  const auto run = [&](const std::shared_ptr<Tally>& state) {
    Session session(engine, *program);
    if (state) session.set_host_state(state);
    Scope scope;
    auto r = session.run(scope);
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r->try_custom<std::shared_ptr<Tally>>() : nullptr;
  };
  auto first = std::make_shared<Tally>();
  auto second = std::make_shared<Tally>();
  EXPECT_EQ(run(first), first);
  EXPECT_EQ(run(second), second);
  EXPECT_EQ(run(second), second);
  EXPECT_EQ(first->calls, 3);
  EXPECT_EQ(second->calls, 6);
  EXPECT_EQ(run(nullptr), nullptr);
  EXPECT_EQ(outcome(engine, "has_tally(tally())"), "false");

  std::weak_ptr<Tally> watched;
  {
    auto kept = std::make_shared<Tally>();
    watched = kept;
    const std::shared_ptr<Tally> held = run(std::move(kept));
    ASSERT_FALSE(watched.expired());  // the session is gone; the value's share holds it
    EXPECT_EQ(held->calls, 3);
  }
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace orvane::script::rhai

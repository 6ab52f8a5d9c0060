// SceneBuilder: appending is amortised constant per node; appends and copies
// are charged to the budget of the run that made the builder.
#include "script/scene_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "script/layout_builder.h"
#include "script/rhai/engine.h"
#include "script_test_support.h"

namespace orvane::script {
namespace {

// Many short lists appended one after another (a script calling svg() or add()
// in a loop) reallocate the node list a logarithmic number of times, not once
// per call: a list grown by exactly each call's size copied all its nodes on
// every call, and after 900k nodes one more call cost half a second.
TEST(SceneBuilder, AppendingShortListsGrowsTheListGeometrically) {
  const auto budget = std::make_shared<SceneBudget>();
  SceneBuilder scene(budget);
  std::set<const model::SceneNode*> buffers;
  constexpr int kCalls = 5'000;
  for (int i = 0; i < kCalls; ++i) {
    model::NodeList two;
    two.push_back(model::Rect{.width = 1, .height = 1});
    two.push_back(model::Circle{.radius = 1});
    ASSERT_TRUE(scene.append_all(std::move(two)));
    buffers.insert(scene.nodes().data());
  }
  EXPECT_EQ(scene.nodes().size(), 2u * kCalls);
  EXPECT_LT(buffers.size(), 40u);
  EXPECT_EQ(budget->used().nodes, 2u * kCalls);
  // The nodes keep their order.
  EXPECT_TRUE(std::holds_alternative<model::Rect>(scene.nodes()[2 * kCalls - 2]));
  EXPECT_TRUE(std::holds_alternative<model::Circle>(scene.nodes()[2 * kCalls - 1]));
}

// The value a script returns from one run whose session holds `budget` (none:
// a run without a budget).
rhai::Dynamic run_with_budget(const std::string& text, std::shared_ptr<SceneBudget> budget) {
  const rhai::Engine& engine = testing::engine();
  auto program = engine.compile(text);
  EXPECT_TRUE(program) << program.error().message;
  rhai::Session session(engine, *program);
  if (budget) session.set_host_state(std::move(budget));
  rhai::Scope scope;
  auto result = session.run(scope);
  EXPECT_TRUE(result) << result.error().to_string();
  return result ? std::move(*result) : rhai::Dynamic();
}

// A scene and a layout are charged to the run that made them wherever they are
// copied, and a copy made after the run has ended still finds that run's
// budget (the builders share it).
TEST(SceneBuilder, CopiesAreChargedToTheRunThatMadeTheBuilder) {
  auto made_in = std::make_shared<SceneBudget>();
  const rhai::Dynamic scene = run_with_budget("let s = scene(); s.rect(0.0, 0.0, 1.0, 1.0, \"red\"); s", made_in);
  const rhai::Dynamic layout = run_with_budget(
      "let l = scene().flex_row(#{}); l.rect(1.0, 1.0, \"red\"); l.rect(1.0, 1.0, \"red\"); l", made_in);
  ASSERT_NE(scene.try_custom<SceneBuilder>(), nullptr);
  ASSERT_NE(layout.try_custom<LayoutBuilder>(), nullptr);
  EXPECT_EQ(made_in->used().nodes, 3u);

  // Copied after their runs, on this thread: charged to the run that made them.
  const SceneBuilder scene_copy = *scene.try_custom<SceneBuilder>();
  const LayoutBuilder layout_copy = *layout.try_custom<LayoutBuilder>();
  EXPECT_EQ(scene_copy.nodes().size(), 1u);
  EXPECT_EQ(layout_copy.layout().children.size(), 2u);
  EXPECT_EQ(made_in->used().nodes, 6u);

  // The run's budget outlives the run and this test's handle on it.
  std::weak_ptr<SceneBudget> watched = made_in;
  made_in.reset();
  ASSERT_FALSE(watched.expired());
  const SceneBuilder again = scene_copy;
  EXPECT_EQ(watched.lock()->used().nodes, 7u);

  // Made in a run without a budget: counted nowhere.
  const rhai::Dynamic free = run_with_budget("let s = scene(); s.rect(0.0, 0.0, 1.0, 1.0, \"red\"); s", nullptr);
  EXPECT_EQ(free.try_custom<SceneBuilder>()->budget(), nullptr);
}

}  // namespace
}  // namespace orvane::script

// SceneBuilder: appending is amortised constant per node.
#include "script/scene_builder.h"

#include <gtest/gtest.h>

#include <set>

namespace orvane::script {
namespace {

// Many short lists appended one after another (a script calling svg() or add()
// in a loop) reallocate the node list a logarithmic number of times, not once
// per call: a list grown by exactly each call's size copied all its nodes on
// every call, and after 900k nodes one more call cost half a second.
TEST(SceneBuilder, AppendingShortListsGrowsTheListGeometrically) {
  SceneBudget budget;
  const SceneBudgetScope scope(budget);
  SceneBuilder scene;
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
  EXPECT_EQ(budget.used().nodes, 2u * kCalls);
  // The nodes keep their order.
  EXPECT_TRUE(std::holds_alternative<model::Rect>(scene.nodes()[2 * kCalls - 2]));
  EXPECT_TRUE(std::holds_alternative<model::Circle>(scene.nodes()[2 * kCalls - 1]));
}

}  // namespace
}  // namespace orvane::script

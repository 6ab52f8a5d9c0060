#include "script/scene_builder.h"

#include <iterator>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvane::script {

namespace {

std::size_t text_bytes(const std::string& text) { return text.size(); }

template <class T>
std::size_t element_bytes(const std::vector<T>& items) {
  return items.size() * sizeof(T);
}

}  // namespace

NodeCost cost_of(const model::SceneNode& node) {
  return std::visit(
      [](const auto& n) -> NodeCost {
        using Kind = std::decay_t<decltype(n)>;
        NodeCost cost{1, 0};
        if constexpr (std::is_same_v<Kind, model::Rect> || std::is_same_v<Kind, model::Circle>) {
        } else if constexpr (std::is_same_v<Kind, model::Path>) {
          cost.bytes += text_bytes(n.d);
        } else if constexpr (std::is_same_v<Kind, model::Text>) {
          cost.bytes += text_bytes(n.text) + element_bytes(n.fonts);
          for (const std::string& font : n.fonts) cost.bytes += text_bytes(font);
        } else if constexpr (std::is_same_v<Kind, model::Image> || std::is_same_v<Kind, model::Video> ||
                             std::is_same_v<Kind, model::AnimatedGif> ||
                             std::is_same_v<Kind, model::Lottie> ||
                             std::is_same_v<Kind, model::AudioVisualizer>) {
          cost.bytes += text_bytes(n.src);
        } else if constexpr (std::is_same_v<Kind, model::Audio>) {
          cost.bytes += text_bytes(n.src) + element_bytes(n.keyframes);
        } else if constexpr (std::is_same_v<Kind, model::LinearGradient> ||
                             std::is_same_v<Kind, model::RadialGradient>) {
          cost.bytes += element_bytes(n.stops);
        } else if constexpr (std::is_same_v<Kind, model::Group>) {
          cost += cost_of(n.children);
        } else if constexpr (std::is_same_v<Kind, model::Layer>) {
          cost += cost_of(n.children);
          if (n.mask) cost += cost_of(*n.mask);
          cost.bytes += element_bytes(n.filters);
          if (n.clip) {
            if (const auto* path = std::get_if<model::clip::Path>(&*n.clip)) cost.bytes += text_bytes(path->d);
          }
        } else if constexpr (std::is_same_v<Kind, model::Emoji>) {
          cost.bytes += text_bytes(n.text);
        } else {
          static_assert(std::is_same_v<Kind, model::Shader>);
          cost.bytes += text_bytes(n.src);
        }
        return cost;
      },
      static_cast<const model::SceneNodeVariant&>(node));
}

NodeCost cost_of(const model::NodeList& nodes) {
  NodeCost cost;
  for (const model::SceneNode& node : nodes) cost += cost_of(node);
  return cost;
}

// ---------------------------------------------------------------------------
// SceneBudget

std::expected<void, rhai::Error> SceneBudget::charge(const NodeCost& cost) {
  if (auto s = status(); !s) return s;
  const bool nodes_over = cost.nodes > kMaxSceneNodes - used_.nodes;
  const bool bytes_over = cost.bytes > kMaxSceneBytes - used_.bytes;
  if (nodes_over || bytes_over) {
    // Not marked exceeded: the refused call built nothing.
    SceneBudget refused = *this;
    refused.exceeded_nodes_ = nodes_over;
    refused.exceeded_bytes_ = !nodes_over && bytes_over;
    return std::unexpected(refused.limit_error());
  }
  used_ += cost;
  return {};
}

bool SceneBudget::charge_copy(const NodeCost& cost) {
  if (!status()) return false;
  if (cost.nodes > kMaxSceneNodes - used_.nodes) {
    exceeded_nodes_ = true;
    return false;
  }
  if (cost.bytes > kMaxSceneBytes - used_.bytes) {
    exceeded_bytes_ = true;
    return false;
  }
  used_ += cost;
  return true;
}

std::expected<void, rhai::Error> SceneBudget::status() const {
  if (!exceeded_nodes_ && !exceeded_bytes_) return {};
  return std::unexpected(limit_error());
}

rhai::Error SceneBudget::limit_error() const {
  if (exceeded_nodes_) {
    return rhai::runtime_error("scene node limit exceeded: one frame may build at most " +
                               std::to_string(kMaxSceneNodes) + " nodes");
  }
  return rhai::runtime_error("scene data limit exceeded: the nodes of one frame may hold at most " +
                             std::to_string(kMaxSceneBytes) + " bytes of text and data");
}

std::shared_ptr<SceneBudget> run_scene_budget(const rhai::CallContext& context) {
  return context.host_state<SceneBudget>();
}

std::expected<void, rhai::Error> charge_to(SceneBudget* budget, const NodeCost& cost) {
  if (budget) return budget->charge(cost);
  return {};
}

bool charge_copy_to(SceneBudget* budget, const NodeCost& cost) { return !budget || budget->charge_copy(cost); }

// ---------------------------------------------------------------------------
// SceneBuilder

SceneBuilder::SceneBuilder(const SceneBuilder& other) : budget_(other.budget_) {
  if (!charge_copy_to(budget_.get(), other.cost_)) return;  // left empty; the run fails
  nodes_ = other.nodes_;
  cost_ = other.cost_;
}

SceneBuilder& SceneBuilder::operator=(const SceneBuilder& other) {
  if (this != &other) *this = SceneBuilder(other);
  return *this;
}

std::expected<void, rhai::Error> SceneBuilder::append(model::SceneNode node) {
  const NodeCost cost = cost_of(node);
  if (auto charged = charge_to(budget_.get(), cost); !charged) return charged;
  nodes_.push_back(std::move(node));
  cost_ += cost;
  return {};
}

std::expected<void, rhai::Error> SceneBuilder::append_all(model::NodeList nodes) {
  const NodeCost cost = cost_of(nodes);
  if (auto charged = charge_to(budget_.get(), cost); !charged) return charged;
  // A range insert grows the list geometrically; reserving the exact new size
  // here would copy the whole list on every call.
  nodes_.insert(nodes_.end(), std::make_move_iterator(nodes.begin()), std::make_move_iterator(nodes.end()));
  cost_ += cost;
  return {};
}

model::NodeList SceneBuilder::take_nodes() {
  cost_ = {};
  return std::exchange(nodes_, {});
}

}  // namespace orvane::script

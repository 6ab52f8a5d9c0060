#include "model/scene_node.h"

#include <type_traits>

namespace orvane::model {

NodeChildren children_of(const SceneNode& node) {
  return std::visit(
      [](const auto& n) -> NodeChildren {
        using Kind = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<Kind, Group> || std::is_same_v<Kind, Layer>) {
          return {n.children, n.opacity};
        } else if constexpr (std::is_same_v<Kind, Rect> || std::is_same_v<Kind, Circle> ||
                             std::is_same_v<Kind, Path> || std::is_same_v<Kind, Text> ||
                             std::is_same_v<Kind, Image> || std::is_same_v<Kind, Video> ||
                             std::is_same_v<Kind, Audio> || std::is_same_v<Kind, LinearGradient> ||
                             std::is_same_v<Kind, RadialGradient> ||
                             std::is_same_v<Kind, AnimatedGif> || std::is_same_v<Kind, Emoji> ||
                             std::is_same_v<Kind, Lottie> || std::is_same_v<Kind, AudioVisualizer>) {
          return {};
        } else {
          static_assert(std::is_same_v<Kind, Shader>);
          return {};
        }
      },
      static_cast<const SceneNodeVariant&>(node));
}

}  // namespace orvane::model

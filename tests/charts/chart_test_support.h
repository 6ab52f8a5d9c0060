// Printing of scene nodes for chart test failures, and the path and text
// contents of node lists.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "model/scene_node.h"

namespace orvane::model {

inline std::string describe(const Color& c) {
  return "rgba(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) +
         "," + std::to_string(c.a) + ")";
}
inline std::string describe(const std::optional<Color>& c) { return c ? describe(*c) : "none"; }

inline void PrintTo(const SceneNode& node, std::ostream* os) {
  std::visit(
      [os](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Rect>) {
          *os << "Rect{" << n.x << "," << n.y << "," << n.width << "x" << n.height << " fill "
              << describe(n.fill) << " sw " << n.stroke_width << " r " << n.corner_radius
              << " stroke " << describe(n.stroke) << "}";
        } else if constexpr (std::is_same_v<T, Circle>) {
          *os << "Circle{" << n.cx << "," << n.cy << " r " << n.radius << " fill "
              << describe(n.fill) << " sw " << n.stroke_width << " stroke " << describe(n.stroke)
              << "}";
        } else if constexpr (std::is_same_v<T, Path>) {
          *os << "Path{\"" << n.d << "\" sw " << n.stroke_width << " op " << n.opacity << " fill "
              << describe(n.fill) << " stroke " << describe(n.stroke) << "}";
        } else if constexpr (std::is_same_v<T, Text>) {
          *os << "Text{\"" << n.text << "\" " << n.x << "," << n.y << " size " << n.size << " "
              << describe(n.color) << " w " << n.weight << "}";
        } else if constexpr (std::is_same_v<T, Group>) {
          *os << "Group{t " << n.translate_x << "," << n.translate_y << " s " << n.scale_x << ","
              << n.scale_y << " rot " << n.rotation << " op " << n.opacity << " [";
          for (const SceneNode& child : n.children) {
            PrintTo(child, os);
            *os << " ";
          }
          *os << "]}";
        } else {
          *os << "node kind " << SceneNode(n).index();
        }
      },
      static_cast<const SceneNodeVariant&>(node));
}

}  // namespace orvane::model

namespace orvane::charts {

// The path texts of the top-level Path nodes, in order.
inline std::vector<std::string> paths(const model::NodeList& nodes) {
  std::vector<std::string> out;
  for (const auto& node : nodes) {
    if (const auto* p = std::get_if<model::Path>(&node)) out.push_back(p->d);
  }
  return out;
}

// The texts of the top-level Text nodes, in order.
inline std::vector<std::string> texts(const model::NodeList& nodes) {
  std::vector<std::string> out;
  for (const auto& node : nodes) {
    if (const auto* t = std::get_if<model::Text>(&node)) out.push_back(t->text);
  }
  return out;
}

// The numbers of a path text taken in pairs, as the points of its commands (the
// corners of a path made of M and L commands).
inline std::vector<std::pair<float, float>> path_points(const std::string& d) {
  std::vector<float> numbers;
  for (std::size_t i = 0; i < d.size();) {
    if (d[i] == '-' || (d[i] >= '0' && d[i] <= '9')) {
      std::size_t used = 0;
      numbers.push_back(std::stof(d.substr(i), &used));
      i += used;
    } else {
      ++i;
    }
  }
  std::vector<std::pair<float, float>> out;
  for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) out.emplace_back(numbers[i], numbers[i + 1]);
  return out;
}

}  // namespace orvane::charts

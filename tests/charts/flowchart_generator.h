// Generated flowcharts for the layout's property tests, and a fingerprint of
// the nodes a layout returns, exact to the bit, for pinning outputs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "model/scene_node.h"

namespace orvane::charts {

struct GeneratedChart {
  std::string text;
  std::vector<bool> has_head;   // by edge, in statement order
  std::vector<bool> has_label;  // by edge
};

// A chart of 2 to 9 nodes whose names run up to 32 characters, and edges of
// every style, about a third labelled with up to 24 characters (some outside
// ASCII): loops, self-loops, repeated labelled edges between one pair, fans of
// four labelled edges out of one node or into one node, and edges that pass
// levels between their ends come often.
inline GeneratedChart generate_chart(std::mt19937& random, std::string_view direction) {
  const auto below = [&random](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  // Letters, blanks and characters of two, three and four bytes in UTF-8.
  static const std::vector<std::string> kLetters = [] {
    std::vector<std::string> out;
    for (char c = 'a'; c <= 'z'; ++c) out.emplace_back(1, c);
    for (char c = 'A'; c <= 'Z'; ++c) out.emplace_back(1, c);
    for (const char* s : {" ", " ", " ", " ", "\u00e9", "\u00fc", "\u00df", "\u65e5", "\u2192", "\U0001F600"}) {
      out.emplace_back(s);
    }
    return out;
  }();
  const auto words = [&](std::size_t longest) {  // 1 to `longest` characters, not trimmed away
    const std::size_t count = 1 + below(longest);
    std::string s = "x";
    for (std::size_t i = 1; i + 1 < count; ++i) s += kLetters[below(kLetters.size())];
    if (count > 1) s += below(4) == 0 ? "\u00e9" : "y";
    return s;
  };
  constexpr const char* kStyles[] = {"-->", "---", "==>", "-.->"};
  constexpr const char* kShapes[][2] = {{"[", "]"}, {"[", "]"}, {"(", ")"}, {"{", "}"}, {"([", "])"}};
  GeneratedChart g;
  const std::size_t n = 2 + below(8);
  g.text = std::string("graph ") + std::string(direction) + "\n";
  for (std::size_t i = 0; i < n; ++i) {
    const auto& shape = kShapes[below(std::size(kShapes))];
    g.text += "N" + std::to_string(i) + shape[0] + words(below(3) == 0 ? 32 : 10) + shape[1] + "\n";
  }
  const auto edge = [&](std::size_t from, std::size_t to, bool labelled) {
    const std::size_t style = below(std::size(kStyles));
    g.text += "N" + std::to_string(from) + " " + kStyles[style] + (labelled ? "|" + words(24) + "|" : "") + " N" +
              std::to_string(to) + "\n";
    g.has_head.push_back(style != 1);
    g.has_label.push_back(labelled);
  };
  const std::size_t edge_count = 1 + below(2 * n);
  for (std::size_t e = 0; e < edge_count; ++e) {
    const std::size_t from = below(n);
    const std::size_t kind = below(12);
    if (kind == 0 && n >= 5) {  // four labelled edges fanning out of one node, or into it
      const bool out = below(2) == 0;
      for (std::size_t k = 1; k <= 4; ++k) {
        const std::size_t other = (from + k) % n;
        edge(out ? from : other, out ? other : from, true);
      }
    } else if (kind == 1) {  // the same pair, two or three times, labelled
      const std::size_t to = below(n);
      for (std::size_t k = 0, times = 2 + below(2); k < times; ++k) edge(from, to, true);
    } else if (kind == 2 && n >= 3) {  // a chain and an edge past its middle
      const std::size_t mid = (from + 1) % n, to = (from + 2) % n;
      edge(from, mid, below(2) == 0);
      edge(mid, to, below(2) == 0);
      edge(from, to, true);
    } else {
      edge(from, below(5) == 0 ? from : below(n), below(3) == 0);
    }
  }
  return g;
}

// FNV-1a over every field of every node (numbers by their bits), so that two
// outputs share a fingerprint only where they are alike byte for byte.
inline std::uint64_t fingerprint(const model::NodeList& nodes) {
  std::string text;
  const auto number = [&text](float v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%a,", static_cast<double>(v));
    text += buffer;
  };
  const auto color = [&](const std::optional<model::Color>& c) {
    text += c ? std::to_string(c->r) + "." + std::to_string(c->g) + "." + std::to_string(c->b) + "." +
                    std::to_string(c->a) + ","
              : "none,";
  };
  for (const model::SceneNode& node : nodes) {
    if (const auto* r = std::get_if<model::Rect>(&node)) {
      text += "R";
      for (const float v : {r->x, r->y, r->width, r->height, r->stroke_width, r->corner_radius}) number(v);
      color(r->fill), color(r->stroke);
    } else if (const auto* p = std::get_if<model::Path>(&node)) {
      text += "P" + p->d + ",";
      number(p->stroke_width), number(p->opacity), color(p->fill), color(p->stroke);
    } else if (const auto* t = std::get_if<model::Text>(&node)) {
      text += "T" + t->text + ",";
      number(t->x), number(t->y), number(t->size), color(t->color);
      text += std::to_string(t->weight) + "," + std::to_string(t->fonts.size());
    } else {
      text += "?";
    }
    text += "\n";
  }
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

}  // namespace orvane::charts

#include "media/svg_drop_shadow.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "media/svg_markup.h"

namespace orvane::media {
namespace {

using std::string_view;

// A start tag written anew: `<{prefix}{name}` and its attributes.
class TagWriter {
 public:
  TagWriter(std::string& out, string_view prefix, string_view name) : out_(out) {
    out_ += '<';
    out_ += prefix;
    out_ += name;
  }
  TagWriter& add(string_view name, string_view value, char quote = '"') {
    out_ += ' ';
    out_ += name;
    out_ += '=';
    out_ += quote;
    out_ += value;
    out_ += quote;
    return *this;
  }
  TagWriter& add(const MarkupAttribute& a) { return add(a.name, a.value, a.quote); }
  TagWriter& add_all(const std::vector<MarkupAttribute>& attributes) {
    for (const MarkupAttribute& a : attributes) add(a);
    return *this;
  }
  void close(bool empty = true) { out_ += empty ? "/>" : ">"; }

 private:
  std::string& out_;
};

// What of a drop shadow goes where: to the merge that ends it, to the steps
// themselves, or to each step.
struct ShadowParts {
  std::optional<MarkupAttribute> in, std_deviation, dx, dy;
  std::vector<MarkupAttribute> merge;   // id, the primitive region, result
  std::vector<MarkupAttribute> shared;  // everything else
};

ShadowParts parts_of(const MarkupTag& tag) {
  ShadowParts parts;
  for (const MarkupAttribute& a : tag.attributes) {
    const string_view name = a.name;
    if (name == "in") {
      parts.in = a;
    } else if (name == "stdDeviation") {
      parts.std_deviation = a;
    } else if (name == "dx") {
      parts.dx = a;
    } else if (name == "dy") {
      parts.dy = a;
    } else if (name == "id" || name == "x" || name == "y" || name == "width" || name == "height" ||
               name == "result") {
      parts.merge.push_back(a);
    } else {
      parts.shared.push_back(a);
    }
  }
  return parts;
}

// Writes the steps of the drop shadow `tag` (the `index`-th of the document),
// the first step of its filter when `first`, naming their results after `token`.
void write_steps(std::string& out, const MarkupTag& tag, bool first, string_view token, std::size_t index) {
  const string_view prefix = tag.name.substr(0, tag.name.size() - local_name(tag.name).size());
  const ShadowParts parts = parts_of(tag);
  const std::string names = std::string(token) + std::to_string(index);
  const std::string shadow = names + "-shadow";
  std::string input = names + "-in";
  if (parts.in) {
    input = parts.in->value;
  } else if (first) {
    input = "SourceGraphic";
  } else {
    TagWriter(out, prefix, "feOffset").add_all(parts.shared).add("result", input).close();
  }
  const auto or_default = [](const std::optional<MarkupAttribute>& a, string_view name) {
    return a ? *a : MarkupAttribute{name, "2", '"'};
  };
  TagWriter(out, prefix, "feGaussianBlur")
      .add_all(parts.shared)
      .add("in", input)
      .add(or_default(parts.std_deviation, "stdDeviation"))
      .close();
  TagWriter(out, prefix, "feOffset")
      .add_all(parts.shared)
      .add(or_default(parts.dx, "dx"))
      .add(or_default(parts.dy, "dy"))
      .add("result", shadow)
      .close();
  TagWriter(out, prefix, "feFlood").add_all(parts.shared).close();
  TagWriter(out, prefix, "feComposite").add_all(parts.shared).add("in2", shadow).add("operator", "in").close();
  TagWriter(out, prefix, "feMerge").add_all(parts.shared).add_all(parts.merge).close(false);
  TagWriter(out, prefix, "feMergeNode").close();
  TagWriter(out, prefix, "feMergeNode").add("in", input).close();
  out += "</";
  out += prefix;
  out += "feMerge>";
}

// An element open around the piece being read.
struct Open {
  string_view name;  // local
  std::size_t steps = 0;  // of a filter: its filter steps so far
};

}  // namespace

std::optional<std::string> svg_drop_shadows_expanded(string_view text) {
  if (text.find("feDropShadow") == string_view::npos) return std::nullopt;
  // A prefix for the steps' result names that no name in the document starts with.
  std::string token = "orvane-drop-shadow";
  while (text.find(token) != string_view::npos) token += '_';

  MarkupReader reader(text);
  std::string out;
  std::size_t copied = 0;  // text before this is in `out`
  std::size_t shadows = 0;
  std::vector<Open> open;
  std::size_t dropped_depth = 0;  // while > 0: inside a drop shadow's children
  while (const auto piece = reader.next()) {
    if (piece->kind == MarkupKind::EndTag) {
      if (!open.empty()) open.pop_back();
      if (dropped_depth > 0 && --dropped_depth == 0) copied = piece->end;
      continue;
    }
    if (piece->kind != MarkupKind::StartTag) continue;
    const string_view name = local_name(piece->tag.name);
    if (dropped_depth > 0) {
      if (!piece->tag.empty) {
        ++dropped_depth;
        open.push_back({name});
      }
      continue;
    }
    if (!open.empty() && open.back().name == "filter" && name.starts_with("fe")) {
      const bool first = open.back().steps++ == 0;
      if (name == "feDropShadow") {
        out.append(text.substr(copied, piece->begin - copied));
        write_steps(out, piece->tag, first, token, shadows++);
        copied = piece->end;
        if (!piece->tag.empty) dropped_depth = 1;
      }
    }
    if (!piece->tag.empty) open.push_back({name});
  }
  if (reader.failed() || shadows == 0) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

}  // namespace orvane::media

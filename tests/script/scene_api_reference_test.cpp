// The scene-API reference (docs/scene-api.md) against the registrations: every
// overload a script can call has a signature heading there with the same
// parameter types, and every signature heading there is a registered overload.
//
// A signature heading is a Markdown heading holding one code span, such as
//   ### `s.rect(x: f64, y: f64, w: f64, h: f64, color: string)`
//   ### `l.text(text: string, size: any, color: string)`
//   ### `spring(frame: f64, fps: f64) -> f64`
// where `s.` is a Scene receiver, `l.` a RhaiLayout receiver, each parameter is
// `name: type` with the engine's type names (any for a parameter that takes
// every value), and an optional `-> type` follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "script/rhai/engine.h"
#include "script/scene_api.h"

namespace orvane::script {
namespace {

const char* const kReference = ORVANE_SOURCE_DIR "/docs/scene-api.md";

// name(type, type, ...) with the receiver's type first.
std::string registered_signature(const SceneApiFunction& function, const rhai::Engine& engine) {
  std::string text = function.name + "(";
  for (std::size_t k = 0; k < function.params.size(); ++k) {
    const rhai::ParamType& p = function.params[k];
    if (k > 0) text += ", ";
    if (p.any) text += "any";
    else if (p.type == rhai::Type::Custom) text += engine.custom_type_name(p.custom_key);
    else text += rhai::builtin_type_name(p.type);
  }
  return text + ")";
}

// The signatures of the reference's signature headings, in the same form, and
// the headings that look like signatures but cannot be read.
struct DocumentedSignatures {
  std::set<std::string> signatures;
  std::vector<std::string> unreadable;
};

DocumentedSignatures documented_signatures(std::istream& reference) {
  static const std::regex heading(R"(^#+ `(.*)`\s*$)");
  static const std::regex call(R"(^(?:([sl])\.)?([a-z_0-9]+)\((.*)\)(?: -> [^`]+)?$)");
  static const std::regex param(R"(^\s*[a-z_0-9]+: ([A-Za-z_0-9]+)\s*$)");
  DocumentedSignatures found;
  std::string line;
  while (std::getline(reference, line)) {
    std::smatch h;
    if (!std::regex_match(line, h, heading)) continue;
    const std::string code = h[1];
    std::smatch c;
    if (!std::regex_match(code, c, call)) {
      found.unreadable.push_back(line);
      continue;
    }
    std::string text = c[2].str() + "(";
    bool first = true;
    if (c[1].matched) {
      text += c[1] == "s" ? "Scene" : "RhaiLayout";
      first = false;
    }
    std::stringstream params(c[3].str());
    std::string item;
    bool readable = true;
    while (std::getline(params, item, ',')) {
      std::smatch p;
      if (!std::regex_match(item, p, param)) {
        readable = false;
        break;
      }
      if (!first) text += ", ";
      text += p[1].str();
      first = false;
    }
    if (!readable) {
      found.unreadable.push_back(line);
      continue;
    }
    found.signatures.insert(text + ")");
  }
  return found;
}

TEST(SceneApiReference, NamesEveryRegisteredOverloadAndNoOther) {
  std::ifstream file(kReference);
  ASSERT_TRUE(file) << "cannot open " << kReference;
  const DocumentedSignatures documented = documented_signatures(file);
  EXPECT_TRUE(documented.unreadable.empty()) << "unreadable signature heading: " << documented.unreadable.front();

  rhai::Engine namer;
  register_rhai_api(namer);
  std::set<std::string> registered;
  for (const SceneApiFunction& function : scene_api_functions()) {
    registered.insert(registered_signature(function, namer));
  }

  std::string missing;
  for (const std::string& s : registered) {
    if (!documented.signatures.contains(s)) missing += "\n  " + s;
  }
  std::string stale;
  for (const std::string& s : documented.signatures) {
    if (!registered.contains(s)) stale += "\n  " + s;
  }
  EXPECT_TRUE(missing.empty()) << "registered but not in " << kReference << ":" << missing;
  EXPECT_TRUE(stale.empty()) << "in " << kReference << " but not registered:" << stale;
}

// The list holds the scene API only: a language function is not in it, and the
// scene functions that share nothing with the language are.
TEST(SceneApiReference, ListLeavesTheLanguageOut) {
  const std::vector<SceneApiFunction> functions = scene_api_functions();
  auto has = [&](std::string_view name) {
    return std::ranges::any_of(functions, [&](const SceneApiFunction& f) { return f.name == name; });
  };
  for (const char* language : {"print", "len", "type_of", "to_string", "parse_json", "+"}) {
    EXPECT_FALSE(has(language)) << language;
  }
  for (const char* api : {"scene", "rect", "text_box", "flex_row", "gltf", "shader", "spring", "reverse_path"}) {
    EXPECT_TRUE(has(api)) << api;
  }
}

}  // namespace
}  // namespace orvane::script

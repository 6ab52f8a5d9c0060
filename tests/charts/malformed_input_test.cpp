// Truncated and garbled inputs for the readers that take text from scripts:
// the XML reader behind parse_svg, the Mermaid readers, and the bridge's
// reading of chart results. Every input must give nodes or an error, never a
// crash; run these under AddressSanitizer (-DORVANE_SANITIZE=address) to check
// memory safety as well.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "charts/js_chart_bridge.h"
#include "charts/mermaid.h"
#include "charts/svg_parser.h"

namespace orvane::charts {
namespace {

const char* const kSvgSeeds[] = {
    "\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY a \"b\">]><svg width=\"10\">"
    "<!-- c --><g transform=\"translate(1,2) scale(2) rotate(3 4 5)\" style=\"fill:red;opacity:.5\">"
    "<rect x=\"1\" width=\"2\" height=\"3\" rx='4'/><circle r=\"5\"/><text x=\"1\" y=\"2\" "
    "text-anchor=\"middle\">A &amp; B &#x263A;<tspan>c</tspan></text><polygon points=\"0,0 1,1 2,0\"/>"
    "<![CDATA[<x>]]><path d=\"M0 0L1 1\" opacity=\"0.5\"/><line x2=\"3\"/></g></svg>",
    "<g><g><g><text>deep &#65;&#x42; &lt;&gt;</text></g></g></g><polyline points=\"1 2 3 4 5\"/>",
};

const char* const kMermaidSeeds[] = {
    "sequenceDiagram\nparticipant A as Alice\nactor B\nA->>B: hi\nB-->>A: ok: fine\nA->A\n%% c\n",
    "graph LR\nA[(Db)] -->|yes| B([s]); B ==> C{{h}}\nC -.-> D((o)) --- E{r}\nE --> A\nF(x)\n",
};

// Every prefix, and bytes replaced at pseudo-random places with characters
// that matter to the readers (and with arbitrary bytes).
std::vector<std::string> variants(std::string_view seed) {
  std::vector<std::string> out;
  for (std::size_t n = 0; n <= seed.size(); ++n) out.emplace_back(seed.substr(0, n));
  constexpr std::string_view kSpecial = "<>/&;#\"'=![]-x\n\r|{}()%:\xC3\x80\xFF";
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int round = 0; round < 400; ++round) {
    std::string text(seed);
    const int edits = 1 + static_cast<int>(next() % 4);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = next() % text.size();
      const std::uint64_t pick = next();
      text[at] = pick % 3 == 0 ? static_cast<char>(pick >> 8) : kSpecial[pick % kSpecial.size()];
    }
    out.push_back(std::move(text));
  }
  return out;
}

TEST(MalformedInput, SvgReaderGivesNodesOrAnError) {
  std::size_t refused = 0;
  for (const char* seed : kSvgSeeds) {
    for (const std::string& text : variants(seed)) {
      const auto result = parse_svg(text);
      if (!result) {
        ++refused;
        EXPECT_TRUE(result.error().starts_with("SVG XML parse error: ")) << result.error();
      }
    }
  }
  EXPECT_GT(refused, 0u);  // the variants do reach the error paths
}

TEST(MalformedInput, MermaidReadersNeverFail) {
  for (const char* seed : kMermaidSeeds) {
    for (const std::string& text : variants(seed)) {
      EXPECT_TRUE(render_mermaid(text, std::nullopt).has_value()) << text;
    }
  }
}

TEST(MalformedInput, ChartResultsGiveNodesOrAnError) {
  // The bridge reads what chart code returns; truncated markup comes back as
  // the code's result. Fewer variants: each is a whole engine call.
  const std::string markup =
      "<svg><g transform=\"translate(5,5)\"><rect width=\"4\" height=\"4\" fill=\"red\"/>"
      "<text x=\"1\">R&amp;D</text></g></svg>";
  for (std::size_t n = 0; n <= markup.size(); n += 3) {
    std::string code = "return data;";
    std::string json = "\"";
    for (const char c : markup.substr(0, n)) {
      if (c == '"') json += "\\\"";
      else json += c;
    }
    json += "\"";
    const auto result = run_chart_code(code, json);
    if (!result) {
      EXPECT_FALSE(result.error().message().empty());
    }
  }
}

}  // namespace
}  // namespace orvane::charts

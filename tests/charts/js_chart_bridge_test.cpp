#include "charts/js_chart_bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../base/comma_locale.h"
#include "../child_peak_memory.h"
#include "chart_test_support.h"

namespace orvane::charts {
namespace {

using model::NodeList;
using model::Path;


// The message of a failing call.
std::string error_of(std::string_view code, std::string_view data = "null",
                     const ChartRunLimits& limits = {}) {
  auto result = run_chart_code(code, data, limits);
  EXPECT_FALSE(result.has_value());
  return result ? std::string("no error") : result.error().message();
}

NodeList nodes_of(std::string_view code, std::string_view data = "null") {
  auto result = run_chart_code(code, data);
  EXPECT_TRUE(result.has_value()) << result.error().message();
  return result ? *result : NodeList{};
}

TEST(JsChartBridge, ChartWithScalesPieArcAndLineDraws) {
  const char* code = R"js(
    const svg = d3.select('svg').attr('width', 400).attr('height', 300);
    const x = d3.scaleLinear().domain([0, data.values.length - 1]).range([0, 200]);
    const y = d3.scaleLinear().domain([0, 10]).range([100, 0]);
    const line = d3.line().x((d, i) => x(i)).y(d => y(d));
    svg.append('path').attr('d', line(data.values)).attr('stroke', 'red').attr('fill', 'none');
    const slices = d3.pie()(data.values);
    const arc = d3.arc().innerRadius(0).outerRadius(50);
    const color = d3.scaleOrdinal();
    const g = svg.append('g').attr('transform', 'translate(300,150)');
    slices.forEach((s, i) => g.append('path').attr('d', arc(s)).attr('fill', color(i)));
    svg.append('text').attr('x', 10).attr('y', 20).text(data.title);
    return svg.html();
  )js";
  const NodeList nodes = nodes_of(code, R"({"title":"R&D <2026>","values":[2,4,4]})");
  ASSERT_EQ(nodes.size(), 5u);
  EXPECT_EQ(paths(nodes)[0], "M 0 80 L 100 60 L 200 60");
  EXPECT_EQ(std::get<Path>(nodes[0]).stroke, (model::Color{255, 0, 0, 255}));
  const auto& first_slice = std::get<model::Group>(nodes[1]);
  EXPECT_EQ(first_slice.translate_x, 300.0f);
  EXPECT_EQ(std::get<Path>(first_slice.children[0]).d,
            "M 0 0 L 0.00 -50.00 A 50 50 0 0 1 47.55 -15.45 Z");
  EXPECT_EQ(std::get<Path>(first_slice.children[0]).fill, (model::Color{59, 130, 246, 255}));
  // Text is escaped by the DOM and decoded by the reader: it draws as written.
  EXPECT_EQ(std::get<model::Text>(nodes[4]).text, "R&D <2026>");
}

TEST(JsChartBridge, LibraryBehaviour) {
  struct Case {
    const char* expression;  // evaluated to a string, shown in a <text> element
    const char* expected;
  };
  const Case kCases[] = {
      {"d3.scaleLinear().domain([5, 5]).range([1, 9])(7)", "1"},
      {"d3.scaleLinear().domain([0, 10]).ticks(4).join(',')", "0,2.5,5,7.5,10"},
      {"String(d3.scaleBand().bandwidth())", "0"},
      {"(() => { const s = d3.scaleBand().domain(['a','b']).range([0, 100]); "
       "return s('b') + '/' + s.bandwidth() + '/' + s('c'); })()",
       "52.5/45/undefined"},
      {"(() => { const c = d3.scaleOrdinal(); return [1,2,3,4,5,6,7,8,1].map(c).join(','); })()",
       "#3b82f6,#10b981,#f59e0b,#ef4444,#8b5cf6,#ec4899,#06b6d4,#3b82f6,#3b82f6"},
      {"d3.line().curve(d3.curveMonotoneX)([[0,0],[10,10],[20,0]])",
       "M 0 0 C 1.67 1.67, 6.67 10.00, 10.00 10.00 C 13.33 10.00, 18.33 1.67, 20.00 0.00"},
      {"d3.line()([]) + '|' + d3.area()([[0,1],[2,3]])", "|M 0 1 L 2 3 L 2 0 L 0 0 Z"},
      {"JSON.stringify(d3.pie()([0, 0]).map(s => [s.startAngle, s.endAngle]))", "[[0,0],[0,0]]"},
      {"d3.arc().outerRadius(10)(d3.pie()([1])[0])",
       "M 0 0 L 0.00 -10.00 A 10 10 0 0 1 0.00 10.00 A 10 10 0 0 1 -0.00 -10.00 Z"},
      {"d3.arc().innerRadius(5).outerRadius(10)(d3.pie()([1])[0])",
       "M 0.00 -10.00 A 10 10 0 0 1 0.00 10.00 A 10 10 0 0 1 -0.00 -10.00 L -0.00 -5.00 "
       "A 5 5 0 0 0 0.00 5.00 A 5 5 0 0 0 0.00 -5.00 Z"},
      {"d3.select('a').attr('q', 'x\"y').html()", "<a q=\"x&quot;y\"/>"},
      {"(() => { const e = document.createElement('G'); e.appendChild('t'); "
       "e.appendChild(document.createElement('b')); return e.outerHTML; })()",
       "<g>t</g>"},
      {"(() => { const e = document.createElement('p'); "
       "e.appendChild(document.createTextNode('a<b')); return e.outerHTML; })()",
       "<p>a&lt;b</p>"},
      {"Object.keys(data).join(',') + typeof data.n", "a,b,nobject"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expression);
    const std::string code =
        std::string("return d3.select('svg').append('text').text(") + c.expression + ").html();";
    const NodeList nodes = nodes_of(code, R"({"a":1,"b":2,"n":null})");
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(std::get<model::Text>(nodes[0]).text, c.expected);
  }
}

// Locale-sensitive formatting in chart code takes one fixed locale: the
// engine's default would follow the process locale at its first use.
TEST(JsChartBridge, LocaleFormattingIgnoresTheProcessLocale) {
  const std::optional<std::string> name = locale_testing::comma_decimal_locale();
  if (!name) GTEST_SKIP() << "no comma-decimal locale: neither installed nor buildable with localedef";
  locale_testing::ScopedLocale all(LC_ALL, *name);
  ASSERT_TRUE(all.set());
  const NodeList nodes = nodes_of(
      "return d3.select('svg').append('text').text((1234.5).toLocaleString() + ' ' + "
      "new Intl.NumberFormat().format(0.25) + ' ' + (0.5).toFixed(2)).html();");
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(std::get<model::Text>(nodes[0]).text, "1,234.5 0.25 0.50");
}

TEST(JsChartBridge, FailuresGiveTheirMessages) {
  EXPECT_EQ(error_of("throw new Error('boom');"),
            "QuickJS execution error: Exception generated by QuickJS");
  EXPECT_EQ(error_of("function f() { return f() + 1; } return f();"),
            "QuickJS execution error: Exception generated by QuickJS");
  EXPECT_EQ(error_of("return 1 +;"), "QuickJS execution error: Exception generated by QuickJS");
  EXPECT_EQ(error_of("const x = 1;"),
            "QuickJS execution error: chart code returned Undefined, not SVG markup");
  EXPECT_EQ(error_of("return 2.5;"),
            "QuickJS execution error: chart code returned Float(2.5), not SVG markup");
  EXPECT_EQ(error_of("return [1];"),
            "QuickJS execution error: chart code returned Array, not SVG markup");
  EXPECT_EQ(error_of("return 'just text';"),
            "QuickJS execution error: chart code returned no SVG markup");
  EXPECT_EQ(error_of("return '<g></G>';"),
            "SVG parsing error: SVG XML parse error: end tag '</G>' does not close the open "
            "element 'g' at byte 3");
  EXPECT_EQ(error_of(std::string_view("return '\0';", 11)),
            "QuickJS execution error: String contained internal null bytes: nul byte found in "
            "provided data at position: 81");
  // The context survives every failure.
  EXPECT_EQ(nodes_of("return '<rect width=\"1\" height=\"1\"/>';").size(), 1u);
}

// The result's length is checked against the markup limit before it is
// converted: in UTF-16 code units first, then in UTF-8 bytes (an accented
// letter is one unit and two bytes). The returned string is read whole.
TEST(JsChartBridge, ResultsOverTheMarkupLimitAreRefusedByTheirLength) {
  const std::string too_long = "SVG parsing error: SVG XML parse error: markup of ";
  const std::string limit = " bytes is longer than the limit of 33554432 bytes";
  EXPECT_EQ(nodes_of("return '<rect width=\"1\" height=\"1\"/>' + ' '.repeat(33554432 - 29);").size(),
            1u);
  EXPECT_EQ(error_of("return '<g/>' + ' '.repeat(33554432 - 3);"), too_long + "33554433" + limit);
  EXPECT_EQ(error_of("return '\\u00e9'.repeat(16777217);"), too_long + "33554434" + limit);
  EXPECT_EQ(error_of("return 'x'.repeat(512 * 1024 * 1024);"), too_long + "536870912" + limit);
  EXPECT_EQ(nodes_of("return '<rect width=\"1\" height=\"1\"/>\\0<circle r=\"1\"/>';").size(), 2u);
}

// A result of 512 MiB costs no more than a small one: chart code builds it as a
// few concatenations, and converting it (flattened, then UTF-8, then copied)
// peaked at 1.6 GiB. Measured in a process of its own.
TEST(JsChartBridge, HugeResultIsRefusedAtBoundedMemory) {
  if (peak_memory::checked_in_child(256 * 1024)) return;
  EXPECT_EQ(error_of("return '<g>' + 'x'.repeat(512 * 1024 * 1024 - 3);"),
            "SVG parsing error: SVG XML parse error: markup of 536870912 bytes is longer than the "
            "limit of 33554432 bytes");
}

TEST(JsChartBridge, EachCallGetsAFreshGlobal) {
  EXPECT_EQ(nodes_of("globalThis.leftover = 1; d3.select = null; "
                     "return '<rect width=\"1\" height=\"1\"/>';").size(), 1u);
  const NodeList text = nodes_of("return d3.select('svg').append('text').text(typeof leftover).html();");
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(std::get<model::Text>(text[0]).text, "undefined");
}

TEST(JsChartBridge, LimitsStopRunawayCode) {
  const ChartRunLimits short_budget{.time_budget = std::chrono::milliseconds(50)};
  EXPECT_EQ(error_of("while (true) {}", "null", short_budget),
            "QuickJS execution error: chart code ran longer than 50 ms");

  std::atomic<bool> cancel{true};
  EXPECT_EQ(error_of("while (true) {}", "null", {.cancel = &cancel}),
            "QuickJS execution error: chart code stopped: the render was cancelled");

  EXPECT_EQ(nodes_of("return '<rect width=\"1\" height=\"1\"/>';").size(), 1u);
}

TEST(JsChartBridge, ContextPerThreadRunsConcurrently) {
  const char* code =
      "const s = d3.select('svg'); for (let i = 0; i < data; i++) "
      "s.append('circle').attr('r', i + 1); return s.html();";
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k) {
        auto result = run_chart_code(code, "20");
        if (result && result->size() == 20) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 20);
}

std::size_t resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  }
  return 0;
}

// A context lives as long as its thread: threads that come and go leave
// nothing behind.
TEST(JsChartBridge, ThreadsThatEndFreeTheirContexts) {
  const auto run_threads = [](int count) {
    for (int i = 0; i < count; ++i) {
      std::thread([] {
        auto result = run_chart_code("return '<rect width=\"1\" height=\"1\"/>';", "null");
        EXPECT_TRUE(result.has_value());
      }).join();
    }
  };
  run_threads(4);
  const std::size_t before = resident_kib();
  run_threads(16);
  const std::size_t after = resident_kib();
  // One context costs several MiB; 16 leaked ones would show plainly.
  EXPECT_LT(after, before + 16 * 1024) << before << " KiB -> " << after << " KiB";
}

}  // namespace
}  // namespace orvane::charts

// Flowchart layout on this machine, one layout at a time (no frame drawn: the
// layout is what grows with the chart):
//  1. `graph TD` with n repeated labelled edges `A -->|<60 x's> i| B`, for n of
//     1,000 to 10,000: seconds per layout and the nodes it returns;
//  2. the same edges between n different pairs in a chain.
//
//   orvane_bench_mermaid [largest n]   (default: 10000)
// The layout is timed without the text's reading limit, through lay_out_flowchart.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "charts/flowchart.h"
#include "charts/mermaid.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void time_layout(const char* what, std::size_t n, const std::string& text) {
  const auto start = Clock::now();
  const auto layout = orvane::charts::lay_out_flowchart(text, orvane::charts::MermaidTheme::dark());
  const double took = seconds_since(start);
  if (layout) {
    std::printf("%-28s n = %6zu: %8.3f s, %zu nodes, %d passes, %llu checks\n", what, n, took,
                layout->nodes.size(), layout->passes, static_cast<unsigned long long>(layout->checks));
  } else {
    std::printf("%-28s n = %6zu: %8.3f s, refused: %s\n", what, n, took, layout.error().c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t largest = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  const std::string xs(60, 'x');
  for (const std::size_t n : {1000u, 2000u, 5000u, 10000u}) {
    if (n > largest) break;
    std::string repeated = "graph TD\n";
    for (std::size_t i = 0; i < n; ++i) repeated += "A -->|" + xs + " " + std::to_string(i) + "| B\n";
    time_layout("repeated labelled edges", n, repeated);
  }
  for (const std::size_t n : {1000u, 2000u, 5000u, 10000u}) {
    if (n > largest) break;
    std::string chain = "graph TD\n";
    for (std::size_t i = 0; i < n; ++i) {
      chain += "N" + std::to_string(i) + " -->|" + xs + "| N" + std::to_string(i + 1) + "\n";
    }
    time_layout("chain of labelled edges", n, chain);
  }
  return 0;
}

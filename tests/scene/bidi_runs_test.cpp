#include "scene/bidi_runs.h"

#include <gtest/gtest.h>

namespace orvane::scene {
namespace {

struct Case {
  const char* name;
  const char* text;
  std::vector<DirectionalRun> runs;
};

TEST(BidiRuns, RunsInVisualOrder) {
  const Case kCases[] = {
      {"empty", "", {}},
      {"latin fast path", "abc", {{0, 3, 0, false}}},
      {"hebrew only", "\u05E9\u05DC\u05D5\u05DD", {{0, 8, 1, true}}},
      {"latin with hebrew", "abc \u05E9\u05DC\u05D5\u05DD def", {{0, 4, 0, false}, {4, 12, 1, true}, {12, 16, 0, false}}},
      // An Arabic first strong character makes the paragraph right-to-left: the
      // embedded Latin word (level 2) comes first from the left.
      {"arabic with latin", "\u0645\u0631\u062D\u0628\u0627 abc", {{11, 14, 2, false}, {0, 11, 1, true}}},
      // Paragraphs in text order, each with its own level; the line feed takes
      // its paragraph's level.
      {"latin then hebrew line", "abc\n\u05E9\u05DC\u05D5\u05DD", {{0, 4, 0, false}, {4, 12, 1, true}}},
      {"hebrew then latin line", "\u05E9\u05DC\u05D5\u05DD\nabc", {{0, 9, 1, true}, {9, 12, 0, false}}},
      // Right-to-left scripts outside the listed blocks stay on the fast path.
      {"nko fast path", "\u07D2\u07DE\u07CF", {{0, 6, 0, false}}},
      {"samaritan fast path", "\u0800\u0801", {{0, 6, 0, false}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split_bidi_runs(c.text), c.runs);
  }
}

}  // namespace
}  // namespace orvane::scene

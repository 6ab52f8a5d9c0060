// The peak-memory harness of the tests measures the child's own work: what the
// test process holds when it forks must not count.
#include "../child_peak_memory.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace orvane::peak_memory {
namespace {

TEST(ChildPeakMemory, ParentMemoryAtTheForkDoesNotCount) {
  if (in_child()) {
    report_peak_at_exit();
    return;  // the measured work: nothing
  }
  // 300 MiB resident in the parent when it forks.
  constexpr std::size_t kParentBytes = std::size_t{300} << 20;
  auto held = std::make_unique<char[]>(kParentBytes);
  std::memset(held.get(), 1, kParentBytes);
  const ChildPeak child = run_this_test_in_child();
  EXPECT_EQ(child.exit_code, 0);
  EXPECT_GT(child.peak_kib, 0);
  EXPECT_LT(child.peak_kib, 100 * 1024) << "peak " << child.peak_kib << " KiB";
  EXPECT_EQ(held[kParentBytes - 1], 1);
}

// A child that reports nothing (here it ends without running its exit
// handler) leaves the peak at 0, which is below every limit: the check must
// fail rather than pass unmeasured.
TEST(ChildPeakMemory, ChildThatReportsNoPeakFailsTheCheck) {
  if (in_child()) std::_Exit(0);
  EXPECT_NONFATAL_FAILURE(checked_in_child(100 * 1024), "the child reported no peak resident size");
}

}  // namespace
}  // namespace orvane::peak_memory

/*
 * Counts the CPUs in the calling thread's affinity mask; a failed call or empty mask gives
 * nullopt.
 */
#include "base/parallelism.h"

#include <sched.h>

namespace orvane::base {

std::optional<std::size_t> available_parallelism() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  const int count = CPU_COUNT(&set);
  if (count <= 0) return std::nullopt;
  return static_cast<std::size_t>(count);
}

}  // namespace orvane::base

// How many threads this process can run at once: the CPUs of its affinity
// mask (sched_getaffinity), which honours taskset and container limits.
#pragma once

#include <cstddef>
#include <optional>

namespace orvane::base {

// The count, or nullopt when the system cannot tell.
[[nodiscard]] std::optional<std::size_t> available_parallelism();

}  // namespace orvane::base

// Which form of a hot loop runs. Each vectorised kernel (SSE2 on x86-64) has a
// portable scalar twin that every build compiles, whatever its instruction set:
// it serves machines without the vector unit and the last elements of a row,
// and it is the reference the vector form is tested against, value for value,
// so neither can drift from the other unseen.
#pragma once

#include <cstdint>

namespace orvane::base {

enum class KernelPath : std::uint8_t {
  kVector,    // the vector kernels where the build has them, else the portable ones
  kPortable,  // the portable kernels alone
};

}  // namespace orvane::base

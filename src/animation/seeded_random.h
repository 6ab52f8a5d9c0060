// Deterministic pseudo-random numbers: a pure function of the seed, so a frame
// renders the same on every thread, in every order, on every run.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvane::animation {

// One output of the Mulberry32 generator from the 32-bit state, in [0, 1).
double mulberry32(std::uint32_t state);

// Seeds that differ in the tenth decimal place already give different numbers:
// the state is the low 32 bits of seed * 1e10 (truncated, saturating).
double random_from_number(double seed);

// The state is the 31-multiplier hash of the text's UTF-16 code units; the
// empty text gives the same number as the seed 0.
double random_from_text(std::string_view utf8_seed);

}  // namespace orvane::animation

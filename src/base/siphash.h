// SipHash (Aumasson and Bernstein, "SipHash: a fast short-input PRF", 2012)
// with a chosen number of compression and finalization rounds. The browser
// backend keys its frame cache with SipHash-1-3 under the all-zero key, so that
// the key of a set of render settings is the same in every process.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

namespace orvane::base {

// SipHash-c-d of `data` under the 128-bit key (k0, k1), k0 holding key bytes
// 0..7 and k1 bytes 8..15 as little-endian numbers.
[[nodiscard]] std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                                    std::string_view data);

// The 128-bit output form of SipHash-c-d (the reference implementation's
// outlen 16): the first and second 64-bit halves of its output, each the
// little-endian number of its eight bytes.
[[nodiscard]] std::pair<std::uint64_t, std::uint64_t> siphash128(int c_rounds, int d_rounds,
                                                                 std::uint64_t k0, std::uint64_t k1,
                                                                 std::string_view data);

// SipHash-1-3 under the all-zero key.
[[nodiscard]] inline std::uint64_t siphash13(std::string_view data) {
  return siphash(1, 3, 0, 0, data);
}

}  // namespace orvane::base

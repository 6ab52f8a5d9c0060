// A digest that stands for a text in a key, where holding the text itself would
// keep its whole length outside every budget: a data URI is tens of megabytes,
// and a cache keyed by it kept a copy per entry.
//
// The digest is SipHash-2-4's 128-bit output under a key drawn at random once
// per process, with the text's length beside it. SipHash is a keyed function
// whose outputs cannot be told from random ones by anyone who does not know
// the key, so two different texts share a digest with a chance of about 2^-128
// per pair, also for texts chosen to collide (a 64-bit hash alone would leave
// a chance of about 2^-64 per pair, which a long render with many sources
// comes nearer to than a wrong picture may). Equal texts have equal digests
// within one process only.
//
// Pure function of its argument within a process; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvane::base {

struct TextDigest {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  std::uint64_t length = 0;  // in bytes
  friend constexpr bool operator==(const TextDigest&, const TextDigest&) = default;
};

// The digest of `text`; reads it once.
[[nodiscard]] TextDigest text_digest(std::string_view text);

// A hash table's hash of a digest: one of its halves, already uniform.
struct TextDigestHash {
  [[nodiscard]] std::size_t operator()(const TextDigest& digest) const noexcept {
    return static_cast<std::size_t>(digest.first);
  }
};

}  // namespace orvane::base

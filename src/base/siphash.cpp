#include "base/siphash.h"

#include <bit>
#include <cstring>

namespace orvane::base {
namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void compress(std::uint64_t word, int rounds) {
    v3 ^= word;
    for (int i = 0; i < rounds; ++i) round();
    v0 ^= word;
  }
};

std::uint64_t load_le(std::string_view bytes) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    word |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  return word;
}

// A whole little-endian word at `at`: one load on a little-endian machine.
std::uint64_t load_word(const char* at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
  return word;
}

// The whole words of `data` compressed with `Rounds` rounds each, a number
// known at compile time so that the rounds unroll (a long text is hashed
// several times faster so).
template <int Rounds>
void compress_words(SipState& s, std::string_view data) {
  const char* at = data.data();
  const char* const end = at + data.size() / 8 * 8;
  for (; at != end; at += 8) {
    const std::uint64_t word = load_word(at);
    s.v3 ^= word;
    for (int i = 0; i < Rounds; ++i) s.round();
    s.v0 ^= word;
  }
}

// The state after the message: every whole word, then the last one (the
// remaining bytes, and the length's low byte on top), each compressed.
SipState absorb(int c_rounds, std::uint64_t k0, std::uint64_t k1, std::uint64_t v1_tweak,
                std::string_view data) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, (k1 ^ 0x646f72616e646f6dULL) ^ v1_tweak,
             k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
  const std::size_t whole = data.size() / 8 * 8;
  switch (c_rounds) {
    case 1: compress_words<1>(s, data); break;
    case 2: compress_words<2>(s, data); break;
    default:
      for (std::size_t i = 0; i < whole; i += 8) s.compress(load_word(data.data() + i), c_rounds);
      break;
  }
  const std::uint64_t last = load_le(data.substr(whole)) | (std::uint64_t{data.size() & 0xFF} << 56);
  s.compress(last, c_rounds);
  return s;
}

}  // namespace

std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                      std::string_view data) {
  SipState s = absorb(c_rounds, k0, k1, 0, data);
  s.v2 ^= 0xFF;
  for (int i = 0; i < d_rounds; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::pair<std::uint64_t, std::uint64_t> siphash128(int c_rounds, int d_rounds, std::uint64_t k0,
                                                   std::uint64_t k1, std::string_view data) {
  // The 128-bit form differs in three constants: 0xEE into v1 before the
  // message and into v2 before the first finalization, 0xDD into v1 before the
  // second.
  SipState s = absorb(c_rounds, k0, k1, 0xEE, data);
  s.v2 ^= 0xEE;
  for (int i = 0; i < d_rounds; ++i) s.round();
  const std::uint64_t first = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  s.v1 ^= 0xDD;
  for (int i = 0; i < d_rounds; ++i) s.round();
  return {first, s.v0 ^ s.v1 ^ s.v2 ^ s.v3};
}

}  // namespace orvane::base

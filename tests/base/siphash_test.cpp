#include "base/siphash.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/text_digest.h"

namespace orvane::base {
namespace {

// The reference vectors of the SipHash paper (appendix A): key 00 01 .. 0f.
TEST(SipHash, TwoFourMatchesThePaper) {
  const std::uint64_t k0 = 0x0706050403020100ULL;
  const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
  std::string fifteen;
  for (char c = 0; c < 15; ++c) fifteen.push_back(c);
  EXPECT_EQ(siphash(2, 4, k0, k1, fifteen), 0xa129ca6149be45e5ULL);
  EXPECT_EQ(siphash(2, 4, k0, k1, ""), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(siphash(2, 4, k0, k1, fifteen.substr(0, 8)), 0x93f5f5799a932462ULL);
}

// The reference implementation's 128-bit vectors (vectors_sip128): key 00 01 ..
// 0f, message 00 01 .. (n - 1), each half the little-endian number of its bytes.
TEST(SipHash, OneTwentyEightMatchesTheReference) {
  const std::uint64_t k0 = 0x0706050403020100ULL;
  const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
  std::string message;
  for (char c = 0; c < 63; ++c) message.push_back(c);
  using Pair = std::pair<std::uint64_t, std::uint64_t>;
  struct Case {
    std::size_t length;
    Pair digest;
  };
  const Case kCases[] = {
      {0, {0xe6a825ba047f81a3ULL, 0x930255c71472f66dULL}},
      {8, {0x61f55862baa9623bULL, 0xb49714f364e2830fULL}},
      {15, {0x11a8b03399e99354ULL, 0xd9c3cf970fec087eULL}},
      {63, {0x4a83502f77d15051ULL, 0x7cbd3f979a063e50ULL}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(siphash128(2, 4, k0, k1, std::string_view(message).substr(0, c.length)), c.digest);
  }
}

// A text digest tells texts apart by content and length alike, and is the same
// for the same text wherever it is held.
TEST(TextDigest, SameTextSameDigest) {
  const std::string text(100000, 'a');
  EXPECT_EQ(text_digest(text), text_digest(std::string(text)));
  EXPECT_EQ(text_digest(text).length, 100000u);
  EXPECT_NE(text_digest(text), text_digest(std::string_view(text).substr(1)));
  std::string changed = text;
  changed[50000] = 'b';
  EXPECT_NE(text_digest(text), text_digest(changed));
  EXPECT_NE(text_digest(""), text_digest(std::string_view("\0", 1)));
}

// SipHash-1-3 under the zero key over text followed by 0xFF, the settings
// hash of the browser frame cache.
TEST(SipHash, OneThreeWithZeroKey) {
  EXPECT_EQ(siphash13("\xff"), 0x30406ea523c53defULL);
  EXPECT_EQ(siphash13("abc\xff"), 0xef09e0f4895a251dULL);
}

}  // namespace
}  // namespace orvane::base

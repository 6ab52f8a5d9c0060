#include "base/siphash.h"

#include <gtest/gtest.h>

#include <string>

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

// SipHash-1-3 under the zero key over text followed by 0xFF, the settings
// hash of the browser frame cache.
TEST(SipHash, OneThreeWithZeroKey) {
  EXPECT_EQ(siphash13("\xff"), 0x30406ea523c53defULL);
  EXPECT_EQ(siphash13("abc\xff"), 0xef09e0f4895a251dULL);
}

}  // namespace
}  // namespace orvane::base

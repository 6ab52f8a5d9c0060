#include "animation/seeded_random.h"

#include <cstddef>

#include "base/saturating.h"
#include "scene/text_unicode.h"

namespace orvane::animation {

double mulberry32(std::uint32_t state) {
  // All arithmetic is on uint32_t, so it wraps modulo 2^32.
  const std::uint32_t s = state + 0x6D2B79F5u;
  std::uint32_t t = (s ^ (s >> 15)) * (s | 1u);
  t ^= t + (t ^ (t >> 7)) * (t | 61u);
  const std::uint32_t r = t ^ (t >> 14);
  return static_cast<double>(r) * 2.3283064365386963e-10;  // 2^-32
}

double random_from_number(double seed) {
  const std::int64_t k = base::saturating_cast<std::int64_t>(seed * 10000000000.0);
  return mulberry32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(k)));
}

double random_from_text(std::string_view utf8_seed) {
  std::uint32_t h = 0;
  const auto add_unit = [&h](std::uint32_t unit) { h = h * 31u + unit; };
  for (std::size_t pos = 0; pos < utf8_seed.size();) {
    const char32_t c = scene::next_code_point(utf8_seed, pos);
    if (c < 0x10000) {
      add_unit(c);
    } else {
      // Outside the Basic Multilingual Plane: the surrogate pair, high first.
      const std::uint32_t v = c - 0x10000;
      add_unit(0xD800u + (v >> 10));
      add_unit(0xDC00u + (v & 0x3FFu));
    }
  }
  return mulberry32(h);
}

}  // namespace orvane::animation

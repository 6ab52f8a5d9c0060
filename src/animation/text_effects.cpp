/*
 * Builds the visible text of two reveal effects from a progress value clamped to 0..1. Both
 * functions count code points first, turn the progress into a number of revealed characters, and
 * then walk the UTF-8 bytes so that a cut falls between characters. scramble_text fills the rest
 * with characters picked by a running hash, while typewriter_text drops the rest and may add a
 * cursor.
 */
#include "animation/text_effects.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include <unicode/utf8.h>

#include "base/saturating.h"
#include "scene/text_unicode.h"

namespace orvane::animation {
namespace {

constexpr std::string_view kScrambleAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789#@$%&*!?/\\+=~<>";
static_assert(kScrambleAlphabet.size() == 51);

// These constants decide which characters appear, so changing one alters the frames rendered for
// existing seeds.
constexpr std::uint64_t kStepMultiplier = 1013904223;
constexpr std::uint64_t kSeedMultiplier = 0x5851F42D4C957F2D;
constexpr std::uint64_t kCharacterIncrement = 0x14057B7EF767814F;
constexpr double kScrambleSteps = 50.0;

// min(1, max(0, p)); a NaN progress gives 0.
double clamp_progress(double progress) { return std::min(1.0, std::max(0.0, progress)); }

}  // namespace

std::string scramble_text(std::string_view text, double progress, std::uint64_t seed) {
  const double p = clamp_progress(progress);
  if (p >= 1.0) return std::string(text);
  const std::size_t n = scene::count_code_points(text);
  if (n == 0) return {};

  // For 5 characters at progress 0.5, 2 are revealed and the step is 25.
  const std::size_t revealed = base::saturating_cast<std::size_t>(std::floor(static_cast<double>(n) * p));
  const std::uint64_t step = base::saturating_cast<std::uint64_t>(p * kScrambleSteps);
  // Unsigned arithmetic wraps modulo 2^64.
  std::uint64_t h = step * kStepMultiplier + seed * kSeedMultiplier;

  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t i = 0; pos < text.size(); ++i) {
    const std::size_t start = pos;
    const char32_t c = scene::next_code_point(text, pos);
    if (i < revealed || scene::is_white_space(c)) {
      // Copies the source bytes instead of encoding `c` again, so the original spelling is kept.
      out.append(text.substr(start, pos - start));
    } else {
      out.push_back(kScrambleAlphabet[h % kScrambleAlphabet.size()]);
    }
    // Advances for revealed characters and white space too, so a pick depends on the character's
    // index and not on how many are revealed.
    h += kCharacterIncrement;
  }
  return out;
}

std::string typewriter_text(std::string_view text, double progress, bool show_cursor,
                            char32_t cursor) {
  const std::size_t n = scene::count_code_points(text);
  if (n == 0) return {};
  const double p = clamp_progress(progress);
  // Five characters at 0.9 round from 4.5 to 5, so the whole text can be showing while the cursor
  // is still there.
  const std::size_t shown =
      std::min(n, base::round_saturating<std::size_t>(static_cast<double>(n) * p));
  std::size_t end = 0;
  for (std::size_t k = 0; k < shown; ++k) scene::next_code_point(text, end);
  std::string out(text.substr(0, end));
  if (show_cursor && p < 1.0) {
    // Only scalar values can be written as UTF-8.
    if (cursor > 0x10FFFF || (cursor >= 0xD800 && cursor <= 0xDFFF)) cursor = 0xFFFD;
    char bytes[U8_MAX_LENGTH];
    std::int32_t length = 0;
    // The macro does no range check, which is why the cursor is replaced first; it also advances
    // `length`.
    U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(cursor));
    out.append(bytes, static_cast<std::size_t>(length));
  }
  return out;
}

}  // namespace orvane::animation

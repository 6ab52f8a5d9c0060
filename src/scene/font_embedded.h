// The bytes of the default font (Noto Sans Regular), assembled into the library at
// build time from the font file named by the build (ORVANE_DEFAULT_FONT).
#pragma once

#include <span>
#include <string_view>

namespace orvane::scene {

// Source key under which scenes name the embedded font.
inline constexpr std::string_view kBundledFontKey = "<bundled:NotoSans-Regular>";

// Static, immutable, for the life of the process.
[[nodiscard]] std::span<const unsigned char> embedded_default_font();

}  // namespace orvane::scene

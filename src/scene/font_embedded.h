// The bytes of the two fonts built into the module, assembled into the library at
// build time from the font files the build names: the default font (Noto Sans
// Regular, ORVANE_DEFAULT_FONT) and the font of last resort (DejaVu Sans,
// ORVANE_FALLBACK_FONT), whose symbols, arrows, box drawing and block elements the
// default font lacks.
#pragma once

#include <span>
#include <string_view>

namespace orvane::scene {

// Source key under which scenes name the embedded font.
inline constexpr std::string_view kBundledFontKey = "<bundled:NotoSans-Regular>";

// Static, immutable, for the life of the process.
[[nodiscard]] std::span<const unsigned char> embedded_default_font();
[[nodiscard]] std::span<const unsigned char> embedded_fallback_font();

}  // namespace orvane::scene

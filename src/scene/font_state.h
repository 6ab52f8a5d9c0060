// The text state every text operation works against (`FontState`): the default
// font, the loaded fonts by source, the text-raster cache and the text atlas, each
// mutable part behind its own lock. Each renderer owns one; one more, process-wide,
// serves text measurement and text-box layout (measurement_font_state()).
//
// load_font_source() turns the font sources named by a text into the ordered font
// list of the shaper: the named fonts in order, then the default font.
#pragma once

#include "scene/font_file.h"
#include "scene/glyph_atlas.h"
#include "scene/text_raster_cache.h"

#include <cstdint>
#include <expected>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvane::scene {

// A font source that could not be resolved; callers report it as the FontAsset
// render error with the same path and reason.
struct FontError {
  std::string path;
  std::string reason;
  friend bool operator==(const FontError&, const FontError&) = default;
};

// Loaded fonts by normalised source path. Entries are only added or replaced. The
// lock is held only around the map, never during file work.
class FontCache {
 public:
  FontCache() = default;
  // Moving is for building the owning state; no other thread may use either side.
  FontCache(FontCache&& other) noexcept : map_(std::move(other.map_)) {}

  [[nodiscard]] FontRef find(const std::string& path) const;
  void store(const std::string& path, FontRef font);
  [[nodiscard]] std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, FontRef> map_;
};

struct FontState {
  FontRef default_font;  // set by load_default_fonts, never changed afterwards
  FontCache font_cache;
  FontRasterCache raster_cache;
  TextAtlas atlas;
};

// Largest font file read from a source, in bytes.
inline constexpr std::uint64_t kMaxFontFileBytes = 33554432;

// A new state whose default font is, first match wins: the file named by
// ORVANE_FONT_PATH; with ORVANE_USE_SYSTEM_FONTS "1" or "true", the first readable
// system font; else the embedded font. Never fails.
[[nodiscard]] FontState load_default_fonts();

// Resolves `sources` in order (see the header comment). The first failing source
// ends the resolution.
[[nodiscard]] std::expected<std::vector<FontRef>, FontError> load_font_source(
    FontState& state, std::span<const std::string> sources);

// The process-wide state of measurement and text-box layout, built on first use.
[[nodiscard]] FontState& measurement_font_state();

// The embedded font, parsed once per process.
[[nodiscard]] FontRef embedded_font();

// The embedded font of last resort (DejaVu Sans), parsed once per process. Shaping
// sets in it the clusters that neither a text's fonts nor the default font have a
// glyph for; it is never part of a resolved font list, so a text that needs it not
// is laid out and drawn as without it. ORVANE_FONT_PATH and ORVANE_USE_SYSTEM_FONTS
// choose the default font only.
[[nodiscard]] const FontRef& fallback_font();

// Reads a whole font file: only a regular file of at most kMaxFontFileBytes bytes,
// named by a path without a NUL byte.
// Fails with the reasons load_font_source reports.
[[nodiscard]] std::expected<std::vector<unsigned char>, std::string> read_font_file(const std::string& path);

}  // namespace orvane::scene

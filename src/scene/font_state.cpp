#include "scene/font_state.h"

#include "base/regular_file.h"
#include "base/source_text.h"
#include "model/white_space.h"
#include "scene/font_embedded.h"
#include "scene/text_unicode.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace orvane::scene {
namespace {

constexpr std::string_view kBundledPrefix = "<bundled:";
constexpr std::string_view kFileScheme = "file://";

// Tried in order when ORVANE_USE_SYSTEM_FONTS asks for system fonts: the macOS
// fonts first, then the common Linux sans-serif fonts.
constexpr std::array<const char*, 6> kSystemFonts = {
    "/System/Library/Fonts/Supplemental/Arial.ttf",
    "/System/Library/Fonts/Supplemental/Verdana.ttf",
    "/System/Library/Fonts/Supplemental/Georgia.ttf",
    "/System/Library/Fonts/SFNS.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
};

std::string size_limit_reason() {
  return "font exceeds the " + std::to_string(kMaxFontFileBytes) + " byte safety limit";
}

FontRef parse_file(const std::string& path) {
  auto bytes = read_font_file(path);
  if (!bytes) return nullptr;
  auto font = LoadedFont::parse(std::move(*bytes));
  return font ? *font : nullptr;
}

FontRef configured_default_font() {
  if (const char* env = std::getenv("ORVANE_FONT_PATH"); env != nullptr && is_valid_utf8(env)) {
    const std::string_view path = model::trim_white_space(env);
    if (!path.empty()) {
      if (FontRef font = parse_file(std::string(path))) return font;
    }
  }
  if (const char* env = std::getenv("ORVANE_USE_SYSTEM_FONTS"); env != nullptr) {
    const std::string_view value = env;
    if (value == "1" || value == "true") {
      for (const char* path : kSystemFonts) {
        if (FontRef font = parse_file(path)) return font;
      }
    }
  }
  return nullptr;
}

}  // namespace

FontRef FontCache::find(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = map_.find(path);
  return it == map_.end() ? nullptr : it->second;
}

void FontCache::store(const std::string& path, FontRef font) {
  std::lock_guard lock(mutex_);
  map_.insert_or_assign(path, std::move(font));
}

std::size_t FontCache::size() const {
  std::lock_guard lock(mutex_);
  return map_.size();
}

namespace {

// A font built into the module parses, or the build embedded the wrong file.
FontRef parse_built_in(std::span<const unsigned char> bytes, const char* fault) {
  auto parsed = LoadedFont::parse_static(bytes);
  if (!parsed) {
    std::fputs(fault, stderr);
    std::abort();
  }
  return *parsed;
}

}  // namespace

FontRef embedded_font() {
  static const FontRef font =
      parse_built_in(embedded_default_font(), "bundled NotoSans-Regular.ttf is a valid font\n");
  return font;
}

const FontRef& fallback_font() {
  static const FontRef font = parse_built_in(embedded_fallback_font(), "bundled DejaVuSans.ttf is a valid font\n");
  return font;
}

std::expected<std::vector<unsigned char>, std::string> read_font_file(const std::string& path) {
  auto bytes = base::read_regular_file<std::vector<unsigned char>>(path, kMaxFontFileBytes);
  if (bytes) return std::move(*bytes);
  switch (bytes.error().kind) {
    case base::RegularFileError::Kind::NotRegular:
      return std::unexpected("font source is not a regular file");
    case base::RegularFileError::Kind::TooLarge:
      return std::unexpected(size_limit_reason());
    case base::RegularFileError::Kind::Os:
    case base::RegularFileError::Kind::NulInPath:
      return std::unexpected(base::describe(bytes.error()));
  }
  std::unreachable();
}

FontState load_default_fonts() {
  FontState state;
  state.default_font = configured_default_font();
  if (!state.default_font) state.default_font = embedded_font();
  return state;
}

std::expected<std::vector<FontRef>, FontError> load_font_source(FontState& state,
                                                                std::span<const std::string> sources) {
  std::vector<FontRef> fonts;
  fonts.reserve(sources.size() + 1);
  for (const std::string& source : sources) {
    const std::string_view trimmed = model::trim_white_space(source);
    const bool has_file_scheme = trimmed.starts_with(kFileScheme);
    const std::string_view path = has_file_scheme ? trimmed.substr(kFileScheme.size()) : trimmed;
    auto fail = [&](std::string reason) {
      return std::unexpected(FontError{base::source_in_message(trimmed), std::move(reason)});
    };

    if (path.starts_with(kBundledPrefix)) {
      fonts.push_back(state.default_font ? state.default_font : embedded_font());
      continue;
    }
    if (path.empty()) return fail("font source path must not be empty");
    if (!has_file_scheme && trimmed.find("://") != std::string_view::npos) {
      return fail("remote font sources are not supported by native rendering");
    }
    const std::string key(path);
    if (FontRef cached = state.font_cache.find(key)) {
      fonts.push_back(std::move(cached));
      continue;
    }
    auto bytes = read_font_file(key);
    if (!bytes) return fail(std::move(bytes.error()));
    auto font = LoadedFont::parse(std::move(*bytes));
    if (!font) return fail("unsupported or invalid font data: " + font.error());
    state.font_cache.store(key, *font);
    fonts.push_back(std::move(*font));
  }
  if (state.default_font) fonts.push_back(state.default_font);
  return fonts;
}

FontState& measurement_font_state() {
  static FontState state = load_default_fonts();
  return state;
}

}  // namespace orvane::scene

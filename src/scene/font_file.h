// One parsed font file (`LoadedFont`): its bytes, FreeType's view of its first face
// (metrics and glyph outlines) and HarfBuzz's view (character map and shaping).
//
// Immutable after parsing and shared by std::shared_ptr between the font caches and
// every text that uses it; any number of threads may use one font at once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct FT_LibraryRec_;
struct FT_FaceRec_;
struct hb_font_t;

namespace orvane::scene {

// A glyph outline in font units (y up), as contours of lines and curves.
struct GlyphOutline {
  enum class Verb : std::uint8_t { Move, Line, Quad, Cubic, Close };
  std::vector<Verb> verbs;
  std::vector<float> points;  // x, y pairs: 1 for Move and Line, 2 for Quad, 3 for Cubic
  // Control box in font units.
  float x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};

// Synthetic bold thickens strokes by this fraction of the em at weight 700 (and in
// proportion between 400 and 900). Chosen so weight 700 stems are 1.3 to 2 times the
// regular stems from 12 to 200 px: Noto Sans's stems are about 0.09 em, so 0.05 em
// more makes them about 1.55 times as wide.
inline constexpr float kBoldStrengthPerEm = 0.05f;

class LoadedFont {
 public:
  // Parses `bytes` (kept inside the font). Fails with the parser's error text.
  [[nodiscard]] static std::expected<std::shared_ptr<const LoadedFont>, std::string> parse(
      std::vector<unsigned char> bytes);
  // Parses bytes that live for the whole process (the embedded font); not copied.
  [[nodiscard]] static std::expected<std::shared_ptr<const LoadedFont>, std::string> parse_static(
      std::span<const unsigned char> bytes);

  LoadedFont(const LoadedFont&) = delete;
  LoadedFont& operator=(const LoadedFont&) = delete;
  ~LoadedFont();

  [[nodiscard]] std::span<const unsigned char> bytes() const { return bytes_; }
  // Font design units per em, and the ascender and descender (descender negative),
  // in font units.
  [[nodiscard]] float units_per_em() const { return units_per_em_; }
  [[nodiscard]] float ascender() const { return ascender_; }
  [[nodiscard]] float descender() const { return descender_; }
  // Pixels per font unit at a text size: a size is the em size, as in CSS, so
  // advances, outlines and metrics all scale by size / units per em.
  [[nodiscard]] float em_scale(float size) const { return size / std::max(units_per_em_, 1.0f); }

  // Nominal glyph of a character from the character map; 0 when the font has none.
  [[nodiscard]] std::uint32_t glyph_for(char32_t c) const;

  // HarfBuzz font at a scale of one unit per font unit, or nullptr when HarfBuzz
  // cannot read the file.
  [[nodiscard]] hb_font_t* shaping_font() const { return hb_font_; }

  // The outline of a glyph, or nothing for a glyph without one (a space, a bitmap).
  // Above weight 400 the outline is emboldened (synthetic bold): every stroke grows
  // by bold_strength(weight) on both sides together, half each way, and upwards by
  // the same from the baseline, which stays. The advance is not changed. Weights of
  // 400 and below give the font's own outline, and so does an outline that cannot
  // be emboldened (one whose contours' signed areas cancel, or whose box is flat).
  [[nodiscard]] std::optional<GlyphOutline> outline(std::uint16_t glyph_id, std::uint16_t weight = 400) const;

  // How much synthetic bold thickens a stroke at `weight`, in font units:
  // units per em x kBoldStrengthPerEm x (min(weight, 900) - 400) / 300, and 0 for
  // 400 and below. In pixels that is size x the same factor, so bold keeps its
  // proportions at every size.
  [[nodiscard]] float bold_strength(std::uint16_t weight) const;

 private:
  LoadedFont() = default;
  static std::expected<std::shared_ptr<const LoadedFont>, std::string> finish(
      std::unique_ptr<LoadedFont> font);

  std::vector<unsigned char> owned_;
  std::span<const unsigned char> bytes_;
  FT_LibraryRec_* library_ = nullptr;
  FT_FaceRec_* face_ = nullptr;
  hb_font_t* hb_font_ = nullptr;
  float units_per_em_ = 0, ascender_ = 0, descender_ = 0;
  // FreeType's glyph slot belongs to the face, so loading an outline is serialised.
  mutable std::mutex face_mutex_;
};

using FontRef = std::shared_ptr<const LoadedFont>;

}  // namespace orvane::scene

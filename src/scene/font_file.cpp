#include "scene/font_file.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cmath>

namespace orvane::scene {
namespace {

// The message that stands for every refusal of the parser.
constexpr const char* kInvalidFont = "InvalidFont";

// Emboldening works on outlines in whole FreeType positions; outlines loaded in font
// units are first multiplied by this, so a thickening of a fraction of a font unit
// (weight 401) is not lost to rounding. A power of two: dividing again is exact.
constexpr FT_Pos kBoldPrecision = 64;

struct OutlineSink {
  GlyphOutline* out;
  float unit;  // font units per outline position
  void point(const FT_Vector* v) {
    out->points.push_back(static_cast<float>(v->x) * unit);
    out->points.push_back(static_cast<float>(v->y) * unit);
  }
};

int move_to(const FT_Vector* to, void* user) {
  auto* sink = static_cast<OutlineSink*>(user);
  if (!sink->out->verbs.empty() && sink->out->verbs.back() != GlyphOutline::Verb::Close) {
    sink->out->verbs.push_back(GlyphOutline::Verb::Close);
  }
  sink->out->verbs.push_back(GlyphOutline::Verb::Move);
  sink->point(to);
  return 0;
}
int line_to(const FT_Vector* to, void* user) {
  auto* sink = static_cast<OutlineSink*>(user);
  sink->out->verbs.push_back(GlyphOutline::Verb::Line);
  sink->point(to);
  return 0;
}
int conic_to(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto* sink = static_cast<OutlineSink*>(user);
  sink->out->verbs.push_back(GlyphOutline::Verb::Quad);
  sink->point(control);
  sink->point(to);
  return 0;
}
int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* sink = static_cast<OutlineSink*>(user);
  sink->out->verbs.push_back(GlyphOutline::Verb::Cubic);
  sink->point(c1);
  sink->point(c2);
  sink->point(to);
  return 0;
}

}  // namespace

LoadedFont::~LoadedFont() {
  if (hb_font_ != nullptr) hb_font_destroy(hb_font_);
  if (face_ != nullptr) FT_Done_Face(face_);
  if (library_ != nullptr) FT_Done_FreeType(library_);
}

std::expected<std::shared_ptr<const LoadedFont>, std::string> LoadedFont::parse(
    std::vector<unsigned char> bytes) {
  std::unique_ptr<LoadedFont> font(new LoadedFont());
  font->owned_ = std::move(bytes);
  font->bytes_ = font->owned_;
  return finish(std::move(font));
}

std::expected<std::shared_ptr<const LoadedFont>, std::string> LoadedFont::parse_static(
    std::span<const unsigned char> bytes) {
  std::unique_ptr<LoadedFont> font(new LoadedFont());
  font->bytes_ = bytes;
  return finish(std::move(font));
}

std::expected<std::shared_ptr<const LoadedFont>, std::string> LoadedFont::finish(
    std::unique_ptr<LoadedFont> font) {
  // One FreeType library per font: FreeType allows a library's faces to be created
  // and destroyed from one thread at a time only, and fonts are loaded concurrently.
  if (FT_Init_FreeType(&font->library_) != 0) {
    font->library_ = nullptr;
    return std::unexpected(kInvalidFont);
  }
  if (font->bytes_.empty() ||
      FT_New_Memory_Face(font->library_, font->bytes_.data(), static_cast<FT_Long>(font->bytes_.size()), 0,
                         &font->face_) != 0) {
    font->face_ = nullptr;
    return std::unexpected(kInvalidFont);
  }
  const FT_FaceRec_* face = font->face_;
  font->units_per_em_ = static_cast<float>(face->units_per_EM);
  font->ascender_ = static_cast<float>(face->ascender);
  font->descender_ = static_cast<float>(face->descender);

  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(font->bytes_.data()),
                                   static_cast<unsigned>(font->bytes_.size()), HB_MEMORY_MODE_READONLY,
                                   nullptr, nullptr);
  hb_face_t* hb_face = hb_face_create(blob, 0);
  hb_blob_destroy(blob);
  if (hb_face_get_glyph_count(hb_face) > 0) {
    // hb_font_create scales to one unit per font unit (the face's units per em).
    font->hb_font_ = hb_font_create(hb_face);
    hb_font_make_immutable(font->hb_font_);
  }
  hb_face_destroy(hb_face);
  return std::shared_ptr<const LoadedFont>(std::move(font));
}

std::uint32_t LoadedFont::glyph_for(char32_t c) const {
  if (hb_font_ != nullptr) {
    hb_codepoint_t glyph = 0;
    return hb_font_get_nominal_glyph(hb_font_, static_cast<hb_codepoint_t>(c), &glyph) ? glyph : 0;
  }
  std::lock_guard lock(face_mutex_);
  return FT_Get_Char_Index(face_, static_cast<FT_ULong>(c));
}

float LoadedFont::bold_strength(std::uint16_t weight) const {
  if (weight <= 400) return 0;
  const float steps = static_cast<float>(std::min<std::uint16_t>(weight, 900) - 400) / 300.0f;
  return std::max(units_per_em_, 1.0f) * kBoldStrengthPerEm * steps;
}

std::optional<GlyphOutline> LoadedFont::outline(std::uint16_t glyph_id, std::uint16_t weight) const {
  GlyphOutline out;
  std::lock_guard lock(face_mutex_);
  const FT_Int32 flags = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM;
  if (FT_Load_Glyph(face_, glyph_id, flags) != 0) return std::nullopt;
  FT_GlyphSlot slot = face_->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) return std::nullopt;
  FT_Outline& outline = slot->outline;  // the slot's own copy, reloaded for every call
  float unit = 1.0f;
  if (const float strength = bold_strength(weight); strength > 0) {
    for (FT_Vector& p : std::span(outline.points, static_cast<std::size_t>(outline.n_points))) {
      p.x *= kBoldPrecision;
      p.y *= kBoldPrecision;
    }
    unit = 1.0f / static_cast<float>(kBoldPrecision);
    // FreeType grows each stroke by the strength, keeping the left and bottom
    // edges; the shift left by half makes the strokes grow on both sides alike.
    const auto grow = static_cast<FT_Pos>(std::lround(strength * static_cast<float>(kBoldPrecision)));
    if (FT_Outline_EmboldenXY(&outline, grow, grow) == 0) {
      FT_Outline_Translate(&outline, -grow / 2, 0);
    } else {
      // FreeType refuses outlines whose direction it cannot tell (their signed area
      // is 0, or their box is flat): such a glyph is drawn regular, as it is
      // below weight 401, from the outline loaded again.
      if (FT_Load_Glyph(face_, glyph_id, flags) != 0) return std::nullopt;
      unit = 1.0f;
    }
  }
  FT_Outline_Funcs funcs{};
  funcs.move_to = move_to;
  funcs.line_to = line_to;
  funcs.conic_to = conic_to;
  funcs.cubic_to = cubic_to;
  OutlineSink sink{&out, unit};
  if (FT_Outline_Decompose(&outline, &funcs, &sink) != 0) return std::nullopt;
  if (!out.verbs.empty()) out.verbs.push_back(GlyphOutline::Verb::Close);
  FT_BBox box;
  FT_Outline_Get_CBox(&outline, &box);
  out.x_min = static_cast<float>(box.xMin) * unit;
  out.y_min = static_cast<float>(box.yMin) * unit;
  out.x_max = static_cast<float>(box.xMax) * unit;
  out.y_max = static_cast<float>(box.yMax) * unit;
  return out;
}

}  // namespace orvane::scene

/*
 * Copies two font files into the library's read-only data at assembly time and hands each out as a
 * span between two labels, so nothing is opened, allocated or freed at run time.
 */
#include "scene/font_embedded.h"

#ifndef ORVANE_DEFAULT_FONT_FILE
#error "ORVANE_DEFAULT_FONT_FILE must name the default font file (set by src/scene/CMakeLists.txt)"
#endif
#ifndef ORVANE_FALLBACK_FONT_FILE
#error "ORVANE_FALLBACK_FONT_FILE must name the fallback font file (set by src/scene/CMakeLists.txt)"
#endif

// The assembler copies the font files into read-only data (.incbin), so the build
// needs no generated source and no hex dump of half a megabyte.
#define ORVANE_EMBED_FILE(name, file)       \
  ".pushsection .rodata." #name ",\"a\",@progbits\n" \
  ".balign 16\n"                            \
  ".globl " #name "_begin\n"                \
  ".hidden " #name "_begin\n"               \
  #name "_begin:\n"                         \
  ".incbin \"" file "\"\n"                  \
  ".globl " #name "_end\n"                  \
  ".hidden " #name "_end\n"                 \
  #name "_end:\n"                           \
  ".popsection\n"

// Both file macros must expand to string literals, since they are joined with the literals around
// them into one string.
__asm__(ORVANE_EMBED_FILE(orvane_default_font, ORVANE_DEFAULT_FONT_FILE)
            ORVANE_EMBED_FILE(orvane_fallback_font, ORVANE_FALLBACK_FONT_FILE));

#undef ORVANE_EMBED_FILE

// Declared as arrays because the label is itself the address of the first byte; a pointer
// declaration would read font bytes as an address.
extern "C" const unsigned char orvane_default_font_begin[];
extern "C" const unsigned char orvane_default_font_end[];
extern "C" const unsigned char orvane_fallback_font_begin[];
extern "C" const unsigned char orvane_fallback_font_end[];

namespace orvane::scene {

std::span<const unsigned char> embedded_default_font() {
  return {orvane_default_font_begin, orvane_default_font_end};
}

std::span<const unsigned char> embedded_fallback_font() {
  // Padding from .balign comes before the begin label, so it never counts in the span.
  return {orvane_fallback_font_begin, orvane_fallback_font_end};
}

}  // namespace orvane::scene

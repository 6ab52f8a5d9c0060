#include "scene/font_embedded.h"

#ifndef ORVANE_DEFAULT_FONT_FILE
#error "ORVANE_DEFAULT_FONT_FILE must name the default font file (set by src/scene/CMakeLists.txt)"
#endif

// The assembler copies the font file into read-only data (.incbin), so the build
// needs no generated source and no hex dump of half a megabyte.
__asm__(
    ".pushsection .rodata.orvane_default_font,\"a\",@progbits\n"
    ".balign 16\n"
    ".globl orvane_default_font_begin\n"
    ".hidden orvane_default_font_begin\n"
    "orvane_default_font_begin:\n"
    ".incbin \"" ORVANE_DEFAULT_FONT_FILE "\"\n"
    ".globl orvane_default_font_end\n"
    ".hidden orvane_default_font_end\n"
    "orvane_default_font_end:\n"
    ".popsection\n");

extern "C" const unsigned char orvane_default_font_begin[];
extern "C" const unsigned char orvane_default_font_end[];

namespace orvane::scene {

std::span<const unsigned char> embedded_default_font() {
  return {orvane_default_font_begin, orvane_default_font_end};
}

}  // namespace orvane::scene

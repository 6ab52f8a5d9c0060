#include "charts/js_chart_bridge.h"

#if !defined(ORVANE_CHART_DOM_SHIM_FILE) || !defined(ORVANE_CHART_LIBRARY_FILE)
#error "the chart JavaScript files must be named by src/charts/CMakeLists.txt"
#endif

// The assembler copies the two JavaScript files into read-only data (.incbin),
// as it does for the default font.
__asm__(
    ".pushsection .rodata.orvane_chart_js,\"a\",@progbits\n"
    ".globl orvane_chart_dom_shim_begin\n"
    ".hidden orvane_chart_dom_shim_begin\n"
    "orvane_chart_dom_shim_begin:\n"
    ".incbin \"" ORVANE_CHART_DOM_SHIM_FILE "\"\n"
    ".globl orvane_chart_dom_shim_end\n"
    ".hidden orvane_chart_dom_shim_end\n"
    "orvane_chart_dom_shim_end:\n"
    ".globl orvane_chart_library_begin\n"
    ".hidden orvane_chart_library_begin\n"
    "orvane_chart_library_begin:\n"
    ".incbin \"" ORVANE_CHART_LIBRARY_FILE "\"\n"
    ".globl orvane_chart_library_end\n"
    ".hidden orvane_chart_library_end\n"
    "orvane_chart_library_end:\n"
    ".popsection\n");

extern "C" const char orvane_chart_dom_shim_begin[];
extern "C" const char orvane_chart_dom_shim_end[];
extern "C" const char orvane_chart_library_begin[];
extern "C" const char orvane_chart_library_end[];

namespace orvane::charts {

std::string_view chart_dom_shim_js() {
  return {orvane_chart_dom_shim_begin, orvane_chart_dom_shim_end};
}

std::string_view chart_library_js() {
  return {orvane_chart_library_begin, orvane_chart_library_end};
}

}  // namespace orvane::charts

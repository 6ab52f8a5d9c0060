// The test programs run the SVG renderer of their own build: they name it in
// ORVANE_SVG_RENDERER (read once, at the first SVG rendering), as nothing is
// beside them. A value set by whoever runs the tests is kept.
#include <cstdlib>

namespace {

const bool kRendererNamed = (setenv("ORVANE_SVG_RENDERER", ORVANE_TEST_SVG_RENDERER, 0), true);

}  // namespace

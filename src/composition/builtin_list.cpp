#include "composition/builtin_list.h"

#include "composition/builtin.h"
#include "composition/builtin_designs.h"

namespace orvane::composition {

std::vector<std::unique_ptr<Composition>> make_builtin_compositions() {
  std::vector<std::unique_ptr<Composition>> list;
  // Registration order: HelloWorld, NamedTimeEventsDemo, SpringRects,
  // ShapesAndFilters, CyberpunkGrid, ComplexGradients, PodcastWaveform,
  // KaraokeCaptions, BarChartRace, CodeTerminal. Each design is added here as
  // it lands.
  for (const BuiltinDesign* design : {&kHelloWorld, &kNamedTimeEventsDemo, &kSpringRects,
                                       &kShapesAndFilters, &kCyberpunkGrid, &kComplexGradients}) {
    list.push_back(std::make_unique<BuiltinComposition>(*design));
  }
  return list;
}

}  // namespace orvane::composition

#include "composition/builtin_list.h"

namespace orvane::composition {

std::vector<std::unique_ptr<Composition>> make_builtin_compositions() {
  std::vector<std::unique_ptr<Composition>> list;
  // Registration order: HelloWorld, NamedTimeEventsDemo, SpringRects,
  // ShapesAndFilters, CyberpunkGrid, ComplexGradients, PodcastWaveform,
  // KaraokeCaptions, BarChartRace, CodeTerminal. Each design is added here as
  // it lands.
  return list;
}

}  // namespace orvane::composition

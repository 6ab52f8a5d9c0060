#include "composition/builtin_list.h"

#include "composition/builtin.h"
#include "composition/builtin_designs.h"

namespace orvane::composition {

std::vector<std::unique_ptr<Composition>> make_builtin_compositions() {
  std::vector<std::unique_ptr<Composition>> list;
  // In registration order. The registry orders its map by ID, so this order
  // shows only if two designs ever claimed the same ID.
  for (const BuiltinDesign* design :
       {&kHelloWorld, &kNamedTimeEventsDemo, &kSpringRects, &kShapesAndFilters, &kCyberpunkGrid,
        &kComplexGradients, &kPodcastWaveform, &kKaraokeCaptions, &kBarChartRace, &kCodeTerminal}) {
    list.push_back(std::make_unique<BuiltinComposition>(*design));
  }
  return list;
}

}  // namespace orvane::composition

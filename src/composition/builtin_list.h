// The built-in compositions, in the order in which builtin_compositions()
// registers them. Each design adds itself to the list in builtin_list.cpp.
#pragma once

#include <memory>
#include <vector>

#include "composition/composition.h"

namespace orvane::composition {

[[nodiscard]] std::vector<std::unique_ptr<Composition>> make_builtin_compositions();

}  // namespace orvane::composition

#include "composition/registry.h"

#include <stdexcept>
#include <utility>

#include "composition/builtin_list.h"
#include "base/debug_text.h"

namespace orvane::composition {

std::string message(const RegistryError& error) {
  switch (error.kind) {
    case RegistryError::Kind::Unknown:
      return "Unknown composition '" + error.requested +
             "'. Available compositions: " + error.available;
    case RegistryError::Kind::Duplicate:
      return "Composition '" + error.requested + "' is already registered";
  }
  std::unreachable();
}

std::string debug_form(const RegistryError& error) {
  switch (error.kind) {
    case RegistryError::Kind::Unknown:
      return "Unknown { requested: " + base::debug_quoted(error.requested) +
             ", available: " + base::debug_quoted(error.available) + " }";
    case RegistryError::Kind::Duplicate:
      return "Duplicate(" + base::debug_quoted(error.requested) + ")";
  }
  std::unreachable();
}

std::expected<void, RegistryError> CompositionRegistry::register_composition(
    std::unique_ptr<Composition> composition) {
  std::string id(composition->id());
  if (compositions_.contains(id)) {
    return std::unexpected(RegistryError{RegistryError::Kind::Duplicate, std::move(id), {}});
  }
  compositions_.emplace(std::move(id), std::move(composition));
  return {};
}

std::expected<const Composition*, RegistryError> CompositionRegistry::get_composition(
    std::string_view id) const {
  if (const auto it = compositions_.find(id); it != compositions_.end()) return it->second.get();
  std::string available;
  for (const std::string_view known : composition_ids()) {
    if (!available.empty()) available += ", ";
    available += known;
  }
  return std::unexpected(
      RegistryError{RegistryError::Kind::Unknown, std::string(id), std::move(available)});
}

std::vector<std::string_view> CompositionRegistry::composition_ids() const {
  std::vector<std::string_view> ids;
  ids.reserve(compositions_.size());
  for (const auto& [id, composition] : compositions_) ids.push_back(id);
  return ids;
}

CompositionRegistry builtin_compositions() {
  CompositionRegistry registry;
  for (std::unique_ptr<Composition>& composition : make_builtin_compositions()) {
    if (auto added = registry.register_composition(std::move(composition)); !added) {
      // The built-in IDs are fixed and distinct, so a clash is a programming
      // error: an internal fault that the module boundary reports.
      throw std::logic_error("built-in composition IDs must be unique: " +
                             debug_form(added.error()));
    }
  }
  return registry;
}

}  // namespace orvane::composition

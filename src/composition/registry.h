// The map from composition ID to composition. builtin_compositions() fills a
// new registry with the built-in designs; the render step builds one per
// render and the render driver looks the requested ID up. A built registry is
// read-only and may be read from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "composition/composition.h"

namespace orvane::composition {

struct RegistryError {
  enum class Kind : std::uint8_t {
    Unknown,    // "Unknown composition '{requested}'. Available compositions: {available}"
    Duplicate,  // "Composition '{requested}' is already registered"
  };

  Kind kind = Kind::Unknown;
  std::string requested{};  // Unknown: the ID asked for. Duplicate: the ID registered twice.
  std::string available{};  // Unknown: every registered ID in map order, joined with ", "

  friend bool operator==(const RegistryError&, const RegistryError&) = default;
};

[[nodiscard]] std::string message(const RegistryError& error);
// Unknown { requested: "...", available: "..." } or Duplicate("...").
[[nodiscard]] std::string debug_form(const RegistryError& error);

class CompositionRegistry {
 public:
  CompositionRegistry() = default;

  // Keys the composition by its id(). When that ID is taken the registry is
  // left unchanged, the offered composition is dropped and Duplicate returned.
  [[nodiscard]] std::expected<void, RegistryError> register_composition(
      std::unique_ptr<Composition> composition);

  // Exact, case-sensitive, bytewise match; Unknown on a miss.
  [[nodiscard]] std::expected<const Composition*, RegistryError> get_composition(
      std::string_view id) const;

  // Every registered ID in bytewise order (never registration order); the
  // views live as long as the registry.
  [[nodiscard]] std::vector<std::string_view> composition_ids() const;

 private:
  // std::less<std::string> compares through char_traits<char>, which orders
  // like memcmp: by unsigned bytes, a proper prefix first.
  std::map<std::string, std::unique_ptr<Composition>, std::less<>> compositions_;
};

// A new registry holding every built-in composition.
[[nodiscard]] CompositionRegistry builtin_compositions();

}  // namespace orvane::composition

/*
 * Checks how compositions are registered, listed and looked up by id, and how the resulting errors
 * read. The first tests fill a registry with stub compositions, so they depend on ids and not on
 * rendering. The last test takes the real built-in registry and also builds each entry. Error
 * texts are compared in full, including the sorted list of available ids, so a change of wording
 * or order shows up here.
 */
#include "composition/registry.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::composition {
namespace {

// A composition that only has a name and remembers which instance it is.
class NamedComposition final : public Composition {
 public:
  // The instance number tells apart two compositions that share an id, which the id alone could
  // not do in the duplicate test.
  NamedComposition(std::string id, int instance) : id_(std::move(id)), instance_(instance) {}
  std::string_view id() const override { return id_; }
  std::expected<std::unique_ptr<FrameRenderer>, CompositionError> build_with_events(
      const nlohmann::json&, const model::VideoConfig&, model::TimeEventSchedule) const override {
    // Building fails with an error because the registry tests need no renderer from this stub.
    return std::unexpected(CompositionError::prepare("not buildable"));
  }
  int instance() const { return instance_; }

 private:
  std::string id_;
  int instance_;
};

CompositionRegistry registry_of(std::initializer_list<const char*> ids) {
  CompositionRegistry registry;
  for (const char* id : ids) {
    // The registry takes ownership of the stub; a refused id fails the calling test here, before
    // any lookup.
    EXPECT_TRUE(registry.register_composition(std::make_unique<NamedComposition>(id, 1)));
  }
  return registry;
}

TEST(CompositionRegistry, ListsIdsInBytewiseOrder) {
  // Ids are added out of order. Bytes decide the result: 'B' (0x42) sorts before 'a' (0x61), a
  // prefix before the longer id, and 0xC3 after 'z' (0x7A), which holds only if bytes compare as
  // unsigned.
  const CompositionRegistry registry = registry_of({"b", "B", "ab", "a", "\xC3\xA9", "z"});
  const std::vector<std::string_view> expected = {"B", "a", "ab", "b", "z", "\xC3\xA9"};
  EXPECT_EQ(registry.composition_ids(), expected);
}

TEST(CompositionRegistry, LookupIsExact) {
  const CompositionRegistry registry = registry_of({"SpringRects", "HelloWorld"});
  struct Case {
    const char* requested;
    const char* message;  // nullptr: found
  };
  // Neither case nor a trailing space is forgiven. SpringRects is registered first yet listed
  // second, so the message uses the sorted ids and not the order of registration.
  const Case kCases[] = {
      {"HelloWorld", nullptr},
      {"helloworld",
       "Unknown composition 'helloworld'. Available compositions: HelloWorld, SpringRects"},
      {"", "Unknown composition ''. Available compositions: HelloWorld, SpringRects"},
      {"HelloWorld ",
       "Unknown composition 'HelloWorld '. Available compositions: HelloWorld, SpringRects"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.requested);
    const auto found = registry.get_composition(c.requested);
    if (c.message == nullptr) {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ((*found)->id(), c.requested);
      continue;
    }
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(message(found.error()), c.message);
    EXPECT_EQ(found.error().requested, c.requested);
  }
}

TEST(CompositionRegistry, EmptyRegistryListsNothing) {
  const CompositionRegistry registry;
  EXPECT_TRUE(registry.composition_ids().empty());
  const auto found = registry.get_composition("HelloWorld");
  ASSERT_FALSE(found.has_value());
  // Joining no ids leaves nothing after the colon, so the message ends in a space.
  EXPECT_EQ(message(found.error()), "Unknown composition 'HelloWorld'. Available compositions: ");
  EXPECT_EQ(debug_form(found.error()), R"(Unknown { requested: "HelloWorld", available: "" })");
}

TEST(CompositionRegistry, DuplicateKeepsTheFirst) {
  CompositionRegistry registry;
  ASSERT_TRUE(registry.register_composition(std::make_unique<NamedComposition>("HelloWorld", 1)));
  const auto again =
      registry.register_composition(std::make_unique<NamedComposition>("HelloWorld", 2));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(message(again.error()), "Composition 'HelloWorld' is already registered");
  EXPECT_EQ(debug_form(again.error()), R"(Duplicate("HelloWorld"))");

  const auto found = registry.get_composition("HelloWorld");
  ASSERT_TRUE(found.has_value());
  // The cast is valid because this test registers nothing but NamedComposition. Instance 1 shows
  // that the refused second registration did not replace the first.
  EXPECT_EQ(static_cast<const NamedComposition*>(*found)->instance(), 1);
  EXPECT_EQ(registry.composition_ids().size(), 1u);
}

TEST(CompositionError, MessagesAndDebugForms) {
  EXPECT_EQ(message(CompositionError::render(7, "boom")), "Failed to render frame 7: boom");
  // The debug form puts strings in quotes, which is why the expected values are raw literals; the
  // message form prints the same reason without quotes.
  EXPECT_EQ(debug_form(CompositionError::render(7, "boom")),
            R"(Render { frame: 7, reason: "boom" })");
  EXPECT_EQ(message(CompositionError::prepare("no script")),
            "Failed to prepare composition: no script");
  EXPECT_EQ(debug_form(CompositionError::prepare("no script")), R"(Prepare("no script"))");
}

}  // namespace
}  // namespace orvane::composition

namespace orvane::composition {
namespace {

TEST(BuiltinCompositions, ListsTheTenBuiltInsInMapOrder) {
  const CompositionRegistry registry = builtin_compositions();
  // A new built-in design has to be added both here and in kAvailable below, at its sorted place
  // in each.
  const std::vector<std::string_view> expected = {
      "BarChartRace",     "CodeTerminal",    "ComplexGradients",    "CyberpunkGrid",
      "HelloWorld",       "KaraokeCaptions", "NamedTimeEventsDemo", "PodcastWaveform",
      "ShapesAndFilters", "SpringRects"};
  EXPECT_EQ(registry.composition_ids(), expected);
  const model::VideoConfig config{30.0, 320, 180, 10};
  for (const std::string_view id : expected) {
    SCOPED_TRACE(id);
    const auto found = registry.get_composition(id);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ((*found)->id(), id);
    // Empty props must be enough to build each design. NamedTimeEventsDemo builds here without
    // events too, since it reports missing ones when a frame is rendered.
    const auto renderer = (*found)->build(nlohmann::json::object(), config);
    ASSERT_TRUE(renderer.has_value());
    // The expected value is nullopt, which is distinct from a present but empty list of tracks.
    EXPECT_EQ((*renderer)->audio_tracks(), std::nullopt);
  }
  const char* const kAvailable =
      "BarChartRace, CodeTerminal, ComplexGradients, CyberpunkGrid, HelloWorld, "
      "KaraokeCaptions, NamedTimeEventsDemo, PodcastWaveform, ShapesAndFilters, SpringRects";
  for (const char* requested : {"helloworld", ""}) {
    SCOPED_TRACE(requested);
    const auto missing = registry.get_composition(requested);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(message(missing.error()), std::string("Unknown composition '") + requested +
                                            "'. Available compositions: " + kAvailable);
  }
}

}  // namespace
}  // namespace orvane::composition

#include "base/json_record.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvane::base {
namespace {

struct Point {
  std::uint32_t x = 0;
  std::optional<std::string> label;
  std::optional<std::uint64_t> extra;  // object form only; absent or a number, never null
};

struct Marker {
  std::optional<std::string> name;
};

struct Readers : JsonReaders<Readers> {
  using JsonReaders::read;
  static constexpr bool kPositional = true;
};

struct ObjectReaders : JsonReaders<ObjectReaders> {
  using JsonReaders::read;
  static constexpr bool kPositional = false;
};

constexpr auto kPoint = record_shape<Point>(
    "Point", record_field<Readers, &Point::x>("x", FieldNeed::Required),
    record_field<Readers, &Point::label>("label"),
    non_null_field<Readers, &Point::extra>("extra", FieldForm::ObjectOnly));
constexpr const auto& shape_of(const Point&) { return kPoint; }

constexpr auto kMarker = record_shape<Marker>("Marker", record_field<Readers, &Marker::name>("name"));

template <class Family, class Record>
std::string read_text(const std::string& text, Record& out) {
  auto value = read_json(text);
  if (!value) return message(value.error());
  auto ok = Family::read(*value, out);
  return ok ? "ok" : with_position(ok.error());
}

TEST(JsonRecord, ObjectsAndPositionalFormsByTheRules) {
  struct Case {
    const char* text;
    const char* result;
  };
  const Case kCases[] = {
      {R"({"x":1,"other":[1,{}],"label":"a"})", "ok"},
      {R"({"label":null,"x":1,"extra":4})", "ok"},
      {R"({"x":1,"x":1})", "duplicate field `x` at line 1 column 8"},
      {R"({"label":"a"})", "missing field `x` at line 1 column 1"},
      {R"({"x":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 6"},
      {R"({"x":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 6"},
      {R"({"x":1,"extra":null})", "invalid type: null, expected u64 at line 1 column 16"},
      {R"([7,"a"])", "ok"},
      {R"([7])", "ok"},
      // The count is that of the positional fields: `extra` is read from objects only.
      {R"([])", "invalid length 0, expected struct Point with 2 elements at line 1 column 1"},
      {R"([7,"a",3])", "trailing characters at line 1 column 8"},
      {R"("p")", "invalid type: string \"p\", expected struct Point at line 1 column 1"},
  };
  for (const Case& c : kCases) {
    Point point;
    EXPECT_EQ(read_text<Readers>(c.text, point), c.result) << c.text;
  }
  Point point;
  ASSERT_EQ(read_text<Readers>(R"({"extra":4,"x":9,"label":"a"})", point), "ok");
  EXPECT_EQ(point.x, 9u);
  EXPECT_EQ(point.label, "a");
  EXPECT_EQ(point.extra, 4u);
  // A record read again starts from its defaults.
  ASSERT_EQ(read_text<Readers>("[3]", point), "ok");
  EXPECT_EQ(point.x, 3u);
  EXPECT_FALSE(point.label.has_value());
  EXPECT_FALSE(point.extra.has_value());
}

TEST(JsonRecord, FamiliesWithoutPositionalFormsRefuseArrays) {
  Point point;
  EXPECT_EQ(read_text<ObjectReaders>("[7]", point),
            "invalid type: sequence, expected struct Point at line 1 column 1");
  std::vector<Point> points;
  EXPECT_EQ(read_text<ObjectReaders>(R"([{"x":1},{"x":2}])", points), "ok");
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1].x, 2u);
}

TEST(JsonRecord, ExpectingTextsAreDerivedFromTheFields) {
  EXPECT_EQ(kPoint.positional_count(), 2u);
  EXPECT_EQ(kMarker.positional_count(), 1u);
  EXPECT_EQ(struct_expecting("Marker"), "struct Marker");
  EXPECT_EQ(struct_expecting("Marker", kMarker.positional_count()), "struct Marker with 1 element");
  EXPECT_EQ(struct_expecting("Point", kPoint.positional_count()), "struct Point with 2 elements");
}

}  // namespace
}  // namespace orvane::base

// A pull reader for the subset of XML that SVG markup from scripts and chart
// code uses. It reads the text once, front to back, and hands out one event at
// a time; it builds no document tree.
//
// Events:
// - StartTag / EmptyTag: an element's name exactly as written and its
//   attributes (first occurrence of a name wins; an attribute without "=" or
//   without a quoted value is skipped);
// - EndTag: the name, which must repeat the open element's name exactly;
// - Text: the character data between two pieces of markup, with XML white
//   space (space, tab, CR, LF) trimmed from both ends of the raw text and then
//   the five predefined entities and numeric character references decoded; a
//   run that is empty after trimming gives no event;
// - End: the end of the input. Elements still open then are not an error.
// Comments, CDATA sections, the XML declaration, processing instructions and
// document-type declarations give no event. A UTF-8 byte-order mark at the
// very start is skipped.
//
// Attribute values have their references decoded too; there an ampersand that
// does not start a well-formed reference, or an unknown entity name, is kept
// as written. In character data an unknown entity name is kept as written,
// while an ampersand that starts no reference closed by ";" is an error.
//
// Faults (a value, never an exception): a mismatched or unexpected end tag, a
// construct left unclosed at the end of the input, a bad reference in character
// data, an empty tag name, input longer than kMaxInputBytes and elements nested
// deeper than kMaxDepth. The message names the fault and its byte offset.
// After a fault the reader keeps returning that fault.
//
// One reader serves one text on one thread; the text must outlive the reader.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::charts {

struct XmlAttribute {
  std::string_view name;  // as written, prefix included
  std::string value;      // references decoded, not trimmed
};

enum class XmlEventKind { StartTag, EmptyTag, EndTag, Text, End };

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::End;
  std::string_view name;                  // tags: the element name as written
  std::vector<XmlAttribute> attributes;   // StartTag and EmptyTag
  std::string text;                       // Text: the decoded run

  // The value of the attribute `name` (compared exactly), or nullptr.
  [[nodiscard]] const std::string* attribute(std::string_view name) const;
};

class XmlReader {
 public:
  static constexpr std::size_t kMaxInputBytes = 32u << 20;
  static constexpr std::size_t kMaxDepth = 1024;

  // `input` must outlive the reader.
  explicit XmlReader(std::string_view input);

  // The fault of markup of `bytes` bytes, more than kMaxInputBytes, for
  // callers that refuse such markup before they make it.
  [[nodiscard]] static std::string too_long(std::size_t bytes);

  [[nodiscard]] std::expected<XmlEvent, std::string> next();

  // Elements seen so far (start and empty-element tags).
  [[nodiscard]] std::size_t element_count() const { return element_count_; }

 private:
  std::expected<XmlEvent, std::string> fail(std::string message);
  std::expected<XmlEvent, std::string> read_markup();
  std::expected<XmlEvent, std::string> read_end_tag();
  std::expected<XmlEvent, std::string> read_start_tag();
  std::expected<bool, std::string> skip_to(std::string_view terminator, std::string_view what);

  std::string_view input_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> open_;  // names of the open elements, innermost last
  std::size_t element_count_ = 0;
  std::string fault_;
};

}  // namespace orvane::charts

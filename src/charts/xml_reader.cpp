#include "charts/xml_reader.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "base/utf8.h"

namespace orvane::charts {
namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim_xml_space(std::string_view text) {
  while (!text.empty() && is_xml_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_xml_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string at(std::size_t offset) { return " at byte " + std::to_string(offset); }


// A reference starting at text[0] == '&'.
struct Reference {
  enum class Kind { NotAReference, Unknown, Invalid, Decoded };
  Kind kind = Kind::NotAReference;
  std::size_t length = 0;  // bytes from '&' to ';' inclusive (Unknown, Invalid, Decoded)
  char32_t code = 0;       // Decoded
};

// Longer references are not looked for, so a stray ampersand costs a bounded scan.
constexpr std::size_t kMaxReferenceLength = 40;

bool is_name_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ':' || c == '.' || c == '-' || u >= 0x80;
}

std::optional<char32_t> numeric_value(std::string_view body) {
  // body is what lies between "&#" and ";".
  int base = 10;
  if (!body.empty() && body.front() == 'x') {
    base = 16;
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : body) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
    if (value > 0x10FFFF) return std::nullopt;
  }
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

Reference read_reference(std::string_view text) {
  Reference ref;
  const std::size_t limit = std::min(text.size(), kMaxReferenceLength);
  std::size_t end = 1;
  const bool numeric = end < limit && text[end] == '#';
  if (numeric) ++end;
  while (end < limit && text[end] != ';' && is_name_byte(text[end])) ++end;
  if (end >= limit || text[end] != ';' || end == 1 || (numeric && end == 2)) return ref;
  ref.length = end + 1;
  if (numeric) {
    const auto value = numeric_value(text.substr(2, end - 2));
    ref.kind = value ? Reference::Kind::Decoded : Reference::Kind::Invalid;
    ref.code = value.value_or(0);
    return ref;
  }
  const std::string_view name = text.substr(1, end - 1);
  struct Entity {
    std::string_view name;
    char32_t code;
  };
  constexpr Entity kEntities[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''},
                                  {"quot", '"'}};
  for (const Entity& e : kEntities) {
    if (name == e.name) {
      ref.kind = Reference::Kind::Decoded;
      ref.code = e.code;
      return ref;
    }
  }
  ref.kind = Reference::Kind::Unknown;
  return ref;
}

// Decodes references in an attribute value; anything that is not a
// well-formed, known reference stays as written.
std::string decode_attribute(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] == '&') {
      const Reference ref = read_reference(raw.substr(i));
      if (ref.kind == Reference::Kind::Decoded) {
        base::append_utf8(out, ref.code);
        i += ref.length;
        continue;
      }
    }
    out.push_back(raw[i]);
    ++i;
  }
  return out;
}

// A tag with this many attributes looks repeated names up in a hash set; below
// it, comparing with each earlier name is cheaper than building the set.
constexpr std::size_t kHashedNamesFrom = 16;

// The attributes of a tag, from the text after its name. Repeated names are
// found in time linear in the number of attributes (chart code can write a
// tag with a million of them).
std::vector<XmlAttribute> read_attributes(std::string_view text) {
  std::vector<XmlAttribute> attributes;
  std::unordered_set<std::string_view> names;  // filled once the tag has kHashedNamesFrom
  const auto seen = [&](std::string_view name) {
    if (attributes.size() < kHashedNamesFrom) {
      return std::ranges::any_of(attributes, [&](const XmlAttribute& a) { return a.name == name; });
    }
    if (names.empty()) {
      for (const XmlAttribute& a : attributes) names.insert(a.name);
    }
    return names.contains(name);
  };
  std::size_t i = 0;
  const auto skip_space = [&] {
    while (i < text.size() && is_xml_space(text[i])) ++i;
  };
  while (true) {
    skip_space();
    if (i >= text.size()) break;
    const std::size_t name_begin = i;
    while (i < text.size() && !is_xml_space(text[i]) && text[i] != '=') ++i;
    const std::string_view name = text.substr(name_begin, i - name_begin);
    skip_space();
    if (i >= text.size() || text[i] != '=') continue;  // no "=": skipped
    ++i;
    skip_space();
    if (i >= text.size()) break;
    const char quote = text[i];
    if (quote != '"' && quote != '\'') {
      while (i < text.size() && !is_xml_space(text[i])) ++i;  // unquoted value: skipped
      continue;
    }
    const std::size_t close = text.find(quote, i + 1);
    if (close == std::string_view::npos) break;  // the tag scan keeps quotes balanced
    const std::string_view raw = text.substr(i + 1, close - i - 1);
    i = close + 1;
    if (name.empty()) continue;
    if (seen(name)) continue;
    attributes.push_back(XmlAttribute{name, decode_attribute(raw)});
    if (!names.empty()) names.insert(name);
  }
  return attributes;
}

}  // namespace

const std::string* XmlEvent::attribute(std::string_view wanted) const {
  for (const XmlAttribute& a : attributes) {
    if (a.name == wanted) return &a.value;
  }
  return nullptr;
}

XmlReader::XmlReader(std::string_view input) : input_(input) {
  if (input_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
  if (input_.size() > kMaxInputBytes) fault_ = too_long(input_.size());
}

std::string XmlReader::too_long(std::size_t bytes) {
  return "markup of " + std::to_string(bytes) + " bytes is longer than the limit of " +
         std::to_string(kMaxInputBytes) + " bytes";
}

std::expected<XmlEvent, std::string> XmlReader::fail(std::string message) {
  fault_ = std::move(message);
  return std::unexpected(fault_);
}

std::expected<XmlEvent, std::string> XmlReader::next() {
  if (!fault_.empty()) return std::unexpected(fault_);
  while (pos_ < input_.size()) {
    if (input_[pos_] == '<') {
      auto event = read_markup();
      if (!event || event->kind != XmlEventKind::End) return event;
      continue;  // a comment, declaration or instruction: nothing to report
    }
    const std::size_t begin = pos_;
    const std::size_t end = std::min(input_.find('<', pos_), input_.size());
    pos_ = end;
    const std::string_view raw = trim_xml_space(input_.substr(begin, end - begin));
    if (raw.empty()) continue;
    XmlEvent event;
    event.kind = XmlEventKind::Text;
    event.text.reserve(raw.size());
    const std::size_t raw_offset = static_cast<std::size_t>(raw.data() - input_.data());
    for (std::size_t i = 0; i < raw.size();) {
      if (raw[i] != '&') {
        event.text.push_back(raw[i]);
        ++i;
        continue;
      }
      const Reference ref = read_reference(raw.substr(i));
      switch (ref.kind) {
        case Reference::Kind::NotAReference:
          return fail("'&' does not start a reference closed by ';'" + at(raw_offset + i));
        case Reference::Kind::Invalid:
          return fail("invalid character reference '" + std::string(raw.substr(i, ref.length)) +
                      "'" + at(raw_offset + i));
        case Reference::Kind::Unknown:
          event.text.append(raw.substr(i, ref.length));
          break;
        case Reference::Kind::Decoded:
          base::append_utf8(event.text, ref.code);
          break;
      }
      i += ref.length;
    }
    return event;
  }
  return XmlEvent{};
}

// Moves past the next `terminator`; false (after recording the fault) when the
// input ends first.
std::expected<bool, std::string> XmlReader::skip_to(std::string_view terminator,
                                                    std::string_view what) {
  const std::size_t start = pos_;
  const std::size_t found = input_.find(terminator, pos_);
  if (found == std::string_view::npos) {
    fail("unclosed " + std::string(what) + at(start));
    return std::unexpected(fault_);
  }
  pos_ = found + terminator.size();
  return true;
}

// At '<'. Returns an End event for markup that reports nothing.
std::expected<XmlEvent, std::string> XmlReader::read_markup() {
  const std::string_view rest = input_.substr(pos_);
  if (rest.starts_with("<!--")) {
    if (auto ok = skip_to("-->", "comment"); !ok) return std::unexpected(ok.error());
    return XmlEvent{};
  }
  if (rest.starts_with("<![CDATA[")) {
    if (auto ok = skip_to("]]>", "CDATA section"); !ok) return std::unexpected(ok.error());
    return XmlEvent{};
  }
  if (rest.starts_with("<?")) {
    if (auto ok = skip_to("?>", "processing instruction"); !ok) return std::unexpected(ok.error());
    return XmlEvent{};
  }
  if (rest.starts_with("<!")) {
    // A declaration: ends at the first '>' outside quotes and outside an
    // internal subset in brackets.
    const std::size_t start = pos_;
    char quote = 0;
    int brackets = 0;
    for (std::size_t i = pos_ + 2; i < input_.size(); ++i) {
      const char c = input_[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        if (brackets > 0) --brackets;
      } else if (c == '>' && brackets == 0) {
        pos_ = i + 1;
        return XmlEvent{};
      }
    }
    return fail("unclosed declaration" + at(start));
  }
  if (rest.starts_with("</")) return read_end_tag();
  return read_start_tag();
}

std::expected<XmlEvent, std::string> XmlReader::read_end_tag() {
  const std::size_t start = pos_;
  const std::size_t close = input_.find('>', pos_);
  if (close == std::string_view::npos) return fail("unclosed end tag" + at(start));
  pos_ = close + 1;
  std::string_view inner = input_.substr(start + 2, close - start - 2);
  while (!inner.empty() && is_xml_space(inner.back())) inner.remove_suffix(1);
  const std::string_view name = inner;
  if (name.empty() || std::ranges::any_of(name, is_xml_space)) {
    return fail("malformed end tag '</" + std::string(inner) + ">'" + at(start));
  }
  if (open_.empty()) {
    return fail("end tag '</" + std::string(name) + ">' with no open element" + at(start));
  }
  if (open_.back() != name) {
    return fail("end tag '</" + std::string(name) + ">' does not close the open element '" +
                std::string(open_.back()) + "'" + at(start));
  }
  open_.pop_back();
  XmlEvent event;
  event.kind = XmlEventKind::EndTag;
  event.name = name;
  return event;
}

std::expected<XmlEvent, std::string> XmlReader::read_start_tag() {
  const std::size_t start = pos_;
  // The tag ends at the first '>' outside a quoted attribute value.
  char quote = 0;
  std::size_t close = std::string_view::npos;
  for (std::size_t i = pos_ + 1; i < input_.size(); ++i) {
    const char c = input_[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      close = i;
      break;
    }
  }
  if (close == std::string_view::npos) return fail("unclosed tag" + at(start));
  pos_ = close + 1;
  std::string_view inner = input_.substr(start + 1, close - start - 1);
  const bool empty_element = !inner.empty() && inner.back() == '/';
  if (empty_element) inner.remove_suffix(1);
  std::size_t name_end = 0;
  while (name_end < inner.size() && !is_xml_space(inner[name_end])) ++name_end;
  XmlEvent event;
  event.kind = empty_element ? XmlEventKind::EmptyTag : XmlEventKind::StartTag;
  event.name = inner.substr(0, name_end);
  if (event.name.empty()) return fail("tag without a name" + at(start));
  event.attributes = read_attributes(inner.substr(name_end));
  ++element_count_;
  if (!empty_element) {
    if (open_.size() >= kMaxDepth) {
      return fail("elements nested deeper than " + std::to_string(kMaxDepth) + " levels" +
                  at(start));
    }
    open_.push_back(event.name);
  }
  return event;
}

}  // namespace orvane::charts

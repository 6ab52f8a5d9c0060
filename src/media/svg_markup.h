// The markup of an SVG document read piece by piece, as written, for what looks
// at a document before the SVG library draws it: its filters' reach
// (svg_filter_reach.h), the document placed in a window, the rewriting of steps
// the library does not draw (svg_drop_shadow.h). Nothing is decoded (attribute
// values keep their references), and each piece says where it begins and ends,
// so that a document can be rewritten around it.
//
// Read as XML reads it: the prolog's declarations end at the first '>' outside
// their quoted literals and outside an internal subset in brackets (whose own
// declarations, comments and processing instructions are skipped likewise, so
// a '>' or ']' inside a quoted literal ends nothing); processing instructions at
// "?>", comments at "-->", CDATA sections at "]]>"; a tag's attribute values are
// quoted. Markup read otherwise (an unclosed piece, an attribute without a
// quoted value, a tag without a name) ends the reading with failed(): callers
// then treat the document as one they cannot read, since the library would not
// read it as they do.
//
// One reader serves one text on one thread; the text must outlive the reader
// and the pieces it gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane::media {

struct MarkupAttribute {
  std::string_view name;   // as written, prefix included
  std::string_view value;  // between its quotes, as written
  char quote = '"';        // the quote it was written with
};

struct MarkupTag {
  std::string_view name;  // as written, prefix included
  std::vector<MarkupAttribute> attributes{};
  bool empty = false;  // written "<name .../>"
};

// Whether `c` is white space as XML reads it (space, tab, line feed, carriage return).
[[nodiscard]] constexpr bool is_markup_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A name without its namespace prefix.
[[nodiscard]] std::string_view local_name(std::string_view name);

// The value of `tag`'s first attribute whose name, without its prefix, is
// `name`; nothing when it has none.
[[nodiscard]] std::optional<std::string_view> attribute(const MarkupTag& tag, std::string_view name);

enum class MarkupKind : std::uint8_t {
  StartTag,     // also an empty-element tag (tag.empty)
  EndTag,
  Text,         // character data between two pieces of markup, never empty
  Comment,
  CData,
  Instruction,  // a processing instruction, the XML declaration among them
  Declaration,  // any other "<!...>": the document type declaration
};

struct MarkupPiece {
  MarkupKind kind = MarkupKind::Text;
  std::size_t begin = 0;  // the piece is text[begin, end)
  std::size_t end = 0;
  MarkupTag tag{};  // StartTag; EndTag (its name only)
  // Text: the run; Comment, CData: what lies between the delimiters;
  // Instruction: its target and data; Declaration: what follows "<!".
  std::string_view content{};
  // Declaration: it holds an internal subset, whose declarations (attribute
  // defaults, entities) change what the document's elements are.
  bool internal_subset = false;
};

class MarkupReader {
 public:
  explicit MarkupReader(std::string_view text) : text_(text) {}

  // The next piece; nothing at the end of the text, or where markup cannot be
  // read (failed() then tells).
  [[nodiscard]] std::optional<MarkupPiece> next();
  // Whether the reading ended on markup it could not read.
  [[nodiscard]] bool failed() const { return failed_; }

 private:
  std::optional<MarkupPiece> fail();
  // Past the first `terminator` at or after `from`; nothing when there is none.
  std::optional<std::size_t> past(std::string_view terminator, std::size_t from) const;
  std::optional<MarkupPiece> read_declaration();
  std::optional<MarkupPiece> read_start_tag();

  std::string_view text_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

// Whether `piece` is an xml-stylesheet instruction, which names a style sheet
// for the whole document.
[[nodiscard]] bool is_style_sheet(const MarkupPiece& piece);

// What precedes a document's root element, read by the reader that then goes
// on to the root's content.
struct MarkupProlog {
  MarkupPiece root;  // the root element's start tag
  // A document type declaration with an internal subset (attribute defaults
  // and entities change what the elements are), or a style sheet named by an
  // xml-stylesheet instruction (it styles every element): what the document
  // draws is then more than its markup shows.
  bool internal_subset = false;
  bool style_sheet = false;
};

// Reads `reader`'s prolog, up to and including the root's start tag; nothing
// when there is no root element or the markup before it cannot be read.
[[nodiscard]] std::optional<MarkupProlog> read_prolog(MarkupReader& reader);

}  // namespace orvane::media

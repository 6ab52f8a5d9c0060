/*
 * Splits a text into consecutive pieces by moving one cursor, at_, forward. next() looks at the
 * characters under the cursor, cuts simple pieces itself and hands declarations and start tags to
 * their own scanners, which work on a local position and move at_ only once the piece is complete.
 * A piece that cannot be completed goes through fail(), which ends the reading for good.
 * read_prolog() drives the reader up to the root's start tag and leaves it there, so the caller's
 * next call gives the root's content.
 */
#include "media/svg_markup.h"

#include <algorithm>

namespace orvane::media {

using std::string_view;

string_view local_name(string_view name) {
  // The last colon counts: "xlink:href" gives "href", and a name without a colon comes back whole.
  const std::size_t colon = name.rfind(':');
  return colon == string_view::npos ? name : name.substr(colon + 1);
}

std::optional<string_view> attribute(const MarkupTag& tag, string_view name) {
  for (const MarkupAttribute& a : tag.attributes) {
    // Prefixes are ignored, so "href" matches both href and xlink:href, and whichever is written
    // first wins.
    if (local_name(a.name) == name) return a.value;
  }
  return std::nullopt;
}

// Moving the cursor to the end makes each later next() return nothing at its first check; failed_
// is never cleared.
std::optional<MarkupPiece> MarkupReader::fail() {
  failed_ = true;
  at_ = text_.size();
  return std::nullopt;
}

std::optional<std::size_t> MarkupReader::past(string_view terminator, std::size_t from) const {
  const std::size_t found = text_.find(terminator, from);
  if (found == string_view::npos) return std::nullopt;
  return found + terminator.size();
}

std::optional<MarkupPiece> MarkupReader::next() {
  if (at_ >= text_.size()) return std::nullopt;
  const std::size_t begin = at_;
  const string_view rest = text_.substr(at_);
  // A run of character data up to the next markup.
  if (rest.front() != '<') {
    // find() gives npos, the largest size_t, when no '<' follows, so min() turns that into the end
    // of the text.
    const std::size_t end = std::min(text_.find('<', at_), text_.size());
    at_ = end;
    return MarkupPiece{MarkupKind::Text, begin, end, {}, text_.substr(begin, end - begin)};
  }
  // Delimited pieces: what they hold lies between `open` and `close`.
  struct Delimited {
    string_view open, close;
    MarkupKind kind;
  };
  static constexpr Delimited kDelimited[] = {{"<!--", "-->", MarkupKind::Comment},
                                             {"<![CDATA[", "]]>", MarkupKind::CData},
                                             {"<?", "?>", MarkupKind::Instruction}};
  for (const Delimited& d : kDelimited) {
    if (!rest.starts_with(d.open)) continue;
    // The search starts behind the opening delimiter so that the two cannot overlap: "<!-->" is
    // not a closed comment. For "<!--a-->" it starts at 4 and returns 8, and the content is the
    // one character at 4.
    const auto end = past(d.close, at_ + d.open.size());
    if (!end) return fail();
    at_ = *end;
    const std::size_t from = begin + d.open.size();
    return MarkupPiece{d.kind, begin, *end, {}, text_.substr(from, *end - d.close.size() - from)};
  }
  // Must come after the loop above, since comments and CDATA sections also begin with "<!".
  if (rest.starts_with("<!")) return read_declaration();
  if (rest.starts_with("</")) {
    const std::size_t close = text_.find('>', at_);
    if (close == string_view::npos) return fail();
    // In "</g >" the '>' is at 4, so this takes two characters, "g ", and the loop below trims it
    // to "g".
    string_view name = text_.substr(at_ + 2, close - at_ - 2);
    while (!name.empty() && is_markup_space(name.back())) name.remove_suffix(1);
    if (name.empty()) return fail();
    at_ = close + 1;
    return MarkupPiece{.kind = MarkupKind::EndTag, .begin = begin, .end = at_, .tag = {.name = name}};
  }
  return read_start_tag();
}

// "<!" and a declaration's name, its quoted literals, an internal subset in
// brackets (with declarations, comments and processing instructions of its own,
// each of which may hold quotes and brackets), up to the '>' that follows.
std::optional<MarkupPiece> MarkupReader::read_declaration() {
  const std::size_t begin = at_;
  bool subset = false;
  bool in_subset = false;
  std::size_t at = at_ + 2;
  while (at < text_.size()) {
    const char c = text_[at];
    // Tested before the brackets and '>', so that those inside a literal are jumped over with it.
    if (c == '"' || c == '\'') {
      const std::size_t close = text_.find(c, at + 1);
      if (close == string_view::npos) return fail();
      at = close + 1;
    } else if (in_subset && text_.substr(at).starts_with("<!--")) {
      const auto end = past("-->", at + 4);
      if (!end) return fail();
      at = *end;
    } else if (in_subset && text_.substr(at).starts_with("<?")) {
      const auto end = past("?>", at + 2);
      if (!end) return fail();
      at = *end;
    } else if (c == '[' && !in_subset) {
      // in_subset is cleared at the ']', while subset stays set for the finished piece.
      subset = in_subset = true;
      ++at;
    } else if (c == ']' && in_subset) {
      in_subset = false;
      ++at;
    } else if (c == '>' && !in_subset) {
      at_ = at + 1;
      // Leaves out "<!" and the '>': "<!DOCTYPE svg>" has its '>' at 13 and gives the 11
      // characters "DOCTYPE svg".
      MarkupPiece piece{MarkupKind::Declaration, begin, at_, {}, text_.substr(begin + 2, at - begin - 2)};
      piece.internal_subset = subset;
      return piece;
    } else {
      ++at;
    }
  }
  return fail();
}

std::optional<MarkupPiece> MarkupReader::read_start_tag() {
  MarkupPiece piece{.kind = MarkupKind::StartTag, .begin = at_};
  MarkupTag& tag = piece.tag;
  std::size_t at = at_ + 1;  // past '<'
  std::size_t start = at;
  while (at < text_.size() && !is_markup_space(text_[at]) && text_[at] != '>' && text_[at] != '/') ++at;
  tag.name = text_.substr(start, at - start);
  if (tag.name.empty()) return fail();
  for (;;) {
    while (at < text_.size() && is_markup_space(text_[at])) ++at;
    if (at >= text_.size()) return fail();
    if (text_[at] == '>') break;
    if (text_[at] == '/') {
      if (at + 1 >= text_.size() || text_[at + 1] != '>') return fail();
      tag.empty = true;
      // Steps onto the '>', so that both ways out of the loop leave `at` there and at_ lands just
      // behind it.
      ++at;
      break;
    }
    start = at;
    while (at < text_.size() && !is_markup_space(text_[at]) && text_[at] != '=' && text_[at] != '>' &&
           text_[at] != '/') {
      ++at;
    }
    const string_view name = text_.substr(start, at - start);
    while (at < text_.size() && is_markup_space(text_[at])) ++at;
    if (name.empty() || at >= text_.size() || text_[at] != '=') return fail();
    ++at;
    while (at < text_.size() && is_markup_space(text_[at])) ++at;
    if (at >= text_.size() || (text_[at] != '"' && text_[at] != '\'')) return fail();
    const char quote = text_[at];
    // Only the same quote ends the value, so it may hold '>', '/' or the other kind of quote.
    const std::size_t close = text_.find(quote, at + 1);
    if (close == string_view::npos) return fail();
    tag.attributes.push_back({name, text_.substr(at + 1, close - at - 1), quote});
    at = close + 1;
  }
  at_ = at + 1;
  piece.end = at_;
  return piece;
}

bool is_style_sheet(const MarkupPiece& piece) {
  return piece.kind == MarkupKind::Instruction && piece.content.starts_with("xml-stylesheet");
}

std::optional<MarkupProlog> read_prolog(MarkupReader& reader) {
  MarkupProlog prolog;
  while (auto piece = reader.next()) {
    switch (piece->kind) {
      case MarkupKind::StartTag:
        prolog.root = std::move(*piece);
        return prolog;
      // Accumulated with "or", so a later declaration without a subset does not clear the flag.
      case MarkupKind::Declaration: prolog.internal_subset = prolog.internal_subset || piece->internal_subset; break;
      case MarkupKind::Instruction: prolog.style_sheet = prolog.style_sheet || is_style_sheet(*piece); break;
      case MarkupKind::Text:
      case MarkupKind::Comment: break;
      case MarkupKind::EndTag:
      // Neither may precede the root. The reader itself has not failed here, so callers must test
      // the result and not failed() alone.
      case MarkupKind::CData: return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace orvane::media

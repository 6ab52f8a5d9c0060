/*
 * Turns path data text into absolute segments in two passes. tokenize() cuts the text into command
 * letters and number candidates without judging the latter; CommandReader then walks the tokens
 * with one shared index, taking a letter and the number groups that follow it. Each group reads
 * all its numbers before it appends a segment and moves the current point. The first error ends
 * the walk and is returned in place of the segments gathered so far.
 */
#include "base/path_parser.h"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "base/decimal_text.h"
#include "base/unicode_text.h"

namespace orvane::base {
namespace {

// The letter e is not among them, which lets tokenize() keep an exponent mark inside its number.
bool is_command_letter(char32_t c) {
  switch (c) {
    case 'M': case 'm': case 'L': case 'l': case 'H': case 'h': case 'V': case 'v':
    case 'C': case 'c': case 'S': case 's': case 'Q': case 'q': case 'T': case 't':
    case 'A': case 'a': case 'Z': case 'z':
      return true;
    default:
      return false;
  }
}

// Cuts the text into command letters and number candidates. Separators are
// commas and White_Space characters; a sign starts a new token unless it follows
// an exponent mark, and a second point starts a new token (so "-5.5.5e-3" is
// "-5.5" and ".5e-3").
std::vector<std::string> tokenize(std::string_view d) {
  std::vector<std::string> tokens;
  std::string current;
  bool current_has_point = false;
  const auto store = [&] {
    if (current.empty()) return;
    tokens.push_back(std::move(current));
    current.clear();
    current_has_point = false;
  };
  for (std::size_t i = 0; i < d.size();) {
    const std::size_t begin = i;
    // Moves i past the character, so the loop header has no increment; begin keeps where it
    // started.
    const char32_t c = next_code_point(d, i, IllFormedUtf8::kReplaceMaximalSubpart);
    if (c == ',' || is_white_space(c)) {
      store();
    } else if (is_command_letter(c)) {
      store();
      tokens.emplace_back(1, static_cast<char>(c));
    } else if (c == '+' || c == '-') {
      // "10-5" becomes "10" and "-5", while "1e-5" stays whole.
      if (!current.empty() && current.back() != 'e' && current.back() != 'E') store();
      current.push_back(static_cast<char>(c));
    } else if (c == '.') {
      if (current_has_point) store();
      current.push_back('.');
      current_has_point = true;
    } else {
      // Copies the source bytes rather than the decoded character, so an InvalidToken error
      // carries the text as it was written, ill-formed bytes included.
      current.append(d.substr(begin, i - begin));
    }
  }
  store();
  return tokens;
}

// The decimal syntax of base::read_decimal, plus "inf" in any letter case with
// an optional sign.
std::optional<double> token_number(std::string_view token) {
  std::string_view word = token;
  bool negative = false;
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
    negative = word.front() == '-';
    word.remove_prefix(1);
  }
  // Setting bit 0x20 folds ASCII capitals to small letters, so "INF" and "Inf" match too.
  if (word.size() == 3 && (word[0] | 0x20) == 'i' && (word[1] | 0x20) == 'n' &&
      (word[2] | 0x20) == 'f') {
    const double inf = std::numeric_limits<double>::infinity();
    return negative ? -inf : inf;
  }
  // Passes the whole token, since word has lost its sign.
  return read_decimal(token);
}

bool next_is_number(std::span<const std::string> tokens, std::size_t index) {
  return index < tokens.size() && token_number(tokens[index]).has_value();
}

// Which smooth command may reflect the last control point.
enum class Family { None, Cubic, Quadratic };

// Holds the state that carries over from one command to the next. It only views the tokens, so
// they must outlive it, and run() moves the result out, so a reader serves for one text.
class CommandReader {
 public:
  explicit CommandReader(std::span<const std::string> tokens) : tokens_(tokens) {}

  std::expected<PathSegments, PathError> run() {
    while (index_ < tokens_.size()) {
      const std::string& token = tokens_[index_];
      // A number lands here when no command can take it: at the start of the text, or after Z, as
      // the 5 in "M0 0Z5".
      if (token.size() != 1 || !is_command_letter(static_cast<unsigned char>(token[0]))) {
        return std::unexpected(PathError{PathError::Kind::InvalidToken, token});
      }
      ++index_;
      if (auto ok = command(token[0]); !ok) return std::unexpected(ok.error());
    }
    return std::move(path_);
  }

 private:
  using Step = std::expected<void, PathError>;

  Step command(char letter) {
    const bool relative = letter >= 'a' && letter <= 'z';
    const char upper = relative ? static_cast<char>(letter - 'a' + 'A') : letter;
    if (upper == 'Z') {
      path_.push_back(Close{});
      // A relative command after Z counts from the subpath's start: "M10 10h5zl1 0" ends with a
      // line to (11, 10).
      current_ = subpath_start_;
      family_ = Family::None;
      return {};
    }
    if (upper == 'M') {
      family_ = Family::None;
      // The first group is required; the ones after it are lines.
      if (auto ok = move_group(relative); !ok) return ok;
      // "m1 1 2 2" gives a move to (1, 1) and a line to (3, 3), as each group counts from the end
      // of the one before.
      while (next_is_number(tokens_, index_)) {
        if (auto ok = line_group(relative); !ok) return ok;
      }
      return {};
    }
    // C, S, Q and T are left out because S and T must still see the family of the preceding
    // segment; cubic_to() and quad_to() set it anew.
    if (upper == 'L' || upper == 'H' || upper == 'V' || upper == 'A') family_ = Family::None;
    // Without a number after it the letter emits nothing.
    while (next_is_number(tokens_, index_)) {
      // Only the group's first number has been checked, so a group once begun must be complete:
      // "L1 2 3" fails with UnexpectedEnd.
      if (auto ok = group(upper, relative); !ok) return ok;
    }
    return {};
  }

  Step group(char upper, bool relative) {
    switch (upper) {
      case 'L': return line_group(relative);
      case 'H': return horizontal_group(relative);
      case 'V': return vertical_group(relative);
      case 'C': return cubic_group(relative);
      case 'S': return smooth_cubic_group(relative);
      case 'Q': return quad_group(relative);
      case 'T': return smooth_quad_group(relative);
      case 'A': return arc_group(relative);
      default: break;
    }
    // command() handles M and Z itself and run() admits command letters only, so a letter added to
    // is_command_letter() needs a case above.
    std::unreachable();
  }

  // Reads the numbers of one group into `out`; every one of them is required.
  Step numbers(std::span<double> out) {
    for (double& value : out) {
      auto number = next_path_number(tokens_, index_);
      if (!number) return std::unexpected(number.error());
      value = *number;
    }
    return {};
  }

  // Relative points count from the end of the previous segment, so current_ must not change until
  // all points of a group are resolved.
  PathPoint point(double x, double y, bool relative) const {
    return relative ? PathPoint{x + current_.x, y + current_.y} : PathPoint{x, y};
  }

  PathPoint reflected(Family family) const {
    // After a segment of another family the control point coincides with the current point.
    // Otherwise it is mirrored: after "M0 0C0 5 5 10 10 10", S starts with control point (15, 10).
    if (family_ != family) return current_;
    return {2.0 * current_.x - control_.x, 2.0 * current_.y - control_.y};
  }

  Step move_group(bool relative) {
    double n[2];
    if (auto ok = numbers(n); !ok) return ok;
    const PathPoint p = point(n[0], n[1], relative);
    path_.push_back(MoveTo{p.x, p.y});
    current_ = subpath_start_ = p;
    return {};
  }

  Step line_group(bool relative) {
    double n[2];
    if (auto ok = numbers(n); !ok) return ok;
    line_to(point(n[0], n[1], relative));
    return {};
  }

  Step horizontal_group(bool relative) {
    double n[1];
    if (auto ok = numbers(n); !ok) return ok;
    // line_to() takes absolute coordinates, so the untouched y is passed as it stands, even for a
    // relative h.
    line_to({relative ? n[0] + current_.x : n[0], current_.y});
    return {};
  }

  Step vertical_group(bool relative) {
    double n[1];
    if (auto ok = numbers(n); !ok) return ok;
    line_to({current_.x, relative ? n[0] + current_.y : n[0]});
    return {};
  }

  void line_to(PathPoint p) {
    path_.push_back(LineTo{p.x, p.y});
    current_ = p;
  }

  Step cubic_group(bool relative) {
    double n[6];
    if (auto ok = numbers(n); !ok) return ok;
    cubic_to(point(n[0], n[1], relative), point(n[2], n[3], relative), point(n[4], n[5], relative));
    return {};
  }

  Step smooth_cubic_group(bool relative) {
    double n[4];
    if (auto ok = numbers(n); !ok) return ok;
    cubic_to(reflected(Family::Cubic), point(n[0], n[1], relative), point(n[2], n[3], relative));
    return {};
  }

  void cubic_to(PathPoint c1, PathPoint c2, PathPoint end) {
    path_.push_back(CubicTo{c1.x, c1.y, c2.x, c2.y, end.x, end.y});
    family_ = Family::Cubic;
    control_ = c2;
    current_ = end;
  }

  Step quad_group(bool relative) {
    double n[4];
    if (auto ok = numbers(n); !ok) return ok;
    quad_to(point(n[0], n[1], relative), point(n[2], n[3], relative));
    return {};
  }

  Step smooth_quad_group(bool relative) {
    double n[2];
    if (auto ok = numbers(n); !ok) return ok;
    quad_to(reflected(Family::Quadratic), point(n[0], n[1], relative));
    return {};
  }

  void quad_to(PathPoint control, PathPoint end) {
    path_.push_back(QuadTo{control.x, control.y, end.x, end.y});
    family_ = Family::Quadratic;
    control_ = control;  // a reflected control point too, so a run of T keeps reflecting
    current_ = end;
  }

  Step arc_group(bool relative) {
    double n[7];
    if (auto ok = numbers(n); !ok) return ok;
    const PathPoint end = point(n[5], n[6], relative);
    // Only the end point can be relative. Radii lose their sign, as ArcTo requires, and any
    // nonzero flag counts as set.
    path_.push_back(ArcTo{std::fabs(n[0]), std::fabs(n[1]), n[2], n[3] != 0.0, n[4] != 0.0, end.x,
                          end.y});
    current_ = end;
    return {};
  }

  std::span<const std::string> tokens_;
  std::size_t index_ = 0;
  PathSegments path_;
  PathPoint current_;
  PathPoint subpath_start_;
  // Says whether control_ may be reflected, and by which smooth command; None leaves control_
  // stale but unread.
  Family family_ = Family::None;
  PathPoint control_;  // the control point a smooth command reflects
};

}  // namespace

std::expected<double, PathError> next_path_number(std::span<const std::string> tokens,
                                                  std::size_t& index) {
  // Must precede the element access below; "M10" ends here while looking for its y.
  if (index >= tokens.size()) return std::unexpected(PathError{PathError::Kind::UnexpectedEnd, {}});
  const std::optional<double> number = token_number(tokens[index]);
  if (!number) return std::unexpected(PathError{PathError::Kind::InvalidToken, tokens[index]});
  ++index;
  return *number;
}

std::expected<PathSegments, PathError> parse_path_data(std::string_view d) {
  const std::vector<std::string> tokens = tokenize(d);
  // The tokens can go when this returns: segments hold plain numbers, and an error holds its own
  // copy of the token.
  return CommandReader(tokens).run();
}

}  // namespace orvane::base

// How far a document's filters carry a pixel, read from its markup: bounded where
// every step is known, unbounded wherever the markup leaves it open.
#include "media/svg_filter_reach.h"

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <string_view>

namespace orvane::media {
namespace {

// Checks the distances svg_filter_reach reports for small documents built as strings, and what
// svg_in_window makes of documents whose prolog varies. Two tables send bodies through reach_of,
// which wraps each in a root element: one expects exact distances, the other the single unbounded
// value. The last two tests assemble whole documents themselves, because the text before the root
// is what they vary, and hand them over through bytes_of. They tie the two functions together: a
// prolog that leaves the reach unbounded must also make svg_in_window return nullopt, while a
// harmless one must change neither the reach nor the placing.
SvgFilterReach reach_of(std::string_view body, std::string_view root = "width='100' height='100'",
                        double width = 100, double height = 100) {
  // The span passed on below points into this string without owning it, so the string has to be a
  // named local that outlives the call.
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' " + std::string(root) + ">" +
                          std::string(body) + "</svg>";
  return svg_filter_reach(std::span(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()), width,
                          height);
}

// Unbounded results are expected to carry zero distances, so a zero distance means "no reach" only
// when bounded is true.
constexpr SvgFilterReach kUnbounded{0.0, 0.0, false};

TEST(SvgFilterReach, BoundedWhereEveryStepIsKnown) {
  struct Case {
    const char* name;
    std::string_view body;
    SvgFilterReach reach;
    std::string_view root = "width='100' height='100'";
  };
  // The first number counts lengths in the markup: an offset adds both axes and a blur three times
  // its larger deviation, so 5 + 3 + 3 * 1 = 11. The second is 2 once the document has a filter,
  // plus 1 for each blur, offset, drop shadow or morphology and the order of a convolution: 2 + 1
  // + 5 = 8. Nested filtered elements each pay the largest filter, 2 * max(6, 10) = 20, and
  // scale(2, 4) counts by its larger factor, 3 * 4 = 12.
  const Case kCases[] = {
      {"no filter", "<rect width='5' height='5'/>", {0, 0, true}},
      {"a mask alone", "<mask id='m'><rect width='9' height='9' fill='white'/></mask><rect mask='url(#m)' width='9' height='9'/>",
       {0, 0, true}},
      {"an unused filter", "<filter id='b'><feGaussianBlur stdDeviation='6'/></filter><rect width='5' height='5'/>",
       {0, 2, true}},
      {"a blur: 3 deviations", "<filter id='b'><feGaussianBlur stdDeviation='6 2'/></filter><g filter='url(#b)'/>",
       {18, 3, true}},
      {"an offset and a blur add up",
       "<filter id='b'><feOffset dx='-5' dy='3'/><feGaussianBlur stdDeviation='1'/></filter><g filter='url(#b)'/>",
       {11, 4, true}},
      {"a drop shadow's defaults", "<filter id='d'><feDropShadow/></filter><g filter='url(#d)'/>", {10, 3, true}},
      {"a morphology and a convolution",
       "<filter id='m'><feMorphology radius='4'/><feConvolveMatrix order='5' kernelMatrix='1'/></filter>"
       "<g style='filter:url(#m)'/>",
       {4, 8, true}},
      {"local primitives only",
       "<filter id='c'><feColorMatrix type='saturate' values='0'/><feComponentTransfer><feFuncA type='table'/>"
       "</feComponentTransfer><feFlood/><feComposite/><feMerge><feMergeNode/></feMerge></filter><g filter='url(#c)'/>",
       {0, 2, true}},
      {"the largest filter, once for each filtered element",
       "<filter id='a'><feGaussianBlur stdDeviation='2'/></filter><filter id='b'><feOffset dx='10'/></filter>"
       "<g filter='url(#a)'><g filter='url(#b)'/></g>",
       {20, 4, true}},
      {"a transform stretches it", "<filter id='b'><feGaussianBlur stdDeviation='1'/></filter>"
       "<g transform='translate(5 5) scale(2, 4) rotate(30)'><g filter='url(#b)'/></g>",
       {12, 3, true}},
      {"a shrinking transform counts as 1", "<filter id='b'><feGaussianBlur stdDeviation='1'/></filter>"
       "<g transform='scale(0.25)' filter='url(#b)'/>",
       {3, 3, true}},
      {"the root viewBox stretches it", "<filter id='b'><feGaussianBlur stdDeviation='1'/></filter><g filter='url(#b)'/>",
       {12, 3, true}, "width='100' height='100' viewBox='0 0 50 25'"},
      {"a style sheet may filter every element",
       "<style>g { filter: url(#b) }</style><filter id='b'><feOffset dx='1'/></filter><g/><g/>",
       {6, 8, true}},  // six elements
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The viewBox case brings its own root: 100 / 50 = 2 across and 100 / 25 = 4 down, and the
    // larger factor turns the blur's 3 into 12.
    const SvgFilterReach got = c.root == "width='100' height='100'" ? reach_of(c.body)
                                                                   : reach_of(c.body, c.root, 100, 100);
    EXPECT_TRUE(got.bounded);
    EXPECT_DOUBLE_EQ(got.document_pixels, c.reach.document_pixels);
    EXPECT_DOUBLE_EQ(got.pixels, c.reach.pixels);
  }
}

TEST(SvgFilterReach, UnboundedWhereTheMarkupLeavesItOpen) {
  // Each body leaves something open: a primitive with no fixed or known reach, units that depend
  // on an element's box, a number written as a character reference, a filter function or a
  // transform set by CSS, a transform list that is not closed, or content scaled by a marker, a
  // symbol's viewBox or a mask's units. The image embeds another SVG, whose own filters this
  // markup does not show.
  const char* const kBodies[] = {
      "<filter id='t'><feTile/></filter><g filter='url(#t)'/>",
      "<filter id='x'><feUnknown/></filter><g filter='url(#x)'/>",
      "<filter id='b' primitiveUnits='objectBoundingBox'><feGaussianBlur stdDeviation='0.1'/></filter><g filter='url(#b)'/>",
      "<filter id='l'><feDiffuseLighting kernelUnitLength='3'/></filter><g filter='url(#l)'/>",
      "<filter id='b'><feGaussianBlur stdDeviation='&#x36;'/></filter><g filter='url(#b)'/>",
      "<g style='filter: blur(4px)'/>",
      "<style>g { filter: drop-shadow(2px 2px 4px black) }</style><g/>",
      "<style>g { transform: scale(9) }</style><filter id='b'><feOffset dx='1'/></filter><g filter='url(#b)'/>",
      "<filter id='b'><feOffset dx='1'/></filter><g transform='scale(2' filter='url(#b)'/>",
      "<filter id='b'><feOffset dx='1'/></filter><marker id='m'><g filter='url(#b)'/></marker>",
      "<filter id='b'><feOffset dx='1'/></filter><symbol id='s' viewBox='0 0 1 1'><g filter='url(#b)'/></symbol>",
      "<filter id='b'><feOffset dx='1'/></filter><mask id='m' maskContentUnits='objectBoundingBox'>"
      "<g filter='url(#b)'/></mask>",
      "<image href='data:image/svg+xml;base64,AAAA' filter='url(#b)'/>",
  };
  for (const char* body : kBodies) {
    SCOPED_TRACE(body);
    EXPECT_EQ(reach_of(body), kUnbounded);
  }
}

// The span borrows the text, so callers must keep the string alive while they use it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// A prolog that makes the elements more than their markup shows (an internal
// subset's attribute defaults or entities, a style sheet an instruction names), and
// markup not read as XML reads it, leave the reach unbounded; and the document is
// not placed in a window.
TEST(SvgFilterReach, UnboundedWhereThePrologOrTheMarkupIsNotReadAsTheLibraryReadsIt) {
  const std::string_view kRoot = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>";
  // No element here names the filter, which alone would be the bounded "unused filter" case above;
  // any unbounded result therefore comes from what is put before the root.
  const std::string_view kBody = "<filter id='f'><feGaussianBlur stdDeviation='16'/></filter><rect width='5' height='5'/></svg>";
  struct Case {
    std::string_view before_root;
    // Holds the rest of the document including the closing tag, so that a case can also leave the
    // root unclosed.
    std::string_view after_root;
  };
  // The first two hide a '>' in a quoted literal and a "]>" in a comment, where a plain search for
  // the end of the declaration would stop too early. The last three have no prolog and put the
  // trouble after the root's start tag: an instruction, an unclosed comment and an unquoted
  // attribute.
  const Case kCases[] = {
      {"<!DOCTYPE svg SYSTEM \"a>b\" [<!ATTLIST rect filter CDATA \"url(#f)\">]>", kBody},
      {"<?xml version='1.0'?><!DOCTYPE svg [<!-- ]> --><!ENTITY e '<g/>'>]>", kBody},
      {"<?xml-stylesheet href='data:text/css,rect%7Bfilter:url(%23f)%7D'?>", kBody},
      {"", "<?xml-stylesheet href='data:text/css,rect%7Bfilter:url(%23f)%7D'?><rect filter='url(#f)'/></svg>"},
      {"", "<rect filter='url(#f)'/><!-- unclosed"},
      {"", "<rect filter=url(#f)/></svg>"},
  };
  for (const Case& c : kCases) {
    const std::string svg = std::string(c.before_root) + std::string(kRoot) + std::string(c.after_root);
    SCOPED_TRACE(svg);
    EXPECT_EQ(svg_filter_reach(bytes_of(svg), 10, 10), kUnbounded);
    // Only the cases with a prolog check the window too; for the others just the reach is pinned.
    if (!c.before_root.empty()) {
      EXPECT_EQ(svg_in_window(bytes_of(svg), 10, 10, 1, 1, 2, 2, 4, 4), std::nullopt);
    }
  }
}

// Generated prologs: XML declarations, comments and processing instructions, and
// document type declarations whose quoted literals hold '<', '>', '[' and ']', with
// and without an internal subset (whose declarations, comments and instructions
// hold them too). With a subset the reach is unbounded and the document is not
// placed in a window; without one the reach is the body's own, and the window's
// root follows the prolog as written.
TEST(SvgFilterReach, ThePrologIsReadAsXmlReadsIt) {
  const std::string body =
      "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><filter id='f'><feOffset dx='1'/></filter>"
      "<rect filter='url(#f)'/></svg>";
  const SvgFilterReach body_reach = svg_filter_reach(bytes_of(body), 10, 10);
  // Were the body itself unbounded, both branches of the loop would expect the same reach and
  // could not tell the prologs apart.
  ASSERT_TRUE(body_reach.bounded);
  const std::string_view kText[] = {"a>b", "x[y", "]>", "<svg>", "-->", "?>", "", " "};
  // The blank entry can be picked three times, giving a subset that declares nothing; it must
  // still count as a subset.
  const std::string_view kSubset[] = {"<!ATTLIST rect filter CDATA \"url(#f)\">", "<!ENTITY e '<g>]>'>",
                                      "<!-- ]> <svg> -->", "<?pi ]> <svg>?>", "<!ELEMENT svg ANY>", " "};
  // The fixed seed repeats the same prologs on every run of a build, so a failure printed by the
  // trace can be reproduced.
  std::mt19937 random(51);
  const auto pick = [&](auto& list) { return list[std::uniform_int_distribution<std::size_t>(0, std::size(list) - 1)(random)]; };
  const auto chance = [&] { return std::uniform_int_distribution<int>(0, 1)(random) == 1; };
  // A literal of arbitrary text, in whichever quotes it does not hold.
  const auto literal = [&] {
    std::string text = std::string(pick(kText)) + std::string(pick(kText));
    const char quote = text.find('"') == std::string::npos ? '"' : '\'';
    return quote + text + quote;
  };
  for (int trial = 0; trial < 300; ++trial) {
    std::string prolog;
    // XML allows this declaration only at the very start of a document, so it is appended before
    // anything else.
    if (chance()) prolog += "<?xml version='1.0' encoding=\"UTF-8\"?>\n";
    if (chance()) prolog += "<!-- " + std::string(pick(kText)) + " -->";
    if (chance()) prolog += "<?pi " + std::string(pick(kText)) + "?>";
    // Drawn once and kept, because it decides both what is written here and which results are
    // expected below.
    const bool subset = chance();
    prolog += "<!DOCTYPE svg";
    if (chance()) prolog += " PUBLIC " + literal() + " " + literal();
    else if (chance()) prolog += " SYSTEM " + literal();
    if (subset) {
      prolog += " [";
      for (int i = 0; i < 3; ++i) prolog += pick(kSubset);
      prolog += "]";
    }
    prolog += ">\n";
    if (chance()) prolog += "<!-- " + std::string(pick(kText)) + " -->";
    const std::string svg = prolog + body;
    SCOPED_TRACE(svg);
    // The arguments after the document's 10 x 10 size are the scale (2, 2), the window's corner
    // (4, 6) in scaled pixels and its size, 8 x 10.
    const auto window = svg_in_window(bytes_of(svg), 10, 10, 2, 2, 4, 6, 8, 10);
    if (subset) {
      EXPECT_EQ(svg_filter_reach(bytes_of(svg), 10, 10), kUnbounded);
      EXPECT_EQ(window, std::nullopt);
    } else {
      EXPECT_EQ(svg_filter_reach(bytes_of(svg), 10, 10), body_reach);
      // Stops the test here on nullopt, since the next check dereferences the result.
      ASSERT_TRUE(window.has_value());
      // The prolog must come first, unchanged, followed by a new root of the window's size and the
      // old root nested in a group. The matrix scales and then shifts: document point (2, 3) goes
      // to (2 * 2 - 4, 2 * 3 - 6) = (0, 0), the window's corner. The comparison ends at the nested
      // root's first attribute and leaves the rest unpinned.
      EXPECT_TRUE(window->starts_with(prolog + "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='10'>"
                                               "<g transform='matrix(2 0 0 2 -4 -6)'><svg xmlns="));
    }
  }
}

}  // namespace
}  // namespace orvane::media

#include "charts/xml_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::charts {
namespace {

// The events of `input` written compactly: <a x=1> start, <a/> empty, </a> end,
// "t" text; a fault as "error: ..." last.
std::vector<std::string> events(std::string_view input) {
  XmlReader reader(input);
  std::vector<std::string> out;
  for (int guard = 0; guard < 5000; ++guard) {
    auto event = reader.next();
    if (!event) {
      out.push_back("error: " + event.error());
      return out;
    }
    std::string attrs;
    for (const XmlAttribute& a : event->attributes) {
      attrs += " " + std::string(a.name) + "=" + a.value;
    }
    switch (event->kind) {
      case XmlEventKind::StartTag: out.push_back("<" + std::string(event->name) + attrs + ">"); break;
      case XmlEventKind::EmptyTag: out.push_back("<" + std::string(event->name) + attrs + "/>"); break;
      case XmlEventKind::EndTag: out.push_back("</" + std::string(event->name) + ">"); break;
      case XmlEventKind::Text: out.push_back("\"" + event->text + "\""); break;
      case XmlEventKind::End: return out;
    }
  }
  ADD_FAILURE() << "reader did not end";
  return out;
}

using Events = std::vector<std::string>;

TEST(XmlReader, EventsOfWellFormedMarkup) {
  struct Case {
    const char* input;
    Events expected;
  };
  const Case kCases[] = {
      {"\xEF\xBB\xBF<svg width=\"10\"><g></g></svg>", {"<svg width=10>", "<g>", "</g>", "</svg>"}},
      {"<rect width='3' height=\"4\" />", {"<rect width=3 height=4/>"}},
      {"<t>  Fish &amp; Chips \n</t>", {"<t>", "\"Fish & Chips\"", "</t>"}},
      {"<t>R&amp;D &lt;&gt;&quot;&apos; &#65;&#x42;&#x20AC;</t>",
       {"<t>", "\"R&D <>\"' AB\xE2\x82\xAC\"", "</t>"}},
      // Literal white space is trimmed; a decoded space is kept.
      {"<t>&#32;x&#32; </t>", {"<t>", "\" x \"", "</t>"}},
      {"<t>&nbsp;</t>", {"<t>", "\"&nbsp;\"", "</t>"}},
      {"<t>A<tspan>B</tspan>  </t>", {"<t>", "\"A\"", "<tspan>", "\"B\"", "</tspan>", "</t>"}},
      {"<?xml version=\"1.0\"?><!DOCTYPE svg [ <!ENTITY x \"<>\"> ]><!-- c > --><a><![CDATA[<b>]]></a>",
       {"<a>", "</a>"}},
      // First occurrence wins; malformed attributes are skipped.
      {"<a x=\"1\" x=\"2\" bare y=3 z = \"ok\" w=\"a>b\"/>", {"<a x=1 z=ok w=a>b/>"}},
      {"<a v=\"a&amp;b &c x&#0;\"/>", {"<a v=a&b &c x&#0;/>"}},
      {"<svg><g>", {"<svg>", "<g>"}},  // still open at the end: no fault
      {"</ g>", {"error: malformed end tag '</ g>' at byte 0"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(events(c.input), c.expected);
  }
}

TEST(XmlReader, MarkupFaultsNameTheConstructAndOffset) {
  struct Case {
    const char* input;
    const char* message;
  };
  const Case kCases[] = {
      {"<g></G>", "end tag '</G>' does not close the open element 'g' at byte 3"},
      {"<g></text>", "end tag '</text>' does not close the open element 'g' at byte 3"},
      {"</g>", "end tag '</g>' with no open element at byte 0"},
      {"<t>a & b</t>", "'&' does not start a reference closed by ';' at byte 5"},
      {"<t>a &amp b</t>", "'&' does not start a reference closed by ';' at byte 5"},
      {"<t>&#xD800;</t>", "invalid character reference '&#xD800;' at byte 3"},
      {"<t>&#1114112;</t>", "invalid character reference '&#1114112;' at byte 3"},
      {"<rect width=\"1", "unclosed tag at byte 0"},
      {"<a><!-- x", "unclosed comment at byte 3"},
      {"<![CDATA[", "unclosed CDATA section at byte 0"},
      {"<?xml", "unclosed processing instruction at byte 0"},
      {"<!DOCTYPE [", "unclosed declaration at byte 0"},
      {"<a></a", "unclosed end tag at byte 3"},
      {"< a>", "tag without a name at byte 0"},
      {"<>", "tag without a name at byte 0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    const Events got = events(c.input);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), std::string("error: ") + c.message);
  }
}

TEST(XmlReader, DepthAndSizeLimitsAreFaults) {
  std::string deep;
  for (std::size_t i = 0; i < XmlReader::kMaxDepth; ++i) deep += "<g>";
  EXPECT_EQ(events(deep).size(), XmlReader::kMaxDepth);
  deep += "<g>";
  EXPECT_EQ(events(deep).back(), "error: elements nested deeper than 1024 levels at byte 3072");

  const std::string big(XmlReader::kMaxInputBytes + 1, ' ');
  EXPECT_EQ(events(big).back(),
            "error: markup of 33554433 bytes is longer than the limit of 33554432 bytes");
}

TEST(XmlReader, FaultIsSticky) {
  XmlReader reader("</a><b/>");
  EXPECT_FALSE(reader.next().has_value());
  EXPECT_FALSE(reader.next().has_value());
}

}  // namespace
}  // namespace orvane::charts

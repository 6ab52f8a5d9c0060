#include "charts/xml_reader.h"

#include <gtest/gtest.h>

#include <chrono>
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

// Repeated names are found in linear time: a million attributes, which chart
// code can write within its time budget, took minutes when every name was
// compared with every earlier one. The bound only catches that failure mode.
TEST(XmlReader, TagWithAMillionAttributesKeepsFirstOccurrences) {
  constexpr std::size_t kNames = 500'000;
  std::string tag = "<rect";
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < kNames; ++i) {
      tag += " a" + std::to_string(i) + "=\"" + std::to_string(pass) + "\"";
    }
  }
  tag += " width=\"3\" width=\"4\"/>";
  ASSERT_LT(tag.size(), XmlReader::kMaxInputBytes);

  const auto start = std::chrono::steady_clock::now();
  XmlReader reader(tag);
  auto event = reader.next();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::seconds(30));
  ASSERT_TRUE(event.has_value()) << event.error();
  ASSERT_EQ(event->attributes.size(), kNames + 1);
  for (std::size_t i = 0; i < kNames; ++i) {
    ASSERT_EQ(event->attributes[i].name, "a" + std::to_string(i));
    ASSERT_EQ(event->attributes[i].value, "0") << i;
  }
  EXPECT_EQ(*event->attribute("width"), "3");

  // A few more than the hashed lookup starts at, repeated: the switch from
  // comparing names to the set loses none.
  std::string small = "<a";
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 20; ++i) small += " n" + std::to_string(i) + "='" + std::to_string(pass) + "'";
  }
  small += "/>";
  std::string expected = "<a";
  for (int i = 0; i < 20; ++i) expected += " n" + std::to_string(i) + "=0";
  EXPECT_EQ(events(small), Events{expected + "/>"});
}

TEST(XmlReader, FaultIsSticky) {
  XmlReader reader("</a><b/>");
  EXPECT_FALSE(reader.next().has_value());
  EXPECT_FALSE(reader.next().has_value());
}

}  // namespace
}  // namespace orvane::charts

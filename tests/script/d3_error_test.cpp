#include "script/d3_error.h"

#include <gtest/gtest.h>

namespace orvane::script {
namespace {

TEST(D3Error, MessagesNameTheStageThatFailed) {
  EXPECT_EQ(message({D3Error::Kind::QuickJs, "ReferenceError: x is not defined"}),
            "QuickJS execution error: ReferenceError: x is not defined");
  EXPECT_EQ(message({D3Error::Kind::Svg, "unexpected end"}), "SVG parsing error: unexpected end");
  EXPECT_EQ(message({D3Error::Kind::Json, "NaN"}), "JSON serialization error: NaN");
}

}  // namespace
}  // namespace orvane::script

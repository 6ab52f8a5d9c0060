/*
 * Fixes the exact text of render errors in two forms, a readable message and a debug form that
 * names the kind and its fields. One table builds errors through their factory functions and
 * compares both strings whole, so a change of wording or punctuation fails here. Separate tests
 * cover the underlying cause of I/O errors and the numeric values of the kinds.
 */
#include "model/render_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace orvane::model {
namespace {

struct Case {
  const char* name;
  RenderError error;
  const char* message;
  const char* debug;
};

// The font row shows how the forms differ: the message carries the quotes and the line break as
// they are, while the debug form escapes them. The EPIPE row needs a platform where that code is
// 32 and its system text is "Broken pipe".
TEST(RenderError, MessagesAndDebugForms) {
  const Case kCases[] = {
      {"init", RenderError::init("bad size"), "Backend initialization failed: bad size",
       R"(Init("bad size"))"},
      {"frame", RenderError::frame_failed(12, "worker died"),
       "Failed to render frame 12: worker died", R"(Frame { frame: 12, reason: "worker died" })"},
      {"encode", RenderError::image_encode("buffer too small"),
       "Image encode error: buffer too small", R"(ImageEncode("buffer too small"))"},
      {"image asset", RenderError::image_asset("/a/b.png", "not a PNG"),
       "Image asset error for /a/b.png: not a PNG",
       R"(ImageAsset { path: "/a/b.png", reason: "not a PNG" })"},
      {"media asset", RenderError::media_asset("clip.mp4", "probe failed"),
       "Media asset error for clip.mp4: probe failed",
       R"(MediaAsset { path: "clip.mp4", reason: "probe failed" })"},
      {"security", RenderError::security_violation("/etc/passwd", "outside roots"),
       "Security violation for /etc/passwd: outside roots",
       R"(SecurityViolation { path: "/etc/passwd", reason: "outside roots" })"},
      {"font", RenderError::font_asset("f.ttf", "say \"no\"\n"),
       "Font asset error for f.ttf: say \"no\"\n",
       R"(FontAsset { path: "f.ttf", reason: "say \"no\"\n" })"},
      {"scene", RenderError::scene("blur sigma out of range"),
       "Scene compositing error: blur sigma out of range", R"(Scene("blur sigma out of range"))"},
      {"cancelled", RenderError::cancelled(), "Render cancelled", "Cancelled"},
      {"timeout", RenderError::timeout(), "Render timed out", "Timeout"},
      {"io os", RenderError::io_os(EPIPE), "IO error: Broken pipe (os error 32)",
       R"(Io(Os { code: 32, message: "Broken pipe" }))"},
      {"io other", RenderError::io_other("unexpected end of stream"),
       "IO error: unexpected end of stream",
       R"(Io(Custom { message: "unexpected end of stream" }))"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message(c.error), c.message);
    EXPECT_EQ(debug_form(c.error), c.debug);
  }
}

// The source is the cause alone, without the "IO error: " prefix that the message puts before it.
TEST(RenderError, OnlyIoHasASource) {
  EXPECT_EQ(source_message(RenderError::io_os(ENOENT)), "No such file or directory (os error 2)");
  EXPECT_EQ(source_message(RenderError::io_other("short read")), "short read");
  EXPECT_EQ(source_message(RenderError::cancelled()), std::nullopt);
  EXPECT_EQ(source_message(RenderError::timeout()), std::nullopt);
  EXPECT_EQ(source_message(RenderError::frame_failed(1, "x")), std::nullopt);
}

// The values follow the order of the enumerators, so a kind inserted ahead of Scene or Io would
// shift their numbers and fail here.
TEST(RenderError, KindOrderMatchesTags) {
  EXPECT_EQ(static_cast<int>(RenderError::Kind::Init), 0);
  EXPECT_EQ(static_cast<int>(RenderError::Kind::Scene), 7);
  EXPECT_EQ(static_cast<int>(RenderError::Kind::Io), 10);
}

}  // namespace
}  // namespace orvane::model

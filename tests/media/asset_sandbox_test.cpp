#include "media/asset_sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "media_fixtures.h"

namespace orvane::media {
namespace {

namespace fs = std::filesystem;
using model::RenderError;

class AssetSandbox : public ::testing::Test {
 protected:
  // Runs before each test, so every test gets its own set of files and links.
  void SetUp() override {
    // Results are compared as text after links are followed, so this directory's own path must not
    // contain a link.
    dir_ = testing::fresh_dir("sandbox");
    root_ = dir_ / "assets";
    testing::write_file(root_ / "a.png", "a");
    testing::write_file(root_ / "img" / "b.png", "b");
    // The directory name begins with the root's name, so comparing paths as plain text prefixes
    // would wrongly accept this file.
    testing::write_file(dir_ / "assets2" / "a.png", "x");
    testing::write_file(dir_ / "outside.png", "o");
    // The link lies inside the root but its target does not, which shows whether the check uses
    // the target or the name.
    fs::create_symlink(dir_ / "outside.png", root_ / "link.png");
  }
  fs::path dir_;
  fs::path root_;
};

TEST_F(AssetSandbox, AcceptsFilesUnderARoot) {
  const AssetRoots roots = std::vector<std::string>{root_.string()};
  const AssetRoots trailing = std::vector<std::string>{root_.string() + "/"};
  // The first root does not exist; it must be passed over without hiding the one after it.
  const AssetRoots second = std::vector<std::string>{"/nonexistent", root_.string()};
  struct Case {
    const char* name;
    std::string source;
    // Points at the locals around it, which therefore have to be declared before the table and
    // outlive it.
    const AssetRoots* roots;
    fs::path expected;
  };
  // Holds no list at all, which means no restriction. A list that is present but empty is the
  // opposite and refuses every existing file.
  const AssetRoots none;
  const Case kCases[] = {
      {"plain", (root_ / "a.png").string(), &roots, root_ / "a.png"},
      {"dot-dot inside", (root_ / "img" / ".." / "a.png").string(), &roots, root_ / "a.png"},
      {"blanks around", "  \t" + (root_ / "a.png").string() + "\u3000", &roots, root_ / "a.png"},
      {"file URI", "file://" + (root_ / "a.png").string(), &roots, root_ / "a.png"},
      {"root with trailing separator", (root_ / "a.png").string(), &trailing, root_ / "a.png"},
      {"second root", (root_ / "img" / "b.png").string(), &second, root_ / "img" / "b.png"},
      {"the root itself", root_.string(), &roots, root_},
      {"no roots: anything existing", (dir_ / "outside.png").string(), &none, dir_ / "outside.png"},
      {"no roots: a link is followed", (root_ / "link.png").string(), &none, dir_ / "outside.png"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto resolved = resolve_asset_path(*c.roots, c.source);
    ASSERT_TRUE(resolved.has_value()) << model::message(resolved.error());
    // The result is the resolved path, not the source: dot-dot parts are gone and a link is
    // replaced by its target.
    EXPECT_EQ(*resolved, c.expected.string());
  }
}

TEST_F(AssetSandbox, RelativeSourcesResolveAgainstTheWorkingDirectory) {
  // Kept in a named variable so that it lives until the end of the test; the relative sources
  // below are looked up from dir_.
  testing::WorkingDirectory cwd(dir_);
  // The blanks on both sides are removed before the lookup, so this finds assets/a.png.
  auto resolved = resolve_asset_path(std::nullopt, " assets/a.png ");
  ASSERT_TRUE(resolved.has_value()) << model::message(resolved.error());
  EXPECT_EQ(*resolved, (root_ / "a.png").string());
  // "DATA:" in capitals is not a data URI: it is a relative path that does not exist.
  EXPECT_EQ(resolve_asset_path(std::nullopt, "DATA:image/png;base64,AA=="),
            std::unexpected(RenderError::media_asset("DATA:image/png;base64,AA==",
                                                     "No such file or directory (os error 2)")));
}

TEST_F(AssetSandbox, RefusesWithTheSourceAsGiven) {
  const std::string root = root_.string();
  const AssetRoots roots = std::vector<std::string>{root};
  const AssetRoots empty = std::vector<std::string>{};
  // Contains a quote, a backslash and a newline to check how roots are escaped in the message,
  // plus a relative root, which is listed but matches nothing.
  const AssetRoots odd = std::vector<std::string>{"/a\"b\\c\n", "relative/dir"};
  const std::string outside = (dir_ / "outside.png").string();
  const std::string missing_inside = (root_ / "missing.png").string();
  // Used with the empty root list: it still reports a missing file rather than a violation, which
  // fixes the order of the two checks.
  const std::string missing_outside = (dir_ / "missing.png").string();
  const std::string link = (root_ / "link.png").string();
  const std::string sibling = (dir_ / "assets2" / "a.png").string();
  // Also the start of the message for the link case. There the error's path is the link as given,
  // while the text names the outside file it leads to.
  const std::string outside_message = "path '" + outside + "' is outside allowed sandbox roots: ";
  struct Case {
    const char* name;
    // A std::string with an explicit length where needed: the NUL case is 7 bytes long, and a
    // plain C string would end after its first letter.
    std::string source;
    const AssetRoots* roots;
    RenderError expected;
  };
  const Case kCases[] = {
      {"empty", "", &roots, RenderError::media_asset("", "source path is empty")},
      {"blank", " \n ", &roots, RenderError::media_asset(" \n ", "source path is empty")},
      {"remote", "https://x.org/a.png", &roots,
       RenderError::media_asset("https://x.org/a.png", "only local paths and file:// URIs are supported")},
      {"scheme inside", "clips/a://b.mp4", &roots,
       RenderError::media_asset("clips/a://b.mp4", "only local paths and file:// URIs are supported")},
      {"upper-case file URI", "FILE:///srv/a.png", &roots,
       RenderError::media_asset("FILE:///srv/a.png", "only local paths and file:// URIs are supported")},
      {"data URI", " data:image/png;base64,AA==", &roots,
       RenderError::media_asset(" data:image/png;base64,AA==",
                                "only local paths and file:// URIs are supported")},
      {"bare file URI is the empty path", "file://", &roots,
       RenderError::media_asset("file://", "No such file or directory (os error 2)")},
      {"NUL byte", std::string("a\0b.png", 7), &roots,
       RenderError::media_asset(std::string("a\0b.png", 7), "file name contained an unexpected NUL byte")},
      {"missing inside", missing_inside, &roots,
       RenderError::media_asset(missing_inside, "No such file or directory (os error 2)")},
      {"missing outside is checked first", missing_outside, &empty,
       RenderError::media_asset(missing_outside, "No such file or directory (os error 2)")},
      {"outside", outside, &roots,
       RenderError::security_violation(outside, outside_message + "[\"" + root + "\"]")},
      {"link out of the root names its target", link, &roots,
       RenderError::security_violation(link, outside_message + "[\"" + root + "\"]")},
      {"sibling with a longer name", sibling, &roots,
       RenderError::security_violation(
           sibling, "path '" + sibling + "' is outside allowed sandbox roots: [\"" + root + "\"]")},
      {"empty root list", outside, &empty, RenderError::security_violation(outside, outside_message + "[]")},
      {"escaped roots; a relative root never matches", outside, &odd,
       RenderError::security_violation(outside, outside_message + "[\"/a\\\"b\\\\c\\n\", \"relative/dir\"]")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Compares the whole error, so a trimmed or resolved source in place of the given one fails;
    // the blank case, for example, must still carry its spaces and newline.
    EXPECT_EQ(resolve_asset_path(*c.roots, c.source), std::unexpected(c.expected));
  }
}

TEST(AssetSandboxErrors, OnlyMediaAssetBecomesImageAsset) {
  // The path and the reason pass through unchanged and only the kind differs.
  EXPECT_EQ(as_image_asset_error(RenderError::media_asset("p", "r")), RenderError::image_asset("p", "r"));
  // A sandbox refusal must keep its kind, so that callers can still tell it from an unreadable
  // image.
  EXPECT_EQ(as_image_asset_error(RenderError::security_violation("p", "r")),
            RenderError::security_violation("p", "r"));
}

}  // namespace
}  // namespace orvane::media

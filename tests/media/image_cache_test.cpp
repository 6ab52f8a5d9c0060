#include "media/image_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/source_text.h"
#include "base/text_digest.h"
#include "image_fixtures.h"
#include "media/image_decoding.h"
#include "media_fixtures.h"

namespace orvane::media {
namespace {

namespace fs = std::filesystem;
using model::RenderError;
using testing::Pixels;

// A 2x2 PNG with a half-transparent pixel: straight alpha must come back as written.
const Pixels kPixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 128, 64, 32, 128};

// A red square on a transparent 4x2 canvas, half covered at 50% opacity.
constexpr std::string_view kSvg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='2'>"
    "<rect x='0' y='0' width='2' height='2' fill='#ff0000' fill-opacity='0.5'/></svg>";

// The samples are shared by the whole suite and must be left as they are. The test that deletes a
// file writes an extra one for it, so the order of the tests does not matter.
class ImageCacheTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(testing::fresh_dir("image-cache"));
    testing::write_file(*dir_ / "a.png", testing::png_bytes(2, 2, kPixels));
    testing::write_file(*dir_ / "b.webp", testing::webp_bytes(2, 2, kPixels));
    testing::write_file(*dir_ / "c.bmp", testing::bmp_bytes());
    testing::write_tiff((*dir_ / "g.tif").string(), 2, 2, kPixels);
    testing::write_file(*dir_ / "d.gif", testing::gif_bytes(2, 1, {{0, 0, 2, 1, {1, 3}, 0, 10}}));
    testing::write_file(*dir_ / "E.SVG", std::string(kSvg));
    testing::write_file(*dir_ / ".svg", std::string(kSvg));
    testing::write_file(*dir_ / "png-named.jpg", testing::png_bytes(2, 2, kPixels));
    testing::write_file(*dir_ / "thin.svg",
                        "<svg xmlns='http://www.w3.org/2000/svg' width='0.4' height='3'/>");
    testing::write_file(*dir_ / "huge.svg",
                        "<svg xmlns='http://www.w3.org/2000/svg' width='20000' height='20000'/>");
    testing::write_file(*dir_ / "broken.svg", "<svg");
    testing::write_file(*dir_ / "text.png", "not an image");
    fs::create_directories(*dir_ / "sub");
    // Needs a working ffmpeg on the machine; the assertion reports a failed run here and not later
    // as a missing f.jpg.
    ASSERT_TRUE(testing::run_ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=4x2", "-frames:v", "1",
                                     (*dir_ / "f.jpg").string()}));
  }
  static void TearDownTestSuite() { delete dir_; }

  static std::string path(const char* name) { return (*dir_ / name).string(); }

  // Static because gtest builds a new fixture object for each test, while the directory is made
  // once. It points to a path only between SetUpTestSuite and TearDownTestSuite.
  static fs::path* dir_;
};
fs::path* ImageCacheTest::dir_ = nullptr;

Pixels pixels_of(const model::RgbaImage& image) {
  return Pixels(image.bytes().begin(), image.bytes().end());
}

// Raster formats are told by content, SVG by its extension in either case. In E.SVG the opacity of
// 0.5 gives alpha 128, and red must read 255 again and not the premultiplied 128.
TEST_F(ImageCacheTest, DecodesFilesByContentAndSvgByName) {
  struct Case {
    const char* file;
    std::uint32_t width, height;
    Pixels pixels;
  };
  const Case kCases[] = {
      {"a.png", 2, 2, kPixels},
      {"b.webp", 2, 2, kPixels},
      {"g.tif", 2, 2, kPixels},  // premultiplied by libtiff, turned back
      {"c.bmp", 2, 1, {255, 0, 0, 255, 0, 0, 255, 255}},
      {"d.gif", 2, 1, {255, 0, 0, 255, 0, 0, 255, 255}},
      {"png-named.jpg", 2, 2, kPixels},  // the content decides, not the name
      // premultiplied rendering turned back into straight alpha
      {"E.SVG", 4, 2, {255, 0, 0, 128, 255, 0, 0, 128, 0, 0, 0, 0, 0, 0, 0, 0,
                       255, 0, 0, 128, 255, 0, 0, 128, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"thin.svg", 1, 3, Pixels(12, 0)},  // a width of 0.4 rounds to 0, raised to 1
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    ImageCache cache;
    auto image = load_image(cache, path(c.file), std::nullopt);
    ASSERT_TRUE(image.has_value()) << model::message(image.error());
    EXPECT_EQ(image->raster->width(), c.width);
    EXPECT_EQ(image->raster->height(), c.height);
    EXPECT_EQ(pixels_of(*image->raster), c.pixels);
  }

  ImageCache cache;
  auto jpeg = load_image(cache, path("f.jpg"), std::nullopt);
  ASSERT_TRUE(jpeg.has_value()) << model::message(jpeg.error());
  // Must hold before the pixel is read: first(4) on a span of fewer than four bytes is undefined.
  ASSERT_EQ(jpeg->raster->width(), 4u);
  const auto first = jpeg->raster->bytes().first(4);
  EXPECT_NEAR(first[0], 255, 8);  // lossy, so near red
  EXPECT_NEAR(first[1], 0, 8);
  EXPECT_EQ(first[3], 255);
}

TEST_F(ImageCacheTest, ReportsFileFailures) {
  // Only the sub directory is allowed. The file a.png exists one level above it, so it is refused
  // as a security violation and not as missing.
  const AssetRoots roots = std::vector<std::string>{(*dir_ / "sub").string()};
  struct Case {
    std::string source;
    const AssetRoots* roots;
    RenderError expected;
  };
  const AssetRoots none;
  // The source with a leading space expects a path without it: the text is trimmed before the
  // sandbox check and before it enters the message.
  const Case kCases[] = {
      {path("missing.png"), &none,
       RenderError::image_asset(path("missing.png"), "No such file or directory (os error 2)")},
      {" " + path("a.png"), &roots,
       RenderError::security_violation(path("a.png"), "path '" + path("a.png") +
                                                          "' is outside allowed sandbox roots: [\"" +
                                                          (*dir_ / "sub").string() + "\"]")},
      {path("text.png"), &none,
       RenderError::image_asset(path("text.png"), "the image format could not be determined")},
      {path(".svg"), &none,  // a name that is only ".svg" has no extension
       RenderError::image_asset(path(".svg"), "the image format could not be determined")},
      {path("sub"), &none, RenderError::image_asset(path("sub"), "Is a directory (os error 21)")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    ImageCache cache;
    EXPECT_EQ(load_image(cache, c.source, *c.roots), std::unexpected(c.expected));
  }

  ImageCache cache;
  auto broken = load_image(cache, path("broken.svg"), std::nullopt);
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().reason.starts_with("invalid SVG: ")) << broken.error().reason;
}

TEST_F(ImageCacheTest, SpellingsOfOneFileShareAnEntry) {
  ImageCache cache;
  auto first = load_image(cache, path("a.png"), std::nullopt);
  ASSERT_TRUE(first.has_value());
  testing::WorkingDirectory cwd(*dir_);
  auto relative = load_image(cache, "./sub/../a.png", std::nullopt);
  auto uri = load_image(cache, "file://" + path("a.png"), std::nullopt);
  ASSERT_TRUE(relative.has_value() && uri.has_value());
  EXPECT_EQ(*relative, *first);
  EXPECT_EQ(*uri, *first);
  EXPECT_EQ(cache.bytes_total(), 16u);
}

// The file is looked up on disk at each load, before the cache can answer, so a raster still held
// does not hide that its file is gone.
TEST_F(ImageCacheTest, DeletedFileFailsAlthoughCached) {
  testing::write_file(*dir_ / "gone.png", testing::png_bytes(2, 2, kPixels));
  ImageCache cache;
  ASSERT_TRUE(load_image(cache, path("gone.png"), std::nullopt).has_value());
  fs::remove(*dir_ / "gone.png");
  EXPECT_EQ(load_image(cache, path("gone.png"), std::nullopt),
            std::unexpected(RenderError::image_asset(path("gone.png"),
                                                     "No such file or directory (os error 2)")));
}

// The key of a decoded raster from `source`.
ImageKey key_of(std::string_view source) { return ImageKey{base::text_digest(source)}; }

// Makes a one-row image that costs width * 4 bytes in the cache. Each call gives a new object, so
// comparing handles tells apart images with equal pixels.
SharedImage image_of(std::uint32_t width) {
  return std::make_shared<const model::RgbaImage>(*model::RgbaImage::create(width, 1));
}

TEST(ImageCacheEviction, EvictsLeastRecentlyUsed) {
  ImageCache cache(12);
  const SharedImage a = image_of(1);
  const SharedImage b = image_of(1);
  ASSERT_EQ(cache.insert(key_of("a"), a), a);
  ASSERT_EQ(cache.insert(key_of("b"), b), b);
  // This lookup makes "a" the more recently used of the two; without it "a" would be evicted below
  // in place of "b".
  ASSERT_EQ(cache.get(key_of("a")), a);
  const SharedImage c = image_of(2);  // 4 + 4 + 8 > 12: the oldest, "b", goes
  EXPECT_EQ(cache.insert(key_of("c"), c), c);
  EXPECT_EQ(cache.get(key_of("b")), nullptr);
  EXPECT_EQ(cache.get(key_of("a")), a);
  EXPECT_EQ(cache.bytes_total(), 12u);
  // A second insert under a held key keeps the first image.
  EXPECT_EQ(cache.insert(key_of("a"), image_of(1)), a);
}

// An image the budget cannot hold would be decoded again at every draw: it is refused,
// at one byte over the budget, and kept at the budget.
TEST(ImageCacheEviction, ImagesOverTheBudgetAreRefused) {
  EXPECT_EQ(ImageCache(0).budget_bytes(), 1u);  // raised to 1
  const std::string uri = "data:image/png;base64," + testing::base64(testing::png_bytes(2, 2, kPixels));
  ImageCache small(15);
  EXPECT_EQ(load_image(small, uri, std::nullopt),
            std::unexpected(RenderError::image_asset(
                base::source_in_message(uri),
                "decoded image of 2x2 pixels needs 16 bytes, more than the image cache budget "
                     "of 15 bytes (ORVANE_IMAGE_CACHE_BYTES sets it)")));
  EXPECT_EQ(small.bytes_total(), 0u);
  ImageCache exact(16);
  auto first = load_image(exact, uri, std::nullopt);
  auto second = load_image(exact, uri, std::nullopt);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(*first, *second);  // decoded once
  EXPECT_EQ(pixels_of(*second->raster), kPixels);
  EXPECT_EQ(exact.bytes_total(), 16u);
}

TEST(ImageCacheDataUri, DecodesEveryType) {
  const std::string png = testing::base64(testing::png_bytes(2, 2, kPixels));
  const std::string webp = testing::base64(testing::webp_bytes(2, 2, kPixels));
  const Pixels svg_pixels = {255, 0, 0, 128, 255, 0, 0, 128, 0, 0, 0, 0, 0, 0, 0, 0,
                             255, 0, 0, 128, 255, 0, 0, 128, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    std::string uri;
    Pixels pixels;
  };
  // White space around the URI is trimmed and extra parameters before the comma are accepted. SVG
  // may come as base64, percent-encoded or plain text; the encoded case escapes the angle brackets
  // and the # of the colour, and must draw the same picture as kSvg.
  const Case kCases[] = {
      {"data:image/png;base64," + png, kPixels},
      {"  data:image/png;charset=utf-8;base64," + png + "\n", kPixels},
      {"data:image/webp;base64," + webp, kPixels},
      {"data:image/svg+xml;base64," + testing::base64(kSvg), svg_pixels},
      {"data:image/svg+xml;utf8,%3Csvg xmlns='http://www.w3.org/2000/svg' width='4' height='2'%3E"
       "%3Crect x='0' y='0' width='2' height='2' fill='%23ff0000' fill-opacity='0.5'/%3E%3C/svg%3E",
       svg_pixels},
      // "%" before a non-hexadecimal character stays in the text
      {"data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg' width='1' height='1'><desc>100%zz</desc></svg>",
       Pixels(4, 0)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.uri.substr(0, 40));
    ImageCache cache;
    auto image = load_image(cache, c.uri, std::nullopt);
    ASSERT_TRUE(image.has_value()) << model::message(image.error());
    EXPECT_EQ(pixels_of(*image->raster), c.pixels);
  }
}

TEST(ImageCacheDataUri, CachesByTheWholeTrimmedText) {
  const std::string png = testing::base64(testing::png_bytes(2, 2, kPixels));
  ImageCache cache;
  auto first = load_image(cache, " data:image/png;base64," + png, std::nullopt);
  auto same = load_image(cache, "data:image/png;base64," + png + " ", std::nullopt);
  auto other = load_image(cache, "data:image/png;x=1;base64," + png, std::nullopt);
  ASSERT_TRUE(first.has_value() && same.has_value() && other.has_value());
  EXPECT_EQ(*same, *first);
  // The parameter x=1 changes the text but not the picture. The pixels are the same and the
  // results still differ, which gives two entries of 16 bytes.
  EXPECT_NE(*other, *first);
  EXPECT_EQ(cache.bytes_total(), 32u);
}

TEST(ImageCacheDataUri, RefusesBadUris) {
  const std::string png = testing::base64(testing::png_bytes(2, 2, kPixels));
  // Begins with the JPEG signature under a PNG label. In a data URI the declared type picks the
  // decoder, so this is refused, while for raster files the content decides.
  const std::string jpeg_as_png = "data:image/png;base64," + testing::base64("\xff\xd8\xff\xe0 not really");
  struct Case {
    const char* name;
    std::string uri;
    std::string reason;
  };
  // Offsets count from the start of the payload, not of the URI. The four symbols iVBO take
  // offsets 0 to 3, so the line feed is at 4. Zg ends after two symbols, and its padding is missed
  // at 2. Zm9vZ has one symbol beyond a group of four, too few bits for a byte, hence the length
  // error. In the SVG the opening tag fills indexes 0 to 4, and the decoded byte 0xFF is at 5.
  const Case kCases[] = {
      {"no comma", "data:image/png;base64", "data URI is missing its payload"},
      {"capital type", "data:IMAGE/PNG;base64," + png, "only PNG, JPEG, WebP, and SVG data URIs are supported"},
      {"misspelt type", "data:image/jpg;base64," + png, "only PNG, JPEG, WebP, and SVG data URIs are supported"},
      {"empty type", "data:;base64," + png, "only PNG, JPEG, WebP, and SVG data URIs are supported"},
      {"raster without base64", "data:image/png," + png, "PNG, JPEG, and WebP data URIs must be base64-encoded"},
      {"line break", "data:image/png;base64,iVBO\nRw0K", "invalid base64 image data: invalid byte 0x0A at offset 4"},
      {"no padding", "data:image/png;base64,Zg", "invalid base64 image data: invalid padding at offset 2"},
      {"one symbol over", "data:image/png;base64,Zm9vZ", "invalid base64 image data: invalid length"},
      {"bad UTF-8 in SVG", "data:image/svg+xml,<svg>%FF</svg>",
       "invalid percent-encoded SVG data: invalid utf-8 sequence from index 5"},
      {"content is not the named type", jpeg_as_png, "Not a PNG file"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ImageCache cache;
    // Named as every media error names a source (long data URIs cut short).
    EXPECT_EQ(load_image(cache, c.uri, std::vector<std::string>{}),
              std::unexpected(RenderError::image_asset(base::source_in_message(c.uri), c.reason)));
  }
}

// The payload limits, at the limit and one past it. Zero bytes encode as runs of
// "A", so the texts of tens of megabytes are built in place.
TEST(ImageCacheDataUri, LimitsBothPayloadSizes) {
  struct Case {
    const char* name;
    const char* prefix;
    std::size_t run;     // characters "A" after the prefix
    const char* suffix;
    const char* reason;
  };
  // Base64 turns four characters into three bytes: 44739244 / 4 * 3 = 33554433, one over the
  // limit, while 44739240 / 4 * 3 = 33554430 plus two bytes from "AAA=" is exactly 33554432. The
  // length 44739247 is not a multiple of four, so the first case also shows that the text size is
  // checked before the encoding; otherwise the reason would name bad base64.
  const Case kCases[] = {
      {"base64 text one past the limit", "data:image/png;base64,", 44739247, "", "data URI exceeds the 33554432 byte limit"},
      {"SVG text one past the limit", "data:image/svg+xml,", 44739247, "", "data URI exceeds the 33554432 byte limit"},
      // 44739244 characters, within the text limit, decode to 33554433 zero bytes
      {"decoded one past the limit", "data:image/png;base64,", 44739244, "", "data URI exceeds the 33554432 byte limit"},
      // 33554432 zero bytes pass the size checks; the PNG decoder refuses them
      {"decoded at the limit", "data:image/png;base64,", 44739240, "AAA=", "Not a PNG file"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string uri = c.prefix;
    uri.append(c.run, 'A');
    uri += c.suffix;
    ImageCache cache;
    auto image = load_image(cache, uri, std::nullopt);
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error().kind, RenderError::Kind::ImageAsset);
    // The error names the tens of megabytes by their start and size only.
    EXPECT_EQ(image.error().path, uri.substr(0, 48) + "... (" + std::to_string(uri.size()) + " bytes)");
    EXPECT_EQ(image.error().reason, c.reason);
  }
}

}  // namespace
}  // namespace orvane::media

namespace orvane::media {
namespace {

// Workers that miss on one key at once may each decode it, but all end up with
// the one image the cache keeps.
TEST(ImageCacheConcurrency, SimultaneousMissesShareTheStoredImage) {
  const std::string uri = "data:image/png;base64," + testing::base64(testing::png_bytes(2, 2, kPixels));
  ImageCache cache;
  // One slot per worker, sized before the threads start. The vector does not grow while they run
  // and no two write the same element, so no lock is needed.
  std::vector<SharedImage> results(8);
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < results.size(); ++i) {
    workers.emplace_back([&, i] {
      auto image = load_image(cache, uri, std::nullopt);
      // A failed load leaves its slot null, which then differs from the held image and fails the
      // test after the join.
      if (image) results[i] = image->raster;
    });
  }
  for (std::thread& worker : workers) worker.join();
  // A data URI is keyed by the digest of its trimmed text. This one has nothing to trim, so
  // key_of(uri) finds the entry the workers filled.
  const SharedImage held = cache.get(key_of(uri));
  ASSERT_NE(held, nullptr);
  for (const SharedImage& result : results) EXPECT_EQ(result, held);
  EXPECT_EQ(cache.bytes_total(), 16u);
}

}  // namespace
}  // namespace orvane::media

namespace orvane::media {
namespace {

// Names that are not UTF-8 read alike as text ("\xff" and "\xfe" both show as
// U+FFFD) but are different files with their own entries.
TEST(ImageCacheKeys, NamesThatAreNotUtf8StayApart) {
  // The two names differ in one byte only. A key made from the name as text would be the same for
  // both, and the second load would return the red pixel.
  const fs::path dir = testing::fresh_dir("image-bytes");
  const std::string first = (dir / "\xff.png").string();
  const std::string second = (dir / "\xfe.png").string();
  testing::write_file(first, testing::png_bytes(1, 1, {255, 0, 0, 255}));
  testing::write_file(second, testing::png_bytes(1, 1, {0, 0, 255, 255}));
  ImageCache cache;
  auto red = load_image(cache, first, std::nullopt);
  auto blue = load_image(cache, second, std::nullopt);
  ASSERT_TRUE(red.has_value() && blue.has_value());
  EXPECT_EQ(pixels_of(*red->raster), (Pixels{255, 0, 0, 255}));
  EXPECT_EQ(pixels_of(*blue->raster), (Pixels{0, 0, 255, 255}));
  // Messages show the path as text.
  fs::remove(dir / "\xfe.png");
  fs::create_directory(dir / "\xfe.png");
  ImageCache fresh;
  // The bytes EF BF BD are U+FFFD in UTF-8, shown in place of 0xFE. The directory is still reached
  // by its real name, or the error would say that nothing exists there.
  EXPECT_EQ(load_image(fresh, second, std::nullopt),
            std::unexpected(model::RenderError::image_asset((dir / "\xEF\xBF\xBD.png").string(),
                                                            "Is a directory (os error 21)")));
}

}  // namespace
}  // namespace orvane::media

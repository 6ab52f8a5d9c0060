/*
 * Checks how ffprobe's JSON answer turns into a video's displayed size and duration. Table cases
 * build the answer text by hand, feed it to parse_probe_output, and pass the parsed result on to
 * video_metadata_from, so malformed JSON and unusable video data are tested as separate kinds of
 * failure. The helpers for frame rates, durations, rotations and file arguments are called
 * directly with literal values. Only the last test goes through probe_video on real files, which
 * needs the video fixtures.
 */
#include "media/video_probe.h"

#include <gtest/gtest.h>

#include "media/media_formats.h"
#include "media_fixtures.h"

namespace orvane::media {
namespace {

using model::RenderError;

// Wraps the comma-separated stream objects in the top-level object and leaves the "format" key out
// entirely when no format is given. The prefix {"streams":[ is 12 characters long, so the first
// stream object starts at column 13; the columns expected in RefusesUnreadableAnswers depend on
// that.
std::string answer(std::string_view streams, std::string_view format = "") {
  std::string out = "{\"streams\":[" + std::string(streams) + "]";
  if (!format.empty()) out += ",\"format\":" + std::string(format);
  return out + "}\n";
}

constexpr const char* kVideo = R"({"index":0,"codec_type":"video","width":1920,"height":1080,"duration":"12.5"})";

TEST(VideoProbe, DerivesMetadataFromTheAnswer) {
  struct Case {
    const char* name;
    std::string json;
    // Holds either the metadata or the error text, so one comparison covers both the accepted and
    // the refused cases.
    std::expected<VideoMetadata, std::string> expected;
  };
  const auto meta = [](std::uint32_t w, std::uint32_t h, std::optional<double> d) {
    return std::expected<VideoMetadata, std::string>(VideoMetadata{w, h, d});
  };
  const auto fault = [](std::string text) { return std::expected<VideoMetadata, std::string>(std::unexpected(text)); };
  // Rotation decides whether width and height change places: -90 turns 1920x1080 into 1080x1920,
  // while 180 keeps 20x10. Side data beats the tag even when its rotation is 0, and an entry
  // without a rotation is passed over. The size limit is inclusive: 8192 x 8192 is exactly
  // 67108864 pixels and passes, one more row does not.
  const Case kCases[] = {
      {"plain", answer(kVideo), meta(1920, 1080, 12.5)},
      {"audio first, video second",
       answer(R"({"index":0,"codec_type":"audio"},{"index":1,"codec_type":"video","width":640,"height":360})"),
       meta(640, 360, std::nullopt)},
      {"two video streams: the first",
       answer(std::string(kVideo) + R"(,{"index":1,"codec_type":"video","width":10,"height":10})"),
       meta(1920, 1080, 12.5)},
      {"side data -90 swaps",
       answer(R"({"index":0,"codec_type":"video","width":1920,"height":1080,"side_data_list":[{"rotation":-90}]})"),
       meta(1080, 1920, std::nullopt)},
      {"side data wins over the tag",
       answer(R"({"index":0,"codec_type":"video","width":1920,"height":1080,"tags":{"rotate":"90"},"side_data_list":[{},{"rotation":0}]})"),
       meta(1920, 1080, std::nullopt)},
      {"tag +90 swaps",
       answer(R"({"index":0,"codec_type":"video","width":20,"height":10,"tags":{"rotate":"+90"}})"),
       meta(10, 20, std::nullopt)},
      {"tag with a blank counts as 0",
       answer(R"({"index":0,"codec_type":"video","width":20,"height":10,"tags":{"rotate":" 90"}})"),
       meta(20, 10, std::nullopt)},
      {"tag 90.0 counts as 0",
       answer(R"({"index":0,"codec_type":"video","width":20,"height":10,"tags":{"rotate":"90.0"}})"),
       meta(20, 10, std::nullopt)},
      {"180 keeps the size",
       answer(R"({"index":0,"codec_type":"video","width":20,"height":10,"side_data_list":[{"rotation":180}]})"),
       meta(20, 10, std::nullopt)},
      {"format duration when the stream has none",
       answer(R"({"index":0,"codec_type":"video","width":2,"height":2})", R"({"duration":"10.000000"})"),
       meta(2, 2, 10.0)},
      {"N/A and no format duration",
       answer(R"({"index":0,"codec_type":"video","width":2,"height":2,"duration":"N/A"})"),
       meta(2, 2, std::nullopt)},
      {"8192 x 8192 passes",
       answer(R"({"index":0,"codec_type":"video","width":8192,"height":8192})"), meta(8192, 8192, std::nullopt)},
      {"8192 x 8193 does not",
       answer(R"({"index":0,"codec_type":"video","width":8192,"height":8193})"),
       fault("video dimensions 8192x8193 exceed the decoded-frame limit of 67108864 pixels")},
      {"width 0", answer(R"({"index":0,"codec_type":"video","width":0,"height":5})"), fault("video width is missing")},
      {"no height", answer(R"({"index":0,"codec_type":"video","width":5,"height":null})"),
       fault("video height is missing")},
      {"no streams key", "{\"format\":{}}", fault("no video stream found")},
      {"audio only", answer(R"({"index":0,"codec_type":"audio"})"), fault("no video stream found")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto probe = parse_probe_output(c.json);
    // Every case here must parse, since the expected faults come from the second step. A failed
    // assertion leaves the test, so the dereference below is not reached without a value.
    ASSERT_TRUE(probe.has_value()) << probe.error();
    EXPECT_EQ(video_metadata_from(*probe), c.expected);
  }
}

TEST(VideoProbe, RefusesUnreadableAnswers) {
  struct Case {
    std::string json;
    std::string fault;
  };
  // Columns count from 1 and point at the first character of the offending token. For the
  // duplicate key, the object opens at 13, the first "index" fills 14 to 20, the colon, 0 and
  // comma follow, and the second key's quote is at 24.
  const Case kCases[] = {
      {answer(R"({"codec_type":"video"})"), "missing field `index` at line 1 column 13"},
      {answer(R"({"index":0,"index":1})"), "duplicate field `index` at line 1 column 24"},
      {answer(R"({"index":-1})"), "invalid value: integer `-1`, expected u64 at line 1 column 22"},
      {answer(R"({"index":0,"width":4294967296})"), "invalid value: integer `4294967296`, expected u32 at line 1 column 32"},
      {answer(R"({"index":0,"width":"7"})"), "invalid type: string \"7\", expected u32 at line 1 column 32"},
      {answer(R"({"index":0,"tags":{"rotate":90}})"), "invalid type: integer `90`, expected a string at line 1 column 41"},
      {answer(R"({"index":0,"side_data_list":null})"), "invalid type: null, expected a sequence at line 1 column 41"},
      {"{\"streams\":null}", "invalid type: null, expected a sequence at line 1 column 12"},
      {"{\"format\":null}", "invalid type: null, expected struct ProbeFormat at line 1 column 11"},
      {"{} x", "trailing characters at line 1 column 4"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(parse_probe_output(c.json).error(), c.fault);
  }
}

TEST(VideoProbe, ParsesRatesDurationsAndRotations) {
  struct Rate {
    const char* text;
    std::optional<double> rate;
  };
  // Both a fraction and a plain number are accepted, and exponents too: 1e3/2 gives 500. A zero on
  // either side yields no rate, and so do two negative parts, although -30/-1 would divide to a
  // positive 30.
  const Rate kRates[] = {{"30000/1001", 30000.0 / 1001.0}, {"24000/1001", 24000.0 / 1001.0},
                         {"25/1", 25.0}, {"30", 30.0}, {"1e3/2", 500.0}, {"0/0", std::nullopt},
                         {"30/0", std::nullopt}, {"0/1", std::nullopt}, {"-30/-1", std::nullopt},
                         {"1/2/3", std::nullopt}, {"abc", std::nullopt}, {"0", std::nullopt}};
  for (const Rate& c : kRates) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_frame_rate(c.text), c.rate);
  }
  struct Duration {
    std::optional<std::string> text;
    std::optional<double> seconds;
  };
  // Only a finite number above zero counts as a duration; empty and absent text both give none.
  const Duration kDurations[] = {{"12.5", 12.5}, {"0", std::nullopt}, {"-1", std::nullopt},
                                 {"N/A", std::nullopt}, {"inf", std::nullopt}, {"", std::nullopt},
                                 {std::nullopt, std::nullopt}};
  for (const Duration& c : kDurations) {
    SCOPED_TRACE(c.text.value_or("(absent)"));
    EXPECT_EQ(parse_probe_duration(c.text), c.seconds);
  }
  struct Rotation {
    std::int32_t degrees;
    std::uint32_t reduced;
  };
  // Angles are reduced to 0 through 359 by whole turns, so -90 becomes 270 and 450 becomes 90.
  // They are not rounded to quarter turns: 45 stays 45.
  const Rotation kRotations[] = {{-90, 270}, {-270, 90}, {450, 90}, {-360, 0}, {45, 45}, {359, 359}};
  for (const Rotation& c : kRotations) {
    ProbeStream stream;
    stream.side_data_list = {{c.degrees}};
    EXPECT_EQ(probe_rotation(stream), c.reduced) << c.degrees;
  }
  ProbeStream tagged;
  tagged.tags["rotate"] = "2147483648";  // beyond 32 bits: 0
  EXPECT_EQ(probe_rotation(tagged), 0u);
}

// A relative name gets a leading "./" because ffprobe would read "-i.mp4" as an option and
// "concat:a.mp4" as a protocol. An absolute path is left as it is.
TEST(VideoProbe, ProgramPathsAreNeverOptions) {
  EXPECT_EQ(media_program_path("/srv/a.mp4"), "/srv/a.mp4");
  EXPECT_EQ(media_program_path("-i.mp4"), "./-i.mp4");
  EXPECT_EQ(media_program_path("concat:a.mp4"), "./concat:a.mp4");
  // The caller's arguments go after the log level and before the output format; the file comes
  // last, already prefixed.
  EXPECT_EQ(ffprobe_arguments("-a.mp4", {"-show_entries", "format=duration"}),
            (std::vector<std::string>{"ffprobe", "-v", "error", "-show_entries", "format=duration",
                                      "-of", "json", "-format_whitelist", std::string(kMediaDemuxers),
                                      "./-a.mp4"}));
}

TEST(VideoProbe, RunsFfprobe) {
  const auto& videos = testing::video_fixtures();
  ASSERT_TRUE(videos.ok);
  EXPECT_EQ(probe_video(videos.clip.string()), (VideoMetadata{16, 8, 8.0}));
  EXPECT_EQ(probe_video(videos.rotated.string()), (VideoMetadata{8, 16, 0.5}));

  // The name has a video extension but the content is plain text, so the failure comes from
  // reading the file, not from its being absent.
  const auto text = videos.dir / "notes.mp4";
  testing::write_file(text, "not a video");
  auto failed = probe_video(text.string());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().path, text.string());
  // ffprobe's own text, trimmed: its last line names the file.
  EXPECT_TRUE(failed.error().reason.starts_with("FFprobe failed: [mov")) << failed.error().reason;
  EXPECT_TRUE(failed.error().reason.ends_with(text.string() + ": Invalid data found when processing input"))
      << failed.error().reason;
}

}  // namespace
}  // namespace orvane::media

namespace orvane::media {
// GoogleTest finds this overload through the argument's namespace, so it stands outside the
// unnamed one. A failed comparison then shows, for example, "1920x1080 12.500000".
void PrintTo(const VideoMetadata& m, std::ostream* out) {
  *out << m.width << "x" << m.height << " " << (m.duration ? std::to_string(*m.duration) : "none");
}
}  // namespace orvane::media

#include "media/media_formats.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
}

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "media/audio_decoding.h"
#include "media/file_bytes.h"
#include "media/video_probe.h"
#include "media_fixtures.h"

namespace orvane::media {
namespace {

namespace fs = std::filesystem;
using model::RenderError;

// The demuxers of the installed FFmpeg that the list lets through: each reads
// its one input only. A new FFmpeg that adds a demuxer under a listed name
// shows here.
TEST(MediaFormats, TheListLetsThroughOnlySingleFileDemuxers) {
  const std::string list(kMediaDemuxers);
  std::set<std::string> matched;
  void* state = nullptr;
  while (const AVInputFormat* format = av_demuxer_iterate(&state)) {
    if (av_match_list(format->name, list.c_str(), ',') > 0) matched.insert(format->name);
  }
  EXPECT_EQ(matched, (std::set<std::string>{"mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "avi", "mpegts", "gif",
                                            "mp3", "aac", "wav", "aiff", "flac", "ogg", "mulaw"}));
}

class MediaFormatsFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(testing::fresh_dir("formats"));
    const fs::path& d = *dir_;
    // The file a list names, "outside" wherever the list is.
    ASSERT_TRUE(testing::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=8000:duration=0.5",
                                     (d / "named.ts").string(), (d / "named.wav").string()}));
    testing::write_file(d / "hls.wav", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.5,\n" + (d / "named.ts").string() +
                                           "\n#EXT-X-ENDLIST\n");
    testing::write_file(d / "dash.wav",
                        "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
                        "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\" type=\"static\" "
                        "mediaPresentationDuration=\"PT0.5S\" minBufferTime=\"PT1S\"><Period>"
                        "<AdaptationSet mimeType=\"audio/mp2t\"><Representation id=\"0\" bandwidth=\"1000\"><BaseURL>" +
                            (d / "named.ts").string() + "</BaseURL></Representation></AdaptationSet></Period></MPD>\n");
    testing::write_file(d / "concat.wav", "ffconcat version 1.0\nfile named.wav\n");
    testing::write_file(d / "text.wav", "this is not audio at all, just some words\n");
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string path(const char* name) { return (*dir_ / name).string(); }
  static fs::path* dir_;
};
fs::path* MediaFormatsFiles::dir_ = nullptr;

// Every route refuses a list by its content, whatever its name, with the
// reason naming the format; nothing it names is read.
TEST_F(MediaFormatsFiles, ListsAreRefusedByEveryCheck) {
  struct Case {
    const char* file;
    const char* format;
    const char* description;
  };
  const Case kCases[] = {
      {"hls.wav", "hls", "Apple HTTP Live Streaming"},
      {"dash.wav", "dash", "Dynamic Adaptive Streaming over HTTP"},
      {"concat.wav", "concat", "Virtual concatenation script"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    const std::string file = path(c.file);
    const std::string reason = refused_format_reason(c.format, c.description);
    EXPECT_EQ(reason, "media format '" + std::string(c.format) + "' (" + c.description +
                          ") is not one FFmpeg may read here; allowed: " + std::string(kMediaDemuxers));
    const auto opened = open_sound_file(file);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(unlisted_format_reason(opened->get(), file), reason);
    const auto expected = RenderError::security_violation(file, reason);
    EXPECT_EQ(decode_audio_file(file).error(), expected);  // the in-process decoder
    EXPECT_EQ(probe_video(file, opened->get()).error(), expected);  // ffprobe through the descriptor
    const auto summary = run_ffprobe(file, {"-show_entries", "format=duration"});  // ffprobe by name
    ASSERT_FALSE(summary.has_value());
    EXPECT_EQ(summary.error().kind, ProbeFailure::Kind::Refused);
    EXPECT_EQ(summary.error().text, reason);
  }
}

// A listed format, or content FFmpeg does not recognise, passes the check: the
// reader reports the latter in its own words, as before.
TEST_F(MediaFormatsFiles, ListedAndUnrecognisedContentPassTheCheck) {
  for (const char* file : {"named.wav", "named.ts", "text.wav"}) {
    SCOPED_TRACE(file);
    const auto opened = open_sound_file(path(file));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(unlisted_format_reason(opened->get(), path(file)), std::nullopt);
    // The check reads by pread: the descriptor's offset stays at the start.
    EXPECT_EQ(::lseek(opened->get(), 0, SEEK_CUR), 0);
  }
  EXPECT_TRUE(decode_audio_file(path("named.ts")).has_value());
  EXPECT_EQ(decode_audio_file(path("text.wav")).error().reason,
            "unsupported audio format or probe failure: Invalid data found when processing input");
}

// The second guard of the in-process decoder: even a demuxer that is let
// through cannot open what its input names. The same lists opened by
// libavformat's defaults do read the named file, so the refusal is the guard's
// (the refusing io_open stops the playlist; the concat list's nested demuxer
// opens through the protocol list, which is empty).
TEST_F(MediaFormatsFiles, TheDecoderRefusesEveryOpenADemuxerMakes) {
  // The named file's format is let through too: a nested demuxer is held to
  // the same list.
  for (const auto& [file, formats] : {std::pair{"hls.wav", "hls,mpegts"}, {"concat.wav", "concat,wav"}}) {
    SCOPED_TRACE(file);
    AVFormatContext* plain = nullptr;
    ASSERT_EQ(avformat_open_input(&plain, path(file).c_str(), nullptr, nullptr), 0);
    EXPECT_GE(avformat_find_stream_info(plain, nullptr), 0);
    EXPECT_EQ(plain->nb_streams, 1u);  // the named file's tone
    avformat_close_input(&plain);

    const auto opened = open_sound_file(path(file));
    ASSERT_TRUE(opened.has_value());
    auto input = open_media_input(opened->get(), path(file), formats);
    if (input) {
      // A demuxer that opens its parts lazily gets no stream and no packet.
      AVPacket* packet = av_packet_alloc();
      EXPECT_LT(av_read_frame(input->get(), packet), 0);
      av_packet_free(&packet);
    } else {
      EXPECT_EQ(input.error().kind, MediaInputError::Kind::Unreadable) << input.error().text;
    }
  }
}

// Each guard of the in-process decoder on its own: the opened input's io_open
// refuses every open with its own EPERM, whatever the name (a file that
// exists, by path or through a protocol), and its protocol list, for opens
// that do not go through io_open, is empty. libavformat's own io_open would
// refuse these through the empty list with another error.
TEST_F(MediaFormatsFiles, TheDecodersGuardsEachRefuse) {
  const auto opened = open_sound_file(path("named.wav"));
  ASSERT_TRUE(opened.has_value());
  auto input = open_media_input(opened->get(), path("named.wav"));
  ASSERT_TRUE(input.has_value()) << input.error().text;
  AVFormatContext* context = input->get();
  for (const std::string& name : {path("named.ts"), "file:" + path("named.ts"), std::string("pipe:0")}) {
    SCOPED_TRACE(name);
    AVIOContext* io = nullptr;
    EXPECT_EQ(context->io_open(context, &io, name.c_str(), AVIO_FLAG_READ, nullptr), AVERROR(EPERM));
    EXPECT_EQ(io, nullptr);
  }
  EXPECT_STREQ(context->protocol_whitelist, "");
}

}  // namespace
}  // namespace orvane::media

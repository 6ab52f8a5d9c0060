/*
 * Checks the argument list that build_ffmpeg_args makes from a RenderOptions, either as one joined
 * string or by the position of single arguments. The helpers fix the acceleration to software and
 * hand the builder a made-up encoder listing, so the expected text does not depend on the
 * machine's FFmpeg. The positions rest on a head of thirteen arguments, 0 ("-y") to 12 ("pipe:0"),
 * after which the audio inputs begin; a change to the head shifts them all. The probe test at the
 * end differs: it reads the real listing and needs an installed FFmpeg with libx264.
 */
#include "render/ffmpeg_args.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "media/media_formats.h"

namespace orvane::render {
namespace {

using Args = std::vector<std::string>;

// The joined text makes a failure readable but does not show where one argument ends and the next
// begins, so tests that care about a single argument index the list instead.
std::string joined(const Args& args) {
  std::string out;
  for (const std::string& a : args) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

// Takes fps before the frame count, while RenderOptions::make takes it last. Acceleration starts
// as Disabled; a test that wants another value sets it on the result.
RenderOptions options(VideoCodec codec, std::uint32_t w, std::uint32_t h, double fps,
                      std::uint32_t frames, std::string output) {
  RenderOptions o = RenderOptions::make(w, h, frames, std::move(output), fps);
  o.codec = codec;
  o.hw_accel = HwAccel::Disabled;
  return o;
}

// The listing goes in as a callback because the builder asks for it only when the encoder choice
// needs it. The default empty listing means that no optional encoder is found.
Args build(const RenderOptions& o, std::string_view listing = "") {
  return build_ffmpeg_args(o, [listing] { return listing; });
}

// What every audio input gets before its "-i": the demuxers it may be read with.
const std::string kAllowList = "-format_whitelist " + std::string(media::kMediaDemuxers);

// Sets nothing but the source. The expected graphs therefore show the defaults: start 0, tempo 1,
// volume 1 and no loop.
model::AudioTrack track(std::string src) {
  model::AudioTrack t;
  t.src = std::move(src);
  return t;
}

// The head: raw yuv420p frames for the codecs that encode yuv420p (the frame
// workers convert them), raw RGBA for ProRes and GIF.
const char* const kYuvHead = "-y -loglevel error -f rawvideo -pix_fmt yuv420p";
const char* const kRgbaHead = "-y -loglevel error -f rawvideo -pix_fmt rgba";

TEST(FfmpegArgs, InputPixelFormatFollowsTheEncodersPixelFormat) {
  struct Case {
    VideoCodec codec;
    InputPixelFormat format;
  } const kCases[] = {
      {VideoCodec::H264, InputPixelFormat::Yuv420p}, {VideoCodec::H265, InputPixelFormat::Yuv420p},
      {VideoCodec::Vp9, InputPixelFormat::Yuv420p},  {VideoCodec::Av1, InputPixelFormat::Yuv420p},
      {VideoCodec::ProRes, InputPixelFormat::Rgba},  {VideoCodec::Gif, InputPixelFormat::Rgba},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.codec));
    EXPECT_EQ(input_pixel_format(c.codec), c.format);
    // Every accelerator alike: the head never depends on it.
    for (HwAccel accel : {HwAccel::Disabled, HwAccel::VideoToolbox, HwAccel::Nvenc}) {
      RenderOptions o = RenderOptions::make(64, 64, 30, "/o", 30);
      o.codec = c.codec;
      o.hw_accel = accel;
      // Argument 6 is the value of "-pix_fmt": "-y", "-loglevel", "error", "-f", "rawvideo" and
      // "-pix_fmt" take positions 0 to 5.
      EXPECT_EQ(build(o)[6], c.format == InputPixelFormat::Yuv420p ? "yuv420p" : "rgba");
    }
  }
}

// 180 frames at 30 fps last 6 s, which appears both as the audio trim and as "-t". The raw video
// pipe is input 0, so the first track is input 1 and its stream is [1:a:0]. In the mix, apad adds
// silence without end and atrim then cuts it, so the audio lasts 6 s whether the source is shorter
// or longer.
TEST(FfmpegArgs, WorkedH264WithLoopingTrack) {
  RenderOptions o = options(VideoCodec::H264, 1280, 720, 30, 180, "/tmp/x.mp4");
  model::AudioTrack music = track("music.mp3");
  // Looping becomes "-stream_loop -1", an input option, so it has to stand before the "-i" of the
  // track it belongs to.
  music.loop = true;
  music.volume = 0.8;
  o.audio_tracks = {music};
  EXPECT_EQ(joined(build(o)),
            std::string(kYuvHead) +
                " -s 1280x720 -r 30 -i pipe:0 -stream_loop -1 " + kAllowList + " -i /dev/fd/3 -map 0:v:0 "
                "-filter_complex "
                "[1:a:0]atrim=start=0.000000000,asetpts=PTS-STARTPTS,atempo=1.000000000,"
                "volume=0.800000000[a0];[a0]apad,atrim=duration=6.000000000,asetpts=N/SR/TB[aout] "
                "-map [aout] -c:a aac -b:a 192k -c:v libx264 -pix_fmt yuv420p -crf 18 -preset fast "
                "-movflags +faststart -t 6.000000000 /tmp/x.mp4");
}

// GIF splits the video in two because palettegen has to see the frames before paletteuse can draw
// them with the palette; its output label [gif] is mapped in place of 0:v:0. The lengths are 45 /
// 15 = 3 s and 48 / 24 = 2 s.
TEST(FfmpegArgs, WorkedGifAndProRes) {
  EXPECT_EQ(joined(build(options(VideoCodec::Gif, 480, 270, 15, 45, "a.gif"))),
            std::string(kRgbaHead) +
                " -s 480x270 -r 15 -i pipe:0 -filter_complex "
                "[0:v]split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse[gif] -map [gif] -an "
                "-t 3.000000000 a.gif");
  EXPECT_EQ(joined(build(options(VideoCodec::ProRes, 1920, 1080, 24, 48, "b.mov"))),
            std::string(kRgbaHead) +
                " -s 1920x1080 -r 24 -i pipe:0 -map 0:v:0 -an -c:v prores_ks -profile:v 3 "
                "-pix_fmt yuv422p10le -t 2.000000000 b.mov");
}

TEST(FfmpegArgs, EncoderOptionsByCodecAndAcceleration) {
  // Names the H.264 encoder alone, yet the H.265 "auto" case below also expects VideoToolbox from
  // it: one listing line settles the choice for both codecs.
  const char* const kListingWithVt = " V....D h264_videotoolbox    VideoToolbox H.264\n";
  const char* const kListingWithSvt = " V....D libsvtav1  SVT-AV1\n V....D libx264\n";
  struct Case {
    const char* name;
    VideoCodec codec;
    HwAccel accel;
    // Passed on unchanged to libx264, even at 70, but capped at 63 for VP9. The VideoToolbox cases
    // drop it and use a bitrate, 10M at this frame size.
    std::uint32_t crf;
    const char* listing;
    const char* expected;  // everything between "-an" and "-t"
  };
  // VP9 and ProRes keep their software encoders whatever acceleration is asked for. AV1 takes
  // libsvtav1 if the listing has it as a whole word and libaom-av1 otherwise: "libsvtav1x" and
  // "libsvtav1-ish" must not match, while the Unicode spaces U+3000 and U+00A0 do separate words.
  const Case kCases[] = {
      {"h264 vt", VideoCodec::H264, HwAccel::VideoToolbox, 18, "",
       "-c:v h264_videotoolbox -pix_fmt yuv420p -b:v 10M -movflags +faststart"},
      {"h264 nvenc", VideoCodec::H264, HwAccel::Nvenc, 23, "",
       "-c:v h264_nvenc -pix_fmt yuv420p -cq 23 -preset p4 -movflags +faststart"},
      {"h264 sw", VideoCodec::H264, HwAccel::Disabled, 70, "",
       "-c:v libx264 -pix_fmt yuv420p -crf 70 -preset fast -movflags +faststart"},
      {"h264 auto without vt", VideoCodec::H264, HwAccel::Auto, 18, kListingWithSvt,
       "-c:v libx264 -pix_fmt yuv420p -crf 18 -preset fast -movflags +faststart"},
      {"h264 auto with vt", VideoCodec::H264, HwAccel::Auto, 18, kListingWithVt,
       "-c:v h264_videotoolbox -pix_fmt yuv420p -b:v 10M -movflags +faststart"},
      {"h265 vt", VideoCodec::H265, HwAccel::VideoToolbox, 18, "",
       "-c:v hevc_videotoolbox -tag:v hvc1 -pix_fmt yuv420p -b:v 10M -movflags +faststart"},
      {"h265 nvenc", VideoCodec::H265, HwAccel::Nvenc, 28, "",
       "-c:v hevc_nvenc -tag:v hvc1 -pix_fmt yuv420p -cq 28 -preset p4 -movflags +faststart"},
      {"h265 sw", VideoCodec::H265, HwAccel::Disabled, 28, "",
       "-c:v libx265 -tag:v hvc1 -pix_fmt yuv420p -crf 28 -preset fast -movflags +faststart"},
      {"h265 auto with vt", VideoCodec::H265, HwAccel::Auto, 18, kListingWithVt,
       "-c:v hevc_videotoolbox -tag:v hvc1 -pix_fmt yuv420p -b:v 10M -movflags +faststart"},
      {"vp9 crf clamps", VideoCodec::Vp9, HwAccel::Nvenc, 70, "",
       "-c:v libvpx-vp9 -pix_fmt yuv420p -crf 63 -b:v 0"},
      {"av1 svt", VideoCodec::Av1, HwAccel::Auto, 30, kListingWithSvt,
       "-c:v libsvtav1 -pix_fmt yuv420p -crf 30 -preset 8"},
      {"av1 aom", VideoCodec::Av1, HwAccel::Auto, 30, "libsvtav1x svt libsvtav1-ish",
       "-c:v libaom-av1 -pix_fmt yuv420p -crf 30 -b:v 0 -cpu-used 6"},
      {"av1 svt after unicode space", VideoCodec::Av1, HwAccel::Auto, 30,
       "x\u3000libsvtav1\u00a0y", "-c:v libsvtav1 -pix_fmt yuv420p -crf 30 -preset 8"},
      {"prores", VideoCodec::ProRes, HwAccel::VideoToolbox, 18, "",
       "-c:v prores_ks -profile:v 3 -pix_fmt yuv422p10le"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RenderOptions o = options(c.codec, 1920, 1080, 30, 30, "/o");
    o.hw_accel = c.accel;
    o.crf = c.crf;
    const std::string all = joined(build(o, c.listing));
    // GIF, the other codec with an RGBA head, is not in this table, so testing for ProRes is
    // enough.
    const char* head = c.codec == VideoCodec::ProRes ? kRgbaHead : kYuvHead;
    const std::string prefix = std::string(head) + " -s 1920x1080 -r 30 -i pipe:0 -map 0:v:0 -an ";
    // Has to be an ASSERT: if the text were shorter than the prefix, the substr on the next line
    // would throw instead of reporting a mismatch.
    ASSERT_EQ(all.substr(0, prefix.size()), prefix);
    EXPECT_EQ(all.substr(prefix.size()), std::string(c.expected) + " -t 1.000000000 /o");
  }
}

TEST(FfmpegArgs, ListingIsAskedOnlyWhenTheChoiceDependsOnIt) {
  struct Case {
    VideoCodec codec;
    HwAccel accel;
    bool asks;
  };
  // AV1 asks even with acceleration disabled, since it still has to choose between two software
  // encoders. H.264 and H.265 ask under Auto; a named or disabled accelerator already settles
  // H.264.
  const Case kCases[] = {
      {VideoCodec::H264, HwAccel::Auto, true},      {VideoCodec::H265, HwAccel::Auto, true},
      {VideoCodec::Av1, HwAccel::Disabled, true},   {VideoCodec::H264, HwAccel::Disabled, false},
      {VideoCodec::H264, HwAccel::Nvenc, false},    {VideoCodec::Vp9, HwAccel::Auto, false},
      {VideoCodec::ProRes, HwAccel::Auto, false},   {VideoCodec::Gif, HwAccel::Auto, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.codec));
    RenderOptions o = options(c.codec, 64, 64, 30, 1, "/o");
    o.hw_accel = c.accel;
    int asked = 0;
    (void)build_ffmpeg_args(o, [&asked] {
      ++asked;
      return std::string_view();
    });
    // Tests whether the listing was asked for, not how often, so the builder may call the callback
    // more than once.
    EXPECT_EQ(asked > 0, c.asks);
  }
}

TEST(FfmpegArgs, RateSizeAndBitrate) {
  struct Case {
    std::uint32_t w, h;
    double fps, scale;
    std::uint32_t step;
    const char* size;
    const char* rate;
    const char* bitrate;
  };
  // The frame step divides the rate: 30 / 4 = 7.5. The bitrate follows the scaled size, so
  // 3840x2160 at scale 0.5 gets the 10M of 1920x1080, not 30M.
  const Case kCases[] = {
      {1280, 720, 30, 1, 1, "1280x720", "30", "4M"},
      {1920, 1080, 29.97, 1, 1, "1920x1080", "29.97", "10M"},
      {3840, 2160, 30, 1, 4, "3840x2160", "7.5", "30M"},
      {3840, 2160, 30, 0.5, 1, "1920x1080", "30", "10M"},
      {1280, 720, 30, 0.0, 1, "1280x720", "30", "4M"},  // bad scale: unscaled
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.size);
    RenderOptions o = options(VideoCodec::H264, c.w, c.h, c.fps, 1, "/o");
    // VideoToolbox is chosen because its arguments carry a bitrate that depends on the size;
    // libx264 would show a CRF instead.
    o.hw_accel = HwAccel::VideoToolbox;
    o.scale = c.scale;
    o.frame_step = c.step;
    Args a = build(o);
    EXPECT_EQ(a[8], c.size);
    EXPECT_EQ(a[10], c.rate);
    // Counted from the end, where the list reads bitrate, "-movflags", "+faststart", "-t",
    // duration, output. Options added after the bitrate would move it.
    EXPECT_EQ(a[a.size() - 6], c.bitrate);
  }
}

// The -filter_complex graph of a render with the given tracks, or "-an".
std::string graph_of(RenderOptions o) {
  Args a = build(o);
  // Comparing i + 1 with the size keeps a[i + 1] in range and, unlike size() - 1, does not wrap
  // around for an empty list.
  for (std::size_t i = 0; i + 1 < a.size(); ++i)
    if (a[i] == "-filter_complex") return a[i + 1];
  return "-an";
}

TEST(FfmpegArgs, TrackWindowing) {
  // Window: frames 30..89 at 30 fps = 1 s .. 3 s.
  RenderOptions base = options(VideoCodec::Vp9, 64, 64, 30, 60, "/o.webm");
  // The window starts 1 s into the timeline, so track times below are shifted by 1 s before they
  // reach the graph.
  base.frame_start = 30;
  struct Case {
    const char* name;
    double timeline_start;
    std::optional<double> duration;
    double rate;
    double start_from;
    const char* graph;
  };
  // A track that merely touches the window, ending at 1 s or starting at 3 s, is dropped. A start
  // at 2.5 s becomes a delay of 1500 ms. The faster track has already played 1 s when the window
  // opens, which at rate 2 uses 2 s of source, so it is read from 0.5 + 2 = 2.5 s; the 3 s left of
  // its duration are cut after atempo, in timeline seconds. A delay of 0.4 ms rounds to 0 but
  // keeps its filter.
  const Case kCases[] = {
      {"ends at window start", 0, 1.0, 1, 0, "-an"},
      {"starts at window end", 3, std::nullopt, 1, 0, "-an"},
      {"starts inside: adelay", 2.5, std::nullopt, 1, 0,
       "[1:a:0]atrim=start=0.000000000,asetpts=PTS-STARTPTS,atempo=1.000000000,"
       "volume=1.000000000,adelay=1500:all=1[a0];[a0]apad,atrim=duration=2.000000000,"
       "asetpts=N/SR/TB[aout]"},
      {"started before, faster, trimmed", 0, 4.0, 2, 0.5,
       "[1:a:0]atrim=start=2.500000000,asetpts=PTS-STARTPTS,atempo=2.000000000,"
       "volume=1.000000000,atrim=duration=3.000000000[a0];[a0]apad,atrim=duration=2.000000000,"
       "asetpts=N/SR/TB[aout]"},
      {"tiny delay rounds to 0", 1.0004, std::nullopt, 1, 0,
       "[1:a:0]atrim=start=0.000000000,asetpts=PTS-STARTPTS,atempo=1.000000000,"
       "volume=1.000000000,adelay=0:all=1[a0];[a0]apad,atrim=duration=2.000000000,"
       "asetpts=N/SR/TB[aout]"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RenderOptions o = base;
    model::AudioTrack t = track("/a.mp3");
    t.timeline_start = c.timeline_start;
    t.duration = c.duration;
    t.playback_rate = c.rate;
    t.start_from = c.start_from;
    o.audio_tracks = {t};
    EXPECT_EQ(graph_of(o), c.graph);
  }
}

// The active tracks' files are read from the descriptors passed to FFmpeg in
// input order: track 0 at /dev/fd/3, track 2 at /dev/fd/4.
TEST(FfmpegArgs, InputsAndLabelsCountActiveTracksOnly) {
  RenderOptions o = options(VideoCodec::ProRes, 64, 64, 30, 30, "/o.mov");
  model::AudioTrack a = track("/a.wav"), gone = track("/gone.wav"), b = track("/b.wav");
  // The render lasts 1 s, so a track starting at 5 s is inactive and gets no input, descriptor or
  // label.
  gone.timeline_start = 5;
  b.volume = 0.5;
  o.audio_tracks = {a, gone, b};
  // These are positions in audio_tracks, with the gap left by the dropped track. FFmpeg's own
  // numbering has no gap: track 2 becomes input 2, label a1 and descriptor 4.
  EXPECT_EQ(encoder_audio_inputs(o), (std::vector<std::size_t>{0, 2}));
  // With two active tracks the graph gains an amix, which the single-track graphs lack. Its
  // normalize=0 stops FFmpeg from scaling the inputs down, so the volumes set per track hold.
  EXPECT_EQ(joined(build(o)),
            std::string(kRgbaHead) +
                " -s 64x64 -r 30 -i pipe:0 " + kAllowList + " -i /dev/fd/3 " + kAllowList +
                " -i /dev/fd/4 -map 0:v:0 -filter_complex "
                "[1:a:0]atrim=start=0.000000000,asetpts=PTS-STARTPTS,atempo=1.000000000,"
                "volume=1.000000000[a0];"
                "[2:a:0]atrim=start=0.000000000,asetpts=PTS-STARTPTS,atempo=1.000000000,"
                "volume=0.500000000[a1];"
                "[a0][a1]amix=inputs=2:normalize=0:duration=longest,apad,"
                "atrim=duration=1.000000000,asetpts=N/SR/TB[aout] "
                "-map [aout] -c:a pcm_s16le -c:v prores_ks -profile:v 3 -pix_fmt yuv422p10le "
                "-t 1.000000000 /o.mov");
  // Named as the writer names them (links keeping the extensions), in the same order.
  const std::string names[] = {"/t/0.wav", "/t/1.wav"};
  // The names go by active track, two here for three tracks, and take the place of the /dev/fd
  // paths.
  const Args named = build_ffmpeg_args(o, [] { return std::string_view(); }, names);
  const std::string list(media::kMediaDemuxers);
  // The inputs start at 13, right after "pipe:0", and take four arguments each, so two of them end
  // before 21.
  EXPECT_EQ(std::vector<std::string>(named.begin() + 13, named.begin() + 21),
            (std::vector<std::string>{"-format_whitelist", list, "-i", "/t/0.wav", "-format_whitelist", list, "-i",
                                      "/t/1.wav"}));
}

TEST(FfmpegArgs, OpusForWebm) {
  RenderOptions o = options(VideoCodec::Av1, 64, 64, 30, 30, "/o.webm");
  o.audio_tracks = {track("/a.wav")};
  const std::string all = joined(build(o, "libsvtav1"));
  // The spaces at both ends make the search match whole arguments. AV1 in .webm gets Opus, where
  // the earlier tests expect AAC for H.264 and PCM for ProRes.
  EXPECT_NE(all.find(" -map [aout] -c:a libopus -b:a 192k -c:v libsvtav1 "), std::string::npos);
}

TEST(FfmpegArgs, VolumeExpressions) {
  struct Case {
    const char* name;
    std::vector<model::VolumeKeyframe> keys;
    double volume;
    double timeline_start;
    double window_start;
    const char* expected;
  };
  // The first value holds before the first key and the last value after the last key, with
  // straight lines between. A single key gives a constant, 0.8 * 0.5 = 0.4. In the shifted case
  // the keys are sorted to 1, 2, 3 and moved by max(1, 0.5) = 1 to 0, 1, 2, because the filter's
  // clock starts when the track is first heard in the window. For equal times the 0.0001 avoids a
  // division by zero; that ramp is never reached, and the value jumps from 0.2 to 0.6 at t = 1.
  const Case kCases[] = {
      {"one key", {{1, 0.5}}, 0.8, 0, 0, "0.400000"},
      {"two keys",
       {{0, 0}, {2, 1}},
       1,
       0,
       0,
       "if(lt(t,0.000000),0.000000,if(lt(t,2.000000),(0.000000+(1.000000)*(t-(0.000000))/"
       "2.000000),1.000000))"},
      {"three keys out of order, shifted by the later of window and track start",
       {{3, 0}, {1, 1}, {2, 0.5}},
       1,
       0.5,
       1,
       "if(lt(t,0.000000),1.000000,if(lt(t,1.000000),(1.000000+(-0.500000)*(t-(0.000000))/"
       "1.000000),if(lt(t,2.000000),(0.500000+(-0.500000)*(t-(1.000000))/1.000000),"
       "0.000000)))"},
      {"equal times keep order and divide by 0.0001",
       {{1, 0.2}, {1, 0.6}},
       1,
       0,
       0,
       "if(lt(t,1.000000),0.200000,if(lt(t,1.000000),(0.200000+(0.400000)*(t-(1.000000))/"
       "0.000100),0.600000))"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    model::AudioTrack t = track("/a.wav");
    t.volume_keyframes = c.keys;
    t.volume = c.volume;
    t.timeline_start = c.timeline_start;
    EXPECT_EQ(volume_expression(t, c.window_start), c.expected);
  }
}

// The output path never reads as an option; an audio path never reaches the
// arguments at all.
TEST(FfmpegArgs, PathsNeverReadAsOptions) {
  // A leading dash would make FFmpeg take the output name for an option; the "./" in front names
  // the same file without that.
  RenderOptions o = options(VideoCodec::H264, 64, 64, 30, 30, "-evil.mp4");
  o.audio_tracks = {track("-i.wav")};
  Args a = build(o);
  EXPECT_EQ(a.back(), "./-evil.mp4");
  EXPECT_EQ(a[16], "/dev/fd/3");  // after the allow-list and "-i"
  // Searches inside the arguments rather than comparing whole ones, so a path embedded in the
  // filter graph would be found too.
  EXPECT_EQ(std::count_if(a.begin(), a.end(), [](const std::string& s) { return s.find("-i.wav") != s.npos; }), 0);
}

}  // namespace
}  // namespace orvane::render

namespace orvane::render {
namespace {

TEST(FfmpegEncoderProbe, ListsTheInstalledEncodersOnce) {
  const std::string& listing = ffmpeg_encoders();
  EXPECT_NE(listing.find(" libx264 "), std::string::npos);
  // Compares addresses, not text: both calls must return the same string object, so the listing is
  // kept and a reference to it can be held between calls.
  EXPECT_EQ(&listing, &ffmpeg_encoders());
  // Debian's FFmpeg has no VideoToolbox: "auto" H.264 is the software encoder.
  RenderOptions o = RenderOptions::make(64, 64, 1, "/o.mp4", 30);
  // Called without a listing callback, and with the acceleration left as make sets it, unlike the
  // tests above.
  const std::vector<std::string> args = build_ffmpeg_args(o);
  EXPECT_NE(std::find(args.begin(), args.end(), "libx264"), args.end());
}

}  // namespace
}  // namespace orvane::render

/*
 * Turns the render options into FFmpeg's arguments in the order FFmpeg reads them: inputs, filter
 * graph and maps, encoder settings, then duration and path. window_of converts frame numbers to
 * seconds, and that window decides which tracks take part and how track_chain cuts, shapes and
 * delays them. One index ties the audio together: active track k is input k + 1, because input 0
 * is the video, and its chain ends in the label [ak]. The encoder listing is shared by the whole
 * process and fetched on first need.
 */
#include "render/ffmpeg_args.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/number_text.h"
#include "base/process.h"
#include "base/utf8_text.h"
#include "media/media_formats.h"

namespace orvane::render {
namespace {

using base::fixed;
using base::shortest;

// max() as the encoder's arithmetic takes it: a NaN operand yields the other.
double fmax_nan(double a, double b) { return std::fmax(a, b); }

// Length in bytes of the White_Space character at the front of `text`, or 0.
// `text` is valid UTF-8 (the listing went through lossy_text).
std::size_t white_space_length(std::string_view text) {
  // char may be signed, so without the cast bytes from 0x80 up could compare as negative numbers.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (text.empty()) return 0;
  if ((b(0) >= 0x09 && b(0) <= 0x0D) || b(0) == 0x20) return 1;
  // U+0085 and U+00A0, the White_Space characters that take two bytes in UTF-8.
  if (text.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (text.size() < 3) return 0;
  // Joins the payload bits of a three-byte sequence: E2 80 89 gives 0x2000 + 0 + 9 = 0x2009, which
  // lies in the range below. The lead byte is tested afterwards, so bits joined from another kind
  // of sequence are discarded.
  const char32_t c = (char32_t{b(0)} & 0x0F) << 12 | (char32_t{b(1)} & 0x3F) << 6 |
                     (char32_t{b(2)} & 0x3F);
  if ((b(0) & 0xF0) != 0xE0) return 0;
  const bool space = c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
                     c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
  return space ? 3 : 0;
}

// True when `word` is one of the White_Space-separated pieces of `listing`.
bool lists_word(std::string_view listing, std::string_view word) {
  std::size_t piece_start = 0;
  std::size_t i = 0;
  while (i <= listing.size()) {
    // The end of the listing counts as a separator of length 1, so the last word is compared too.
    // Stepping byte by byte is sound because a UTF-8 continuation byte matches none of the lead
    // bytes tested.
    const std::size_t ws = i < listing.size() ? white_space_length(listing.substr(i)) : 1;
    if (ws == 0) {
      ++i;
      continue;
    }
    if (listing.substr(piece_start, i - piece_start) == word) return true;
    i += ws;
    piece_start = i;
  }
  return false;
}

// The output path as an argument FFmpeg cannot take for an option: the
// writers pass absolute paths; anything else that starts with '-' gets "./"
// in front.
std::string path_argument(std::string_view path) {
  std::string text = base::lossy_text(path);
  if (!text.empty() && text.front() == '-') text.insert(0, "./");
  return text;
}

struct Window {
  double start = 0.0;   // ws: time of the first rendered frame
  double length = 0.0;  // D: duration of the encoded video
};

// Touching is not overlapping: for a window from 2 s to 5 s, a track that ends at 2 s or starts at
// 5 s is left out. A track without a duration has no end here.
bool is_active(const model::AudioTrack& t, const Window& w) {
  const double end = t.duration ? t.timeline_start + *t.duration
                                : std::numeric_limits<double>::infinity();
  return t.timeline_start < w.start + w.length && end > w.start;
}

// A frame step lowers the encoded rate but keeps the timeline's speed: at 30 fps, start 60, step 2
// and 45 frames give a rate of 15, a start of 2 s and a length of 3 s.
Window window_of(const RenderOptions& o) {
  const double rate = o.fps / static_cast<double>(o.frame_step);
  return {static_cast<double>(o.frame_start) / o.fps, static_cast<double>(o.frame_count) / rate};
}

// At most one of `off` and `delay` is above 0: the track began before the window or begins inside
// it. With the window at 3 s, a track placed at 1 s with rate 2 and source start 5 has off = 2, so
// its source is read from 2 * 2 + 5 = 9 s. Timestamps restart at 0 after that cut, which the later
// filters count on.
std::string track_chain(const model::AudioTrack& t, std::size_t k, const Window& w) {
  const double rate = t.playback_rate;
  const double gap = w.start - t.timeline_start;
  const double off = gap > 0.0 ? gap : 0.0;  // a NaN difference counts as 0
  std::string chain = "[" + std::to_string(k + 1) + ":a:0]atrim=start=" +
                      fixed(rate * off + t.start_from, 9) +
                      ",asetpts=PTS-STARTPTS,atempo=" + fixed(rate, 9);
  if (t.volume_keyframes.empty()) {
    chain += ",volume=" + fixed(t.volume, 9);
  } else {
    // eval=frame recomputes the expression as t advances; by default the volume filter evaluates
    // it once. The quotes keep the expression's commas from being read as filter separators.
    chain += ",volume='" + volume_expression(t, w.start) + "':eval=frame";
  }
  // Comes after atempo, so the duration is in timeline seconds; the part before the window is
  // already gone. A 10 s track entered 2 s late keeps 8 s.
  if (t.duration) chain += ",atrim=duration=" + fixed(fmax_nan(*t.duration - off, 0.0), 9);
  const double delay = fmax_nan(t.timeline_start - w.start, 0.0);
  // Milliseconds, for all channels: a start 1.25 s into the window gives 1250. It comes last so
  // that the silence in front does not shift the envelope or the trim.
  if (delay > 0.0) chain += ",adelay=" + shortest(std::round(delay * 1000.0)) + ":all=1";
  chain += "[a" + std::to_string(k) + "]";
  return chain;
}

// The rate steps up at full HD (1920 x 1080) and at 4K UHD (3840 x 2160).
std::string bitrate_for(std::uint64_t pixels) {
  // The bounds are exclusive: exactly 1920 x 1080 already gets 10M.
  if (pixels < 1920 * 1080) return "4M";
  if (pixels < 3840 * 2160) return "10M";
  return "30M";
}

}  // namespace

// Needs at least one keyframe; track_chain takes the plain volume when there is none. The
// expression's t is 0 at `m`, the later of the window's start and the track's, so keys before that
// point get negative times and still shape the ramp that crosses it.
std::string volume_expression(const model::AudioTrack& track, double window_start) {
  const double m = fmax_nan(window_start, track.timeline_start);
  struct Key {
    double t;
    double v;
  };
  std::vector<Key> keys;
  keys.reserve(track.volume_keyframes.size());
  for (const model::VolumeKeyframe& k : track.volume_keyframes)
    keys.push_back({k.time - m, k.gain * track.volume});
  if (keys.size() == 1) return fixed(keys[0].v, 6);
  // Stable, so keys with equal times keep their listed order and the last one listed sets the
  // level that follows.
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.t < b.t; });
  const std::size_t n = keys.size();
  // A straight line from key j - 1 to key j: from 0.5 at 1 s to 1 at 3 s, t = 2 gives 0.5 + 0.5 *
  // 1 / 2 = 0.75. The floor of 0.0001 avoids a division by zero when two keys share a time.
  auto segment = [&keys](std::size_t j) {
    return "(" + fixed(keys[j - 1].v, 6) + "+(" + fixed(keys[j].v - keys[j - 1].v, 6) +
           ")*(t-(" + fixed(keys[j - 1].t, 6) + "))/" +
           fixed(std::max(keys[j].t - keys[j - 1].t, 0.0001), 6) + ")";
  };
  // Built from the inside out: the last level holds after the last key, and each pass wraps the
  // segment before it. The loop stops at 2 because the return adds the level before key 0 and the
  // segment to key 1; with two keys it does not run.
  std::string rest = fixed(keys[n - 1].v, 6);
  for (std::size_t j = n - 1; j >= 2; --j)
    rest = "if(lt(t," + fixed(keys[j].t, 6) + ")," + segment(j) + "," + rest + ")";
  return "if(lt(t," + fixed(keys[0].t, 6) + ")," + fixed(keys[0].v, 6) + ",if(lt(t," +
         fixed(keys[1].t, 6) + ")," + segment(1) + "," + rest + "))";
}

InputPixelFormat input_pixel_format(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::H264:
    case VideoCodec::H265:
    case VideoCodec::Vp9:
    case VideoCodec::Av1:
      return InputPixelFormat::Yuv420p;
    case VideoCodec::ProRes:
    case VideoCodec::Gif:
      return InputPixelFormat::Rgba;
  }
  std::unreachable();
}

std::string probe_ffmpeg_encoders() {
  const std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-encoders"};
  auto out = base::run_to_completion(argv);
  // An empty listing contains no encoder name, so the automatic choices fall back to libx264,
  // libx265 or libaom-av1.
  if (!out) return {};
  return base::lossy_text(out->out);
}

const std::string& ffmpeg_encoders() {
  // A function-local static is initialised once; concurrent callers wait.
  static const std::string listing = probe_ffmpeg_encoders();
  return listing;
}

std::vector<std::size_t> encoder_audio_inputs(const RenderOptions& options) {
  const Window window = window_of(options);
  std::vector<std::size_t> inputs;
  for (std::size_t i = 0; i < options.audio_tracks.size(); ++i)
    if (is_active(options.audio_tracks[i], window)) inputs.push_back(i);
  return inputs;
}

std::vector<std::string> build_ffmpeg_args(const RenderOptions& options,
                                           std::span<const std::string> audio_input_names) {
  // Passed as a callable so that FFmpeg is not probed for codecs whose arguments do not depend on
  // the listing.
  return build_ffmpeg_args(options, [] { return std::string_view(ffmpeg_encoders()); },
                           audio_input_names);
}

std::vector<std::string> build_ffmpeg_args(const RenderOptions& o,
                                           const std::function<std::string_view()>& encoders,
                                           std::span<const std::string> audio_input_names) {
  std::uint32_t out_w = o.width;
  std::uint32_t out_h = o.height;
  // The unscaled size stays when no scaled size can be computed.
  if (auto size = scaled_output_size(o.width, o.height, o.scale)) {
    out_w = size->width;
    out_h = size->height;
  }
  const double rate = o.fps / static_cast<double>(o.frame_step);
  const Window window = window_of(o);

  // Raw video carries no header, so the format, size and rate given here must match the bytes
  // written to the pipe.
  const char* const input_format =
      input_pixel_format(o.codec) == InputPixelFormat::Yuv420p ? "yuv420p" : "rgba";
  std::vector<std::string> args = {"-y",         "-loglevel", "error",
                                   "-f",         "rawvideo",  "-pix_fmt",
                                   input_format, "-s",        std::to_string(out_w) + "x" + std::to_string(out_h),
                                   "-r",         shortest(rate), "-i",
                                   "pipe:0"};

  // Each input is a file the writer opened, passed as a descriptor: a file,
  // not a pipe, since a looped input (-stream_loop) seeks back to its start
  // and demuxers seek while reading (an MP4 index at the end of its file). It
  // is read only as a format of the allowed list (media/media_formats.h).
  std::vector<const model::AudioTrack*> active;
  for (const std::size_t i : encoder_audio_inputs(o)) {
    const model::AudioTrack& t = o.audio_tracks[i];
    // FFmpeg applies input options to the next -i, so the loop and format options must precede
    // this track's.
    if (t.loop) {
      args.push_back("-stream_loop");
      args.push_back("-1");
    }
    args.insert(args.end(), media::kMediaInputOptions.begin(), media::kMediaInputOptions.end());
    args.push_back("-i");
    // The track joins `active` only after this, so its size is still this track's index k.
    args.push_back(active.size() < audio_input_names.size() ? audio_input_names[active.size()]
                                                            : base::passed_fd_path(active.size()));
    active.push_back(&t);
  }

  // Moves the list out, so it has to be the last use of `args` on either path.
  auto tail = [&] {
    args.push_back("-t");
    args.push_back(fixed(window.length, 9));
    args.push_back(path_argument(o.output));
    return std::move(args);
  };

  // One copy of the frames builds the palette and the other is drawn with it. Sound is dropped and
  // the function returns here, so the encoder switch below does not see this codec.
  if (o.codec == VideoCodec::Gif) {
    for (const char* a : {"-filter_complex", "[0:v]split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse[gif]",
                          "-map", "[gif]", "-an"})
      args.push_back(a);
    return tail();
  }

  args.push_back("-map");
  args.push_back("0:v:0");
  if (active.empty()) {
    args.push_back("-an");
  } else {
    std::string graph;
    std::string labels;
    for (std::size_t k = 0; k < active.size(); ++k) {
      graph += track_chain(*active[k], k, window);
      graph += ';';
      labels += "[a" + std::to_string(k) + "]";
    }
    const std::string length = fixed(window.length, 9);
    // apad extends short sound with silence and atrim cuts it to the video's length; without that
    // trim the padding would have no end. asetpts then renumbers the timestamps from the sample
    // count.
    if (active.size() == 1) {
      graph += labels + "apad,atrim=duration=" + length + ",asetpts=N/SR/TB[aout]";
    } else {
      // normalize=0 keeps each track at its own volume; amix would otherwise scale its inputs
      // down.
      graph += labels + "amix=inputs=" + std::to_string(active.size()) +
               ":normalize=0:duration=longest,apad,atrim=duration=" + length +
               ",asetpts=N/SR/TB[aout]";
    }
    const char* audio_codec = o.codec == VideoCodec::ProRes ? "pcm_s16le"
                              : (o.codec == VideoCodec::Vp9 || o.codec == VideoCodec::Av1)
                                  ? "libopus"
                                  : "aac";
    for (std::string a : {std::string("-filter_complex"), graph, std::string("-map"),
                          std::string("[aout]"), std::string("-c:a"), std::string(audio_codec)})
      args.push_back(std::move(a));
    // PCM is uncompressed, so a bitrate applies only to the other audio codecs.
    if (o.codec != VideoCodec::ProRes) {
      args.push_back("-b:a");
      args.push_back("192k");
    }
  }

  auto push = [&args](std::initializer_list<std::string> items) {
    for (const std::string& item : items) args.push_back(item);
  };
  const std::string crf = std::to_string(o.crf);
  // The CRF scale of the VP9 and AV1 encoders ends at 63, so a request of 70 becomes 63.
  const std::string crf63 = std::to_string(std::min<std::uint32_t>(o.crf, 63));
  const std::string bitrate = bitrate_for(std::uint64_t{out_w} * out_h);

  // Auto is settled here for H.264 and H.265, so their cases below see a definite choice. The
  // other codecs do not read it.
  HwAccel accel = o.hw_accel;
  if (accel == HwAccel::Auto && (o.codec == VideoCodec::H264 || o.codec == VideoCodec::H265))
    accel = lists_word(encoders(), "h264_videotoolbox") ? HwAccel::VideoToolbox : HwAccel::Disabled;

  switch (o.codec) {
    case VideoCodec::H264:
      // VideoToolbox is driven by a bitrate derived from the output size, so crf and the preset
      // have no effect on this branch. +faststart moves the MP4 index to the front, letting
      // playback begin before the whole file has arrived.
      if (accel == HwAccel::VideoToolbox)
        push({"-c:v", "h264_videotoolbox", "-pix_fmt", "yuv420p", "-b:v", bitrate, "-movflags",
              "+faststart"});
      else if (accel == HwAccel::Nvenc)
        push({"-c:v", "h264_nvenc", "-pix_fmt", "yuv420p", "-cq", crf, "-preset", "p4",
              "-movflags", "+faststart"});
      else
        push({"-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", crf, "-preset", o.preset,
              "-movflags", "+faststart"});
      break;
    case VideoCodec::H265:
      // The hvc1 tag is the one Apple's players expect for H.265 in MP4.
      if (accel == HwAccel::VideoToolbox)
        push({"-c:v", "hevc_videotoolbox", "-tag:v", "hvc1", "-pix_fmt", "yuv420p", "-b:v",
              bitrate, "-movflags", "+faststart"});
      else if (accel == HwAccel::Nvenc)
        push({"-c:v", "hevc_nvenc", "-tag:v", "hvc1", "-pix_fmt", "yuv420p", "-cq", crf,
              "-preset", "p4", "-movflags", "+faststart"});
      else
        push({"-c:v", "libx265", "-tag:v", "hvc1", "-pix_fmt", "yuv420p", "-crf", crf,
              "-preset", o.preset, "-movflags", "+faststart"});
      break;
    case VideoCodec::Vp9:
      // With libvpx, a bitrate of 0 makes crf a constant-quality target instead of a limit under a
      // bitrate.
      push({"-c:v", "libvpx-vp9", "-pix_fmt", "yuv420p", "-crf", crf63, "-b:v", "0"});
      break;
    case VideoCodec::Av1:
      if (lists_word(encoders(), "libsvtav1"))
        push({"-c:v", "libsvtav1", "-pix_fmt", "yuv420p", "-crf", crf63, "-preset", "8"});
      else
        push({"-c:v", "libaom-av1", "-pix_fmt", "yuv420p", "-crf", crf63, "-b:v", "0",
              "-cpu-used", "6"});
      break;
    case VideoCodec::ProRes:
      push({"-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le"});
      break;
    case VideoCodec::Gif:
      // The GIF branch above has already returned.
      std::unreachable();
  }
  return tail();
}

}  // namespace orvane::render

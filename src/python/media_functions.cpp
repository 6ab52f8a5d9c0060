// The module's media functions: static_file, get_video_metadata,
// calculate_ducking and get_audio_spectrum. They run on the calling thread with
// the interpreter lock held, outside any render: no sandbox, no cache.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/decimal_text.h"
#include "base/json_record.h"
#include "base/strict_json.h"
#include "media/audio_decoding.h"
#include "media/audio_spectrum.h"
#include "media/ducking.h"
#include "media/static_file.h"
#include "media/video_probe.h"
#include "python/binding.h"
#include "python/functions.h"

namespace orvane::python {
namespace {

using media::MediaError;

// More bands than this are refused: each band costs up to 256 sine and cosine
// pairs and a list element, and the count comes straight from the caller.
constexpr unsigned long long kMaxSpectrumBands = 1048576;

// The first candidate under the usual asset folders, or FileNotFound.
std::expected<std::string, MediaError> find_static_file(std::string_view path) {
  // On failure the error carries the path as the caller wrote it, not the candidates that were
  // tried.
  if (auto found = media::find_static_file(path)) return std::move(*found);
  return std::unexpected(MediaError{MediaError::Kind::FileNotFound, std::string(path)});
}

// The member values are the fallbacks for a stream that leaves a property out. A duration of 0
// stands for an unknown length and leads to a frame count of 0.
struct VideoSummary {
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  double fps = 30.0;
  double duration = 0.0;
};

// A value of the probe's answer that is missing or unusable (of another kind,
// out of range, not a number's text) takes the summary's default, never fails.
struct LenientReaders : base::JsonReaders<LenientReaders> {
  using JsonReaders::read;
  static constexpr bool kPositional = false;
};

// Yields text only. A member that is absent or of another JSON kind gives nullopt, which lets the
// callers chain their fallbacks.
std::optional<std::string> text_member(const base::JsonValue& object, std::string_view key) {
  return base::readable_member<LenientReaders, std::string>(object, key);
}

// Only a failed probe or a missing video stream is an error here; properties that cannot be read
// fall back to defaults. The existence test comes first, so that a missing file is reported as
// FileNotFound and not as a failed ffprobe run.
std::expected<VideoSummary, MediaError> probe_video_summary(std::string_view path_text) {
  const std::string path(path_text);
  if (!media::path_exists(path)) return std::unexpected(MediaError{MediaError::Kind::FileNotFound, path});
  auto root = media::run_ffprobe(
      path, {"-select_streams", "v:0", "-show_entries", "stream=width,height,avg_frame_rate,r_frame_rate,duration",
             "-show_entries", "format=duration"});
  if (!root) {
    const media::ProbeFailure& failure = root.error();
    // Translates the probe's failure into the module's error kinds. Start and Exit are merged,
    // since both mean that ffprobe gave no answer. Refused and Unreadable get the path put in
    // front of their text.
    switch (failure.kind) {
      case media::ProbeFailure::Kind::Start:
      case media::ProbeFailure::Kind::Exit:
        return std::unexpected(MediaError{MediaError::Kind::FfprobeExec, failure.text});
      case media::ProbeFailure::Kind::Json:
        return std::unexpected(MediaError{MediaError::Kind::FfprobeParse, failure.text});
      case media::ProbeFailure::Kind::Refused:
        return std::unexpected(MediaError{MediaError::Kind::SecurityViolation, path + ": " + failure.text});
      case media::ProbeFailure::Kind::Unreadable:
        return std::unexpected(MediaError{MediaError::Kind::Unreadable, path + ": " + failure.text});
    }
    // Each case above returns. A kind added to ProbeFailure needs its own case, because reaching
    // this call is undefined behaviour.
    std::unreachable();
  }
  const base::JsonValue* streams = root->find("streams");
  // The probe selects v:0, so the list holds the first video stream or nothing. A file with audio
  // alone ends here with an error.
  if (!streams || streams->elements().empty()) {
    return std::unexpected(MediaError{MediaError::Kind::FfprobeParse, "No video stream found"});
  }
  const base::JsonValue& stream = streams->elements().front();

  VideoSummary summary;
  // A value that cannot be read as an unsigned 64-bit number, such as a negative one, gives the
  // fallback. A larger one than 32 bits hold is wrapped, not replaced: 4294967297 becomes 1.
  const auto side = [&](std::string_view key, std::uint32_t fallback) {
    const auto number = base::readable_member<LenientReaders, std::uint64_t>(stream, key);
    return number ? static_cast<std::uint32_t>(*number) : fallback;  // its low 32 bits
  };
  summary.width = side("width", 1920);
  summary.height = side("height", 1080);
  const auto rate_of = [&](std::string_view key) -> std::optional<double> {
    const auto text = text_member(stream, key);
    return text ? media::parse_frame_rate(*text) : std::nullopt;
  };
  // The average rate is preferred, then r_frame_rate, then 30. ffprobe writes rates as fractions
  // in text, such as 30000/1001, which is why they are read as strings first. value_or evaluates
  // its argument eagerly, so both members are read even when the first one is good.
  summary.fps = rate_of("avg_frame_rate").value_or(rate_of("r_frame_rate").value_or(30.0));
  // Takes a pointer because the format record can be absent from the answer; null then counts as
  // no duration. ffprobe gives durations as decimal text, not as JSON numbers.
  const auto duration_of = [](const base::JsonValue* record) -> std::optional<double> {
    const auto text = record ? text_member(*record, "duration") : std::nullopt;
    return text ? base::read_decimal(*text) : std::nullopt;
  };
  // The stream's own duration wins over the container's. The container's value is needed for
  // formats such as Matroska, where the stream often states none.
  summary.duration = duration_of(&stream).value_or(duration_of(root->find("format")).value_or(0.0));
  return summary;
}

// The intervals argument: a sequence (not a str) of 2-tuples of numbers.
std::optional<std::vector<media::SpeechInterval>> intervals_argument(PyObject* object) {
  constexpr const char* kName = "calculate_ducking";
  constexpr const char* kExpected = "a sequence of (float, float) tuples";
  // A str passes PySequence_Check too, so it is excluded by name. Sets and generators can be
  // iterated but are not sequences, and they are refused here.
  if (PyUnicode_Check(object) || !PySequence_Check(object)) {
    raise_argument_type(kName, "intervals", kExpected);
    return std::nullopt;
  }
  PyRef iterator = PyRef::steal(PyObject_GetIter(object));
  if (!iterator) {
    raise_argument_type(kName, "intervals", kExpected);
    return std::nullopt;
  }
  std::vector<media::SpeechInterval> intervals;
  // PyIter_Next returns null both at the end and on an error. The loop stops in either case, and
  // the PyErr_Occurred test after it tells the two apart.
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    // Only tuples and their subclasses pass; a pair given as a list, [0.0, 1.5], is a TypeError.
    if (!PyTuple_Check(item.get())) {
      raise_argument_type(kName, "intervals", kExpected);
      return std::nullopt;
    }
    const Py_ssize_t length = PyTuple_Size(item.get());
    // A tuple of the wrong size has the right type but a bad value, hence ValueError here and not
    // the type error used by the other checks.
    if (length != 2) {
      raise(PyExc_ValueError, std::string(kName) + "() argument 'intervals': expected tuple of length 2, but got tuple of length " +
                                  std::to_string(length));
      return std::nullopt;
    }
    double ends[2];
    for (Py_ssize_t i = 0; i < 2; ++i) {
      // PyTuple_GetItem returns a borrowed reference, so nothing is released. PyFloat_AsDouble
      // also takes ints and objects with __float__. It signals failure with -1.0, which is a valid
      // number as well, so the pending exception has to be checked too.
      ends[i] = PyFloat_AsDouble(PyTuple_GetItem(item.get(), i));
      if (ends[i] == -1.0 && PyErr_Occurred()) {
        raise_argument_type(kName, "intervals", kExpected);
        return std::nullopt;
      }
    }
    intervals.push_back({ends[0], ends[1]});
  }
  // Without this test an iterator that failed halfway would pass for a shorter list, and the
  // function would return a result with an exception still set.
  if (PyErr_Occurred()) {
    raise_argument_type(kName, "intervals", kExpected);
    return std::nullopt;
  }
  return intervals;
}

}  // namespace

PyObject* static_file_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  constexpr const char* kName = "static_file";
  PyObject* slots[1];
  if (!bind_arguments(kName, {"path"}, 1, args, nargs, kwnames, slots)) return nullptr;
  const auto path = str_argument(kName, "path", slots[0]);
  if (!path) return nullptr;
  // Inside this namespace the unqualified name is the wrapper above, which returns an expected
  // with an error to report, not the optional-like result of media::find_static_file.
  auto found = find_static_file(*path);
  if (!found) return raise(PyExc_ValueError, "static_file error: " + media::message(found.error()));
  return new_str(*found).release();
}

PyObject* get_video_metadata_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  constexpr const char* kName = "get_video_metadata";
  PyObject* slots[1];
  if (!bind_arguments(kName, {"path"}, 1, args, nargs, kwnames, slots)) return nullptr;
  const auto path = str_argument(kName, "path", slots[0]);
  if (!path) return nullptr;
  auto summary = probe_video_summary(*path);
  if (!summary) return raise(PyExc_ValueError, "get_video_metadata error: " + media::message(summary.error()));

  // Rounded to the nearest frame: 29.97 fps over 10 seconds is 299.7, which gives 300.
  const double frames = std::round(summary->fps * summary->duration);
  // NaN is caught before the clamp, which would let it through, and converting NaN to an integer
  // is undefined. Infinity is clamped to the largest unsigned 32-bit value and a negative product
  // to 0, so the cast below stays in range.
  const double clamped = std::isnan(frames) ? 0.0 : std::clamp(frames, 0.0, 4294967295.0);
  // A height of 0 would divide by zero, so the ratio of the default size, 16:9, is given instead.
  const double aspect = summary->height == 0 ? 16.0 / 9.0
                                             : static_cast<double>(summary->width) / summary->height;
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return nullptr;
  // The chain stops at the first item that fails, leaving that exception set, and the PyRef drops
  // the half-filled dict. A square video counts as landscape because the comparison is >=.
  if (!set_item(dict.get(), "width", new_int(summary->width)) ||
      !set_item(dict.get(), "height", new_int(summary->height)) ||
      !set_item(dict.get(), "fps", new_float(summary->fps)) ||
      !set_item(dict.get(), "duration_in_seconds", new_float(summary->duration)) ||
      !set_item(dict.get(), "duration_in_frames", new_int(static_cast<long long>(clamped))) ||
      !set_item(dict.get(), "aspect_ratio", new_float(aspect)) ||
      !set_item(dict.get(), "is_landscape", new_bool(summary->width >= summary->height))) {
    return nullptr;
  }
  return dict.release();
}

PyObject* calculate_ducking_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  constexpr const char* kName = "calculate_ducking";
  PyObject* slots[7];
  if (!bind_arguments(kName,
                      {"intervals", "total_duration", "base_volume", "duck_volume", "attack_sec",
                       "release_sec", "hold_threshold_sec"},
                      2, args, nargs, kwnames, slots)) {
    return nullptr;
  }
  auto intervals = intervals_argument(slots[0]);
  if (!intervals) return nullptr;
  const auto total = float_argument(kName, "total_duration", slots[1]);
  if (!total) return nullptr;
  // The defaults are those of DuckingSettings itself; the signature text in the module table
  // repeats them and has to be kept in step.
  media::DuckingSettings settings;
  if (!optional_float_arguments(kName, {{"base_volume", slots[2], &settings.base_volume},
                                        {"duck_volume", slots[3], &settings.duck_volume},
                                        {"attack_sec", slots[4], &settings.attack_secs},
                                        {"release_sec", slots[5], &settings.release_secs},
                                        {"hold_threshold_sec", slots[6], &settings.hold_threshold_secs}})) {
    return nullptr;
  }

  const auto keys = media::ducking_keyframes(*intervals, *total, settings);
  // An empty PyRef from the lambda reports that an element could not be built. PyTuple_Pack takes
  // references of its own, so time and gain still drop theirs when the lambda returns.
  return new_list(keys, [](const model::VolumeKeyframe& key) {
           PyRef time = new_float(key.time);
           PyRef gain = new_float(key.gain);
           if (!time || !gain) return PyRef();
           return PyRef::steal(PyTuple_Pack(2, time.get(), gain.get()));
         })
      .release();
}

PyObject* get_audio_spectrum_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  constexpr const char* kName = "get_audio_spectrum";
  PyObject* slots[3];
  if (!bind_arguments(kName, {"src", "time_secs", "n_bars"}, 2, args, nargs, kwnames, slots)) return nullptr;
  const auto src = str_argument(kName, "src", slots[0]);
  if (!src) return nullptr;
  const auto time = float_argument(kName, "time_secs", slots[1]);
  if (!time) return nullptr;
  const auto bands = optional_unsigned_argument(kName, "n_bars", slots[2], 32);
  if (!bands) return nullptr;
  // Checked before the decoding, so a refused count costs no file work. 1048576 bands are
  // accepted, 1048577 are not.
  if (*bands > kMaxSpectrumBands) {
    return raise(PyExc_ValueError, std::string(kName) + "() argument 'n_bars' must be at most " +
                                       std::to_string(kMaxSpectrumBands));
  }
  // The file is decoded anew on each call, so asking for many timestamps of one file repeats that
  // work. A failure here is a RuntimeError, whereas the other media functions report theirs as
  // ValueError.
  auto audio = media::decode_audio_file(std::string(*src));
  if (!audio) return raise(PyExc_RuntimeError, "Failed to decode audio: " + model::message(audio.error()));
  const std::vector<float> levels = media::audio_spectrum(*audio, static_cast<std::size_t>(*bands), *time);
  return new_list(levels, [](float level) { return new_float(level); }).release();
}

}  // namespace orvane::python

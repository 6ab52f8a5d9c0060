/*
 * Turns a block of samples around a moment into bar heights by measuring one frequency per band
 * directly, without an FFT. The block is mixed to mono and Hann-weighted into `windowed`, thinned
 * to at most 256 values in `sampled`, then correlated with a cosine and a sine for each band.
 * Inputs with nothing to analyse return early, with zeros for the bands asked for.
 */
#include "media/audio_spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "base/saturating.h"
namespace orvane::media {
namespace {

constexpr std::size_t kMaxWindow = 1024;
constexpr std::size_t kMaxPoints = 256;
constexpr double kBandExponent = 1.8;
constexpr double kNormalisation = 0.22;

}  // namespace

std::vector<float> audio_spectrum(const scene::DecodedAudio& audio, std::size_t band_count,
                                  double time_secs) {
  if (band_count == 0) return {};
  std::vector<float> levels(band_count, 0.0f);
  if (audio.channels.empty() || audio.sample_rate == 0 || audio.channels[0].empty()) {
    return levels;
  }
  const std::size_t length = audio.channels[0].size();
  const std::size_t points = std::min(length, kMaxPoints);
  const std::size_t half = points / 2;
  if (half == 0) return levels;  // one sample: no frequency to analyse

  const std::size_t window = std::min(length, kMaxWindow);
  const float channel_count = static_cast<float>(audio.channels.size());
  const std::int64_t centre = base::round_saturating<std::int64_t>(time_secs * audio.sample_rate);
  // Saturate instead of overflowing for a time far before the start.
  const std::int64_t half_window = static_cast<std::int64_t>(window / 2);
  // The subtraction would overflow for a centre near the smallest int64, so such a start is pinned
  // to that minimum; every index of the window is then negative and the levels come out zero.
  const std::int64_t start = centre < std::numeric_limits<std::int64_t>::min() + half_window
                                 ? std::numeric_limits<std::int64_t>::min()
                                 : centre - half_window;
  const double denominator = window > 1 ? static_cast<double>(window - 1) : 1.0;

  // A window starting at or past the end holds only zeros (and start + j below
  // cannot overflow once start < length).
  if (start >= static_cast<std::int64_t>(length)) return levels;

  std::vector<double> windowed(window, 0.0);
  for (std::size_t j = 0; j < window; ++j) {
    const std::int64_t q = start + static_cast<std::int64_t>(j);
    // Positions before the first sample keep their zero, so near time 0 the window keeps its full
    // length and its centre.
    if (q < 0) continue;
    if (q >= static_cast<std::int64_t>(length)) break;
    float sum = 0.0f;
    for (const auto& channel : audio.channels) {
      // A channel that has run out adds nothing, yet the sum is still divided by the full channel
      // count.
      if (static_cast<std::size_t>(q) < channel.size()) sum += channel[static_cast<std::size_t>(q)];
    }
    const float mono = sum / channel_count;
    // The weight follows j, not q, so the taper keeps its shape when the window overhangs either
    // end of the audio.
    const double hann = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * j / denominator));
    windowed[j] = mono * hann;
  }

  std::vector<double> sampled(points);
  // 1024 samples and 256 points give a step of 4; 300 samples give about 1.17, so the last point,
  // k = 255, reads index 298.
  const double step = std::max(static_cast<double>(window) / static_cast<double>(points), 1.0);
  for (std::size_t k = 0; k < points; ++k) {
    const auto at = static_cast<std::size_t>(std::floor(k * step));
    sampled[k] = windowed[std::min(at, window - 1)];
  }

  const double scale = kNormalisation * static_cast<double>(points);
  for (std::size_t b = 1; b <= band_count; ++b) {
    const double position = static_cast<double>(b) / static_cast<double>(band_count);
    // Frequencies are in cycles per block of `points` values and may be fractional. With 4 bands
    // and half = 128, band 1 sits near 10.6 and band 4 at 128; the lower clamp of 1 keeps low
    // bands off the constant offset.
    const double frequency =
        std::clamp(std::pow(position, kBandExponent) * static_cast<double>(half), 1.0,
                   static_cast<double>(half));
    const double angular = -2.0 * std::numbers::pi * frequency;
    double re = 0.0;
    double im = 0.0;
    for (std::size_t t = 0; t < points; ++t) {
      const double theta = static_cast<double>(t) * angular / static_cast<double>(points);
      re += sampled[t] * std::cos(theta);
      im += sampled[t] * std::sin(theta);
    }
    const float level = static_cast<float>(std::hypot(re, im) / scale);
    levels[b - 1] = level > 1.0f ? 1.0f : level;
  }
  return levels;
}

}  // namespace orvane::media

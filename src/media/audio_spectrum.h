// Band levels of decoded audio around one moment: the audio visualiser sizes its
// bars and spokes by them, and get_audio_spectrum returns them to Python.
// A pure function: no state, no lock, no error.
#pragma once

#include <cstddef>
#include <vector>

#include "scene/media_services.h"

namespace orvane::media {

// `band_count` levels in 0..1, low to high frequencies (denser at the low end),
// from a Hann-windowed block of at most 1024 samples centred on `time_secs`.
// Empty for 0 bands; all zeros when the audio has no samples, a sample rate of 0,
// a single sample per channel, or when the window lies outside the audio.
[[nodiscard]] std::vector<float> audio_spectrum(const scene::DecodedAudio& audio,
                                                std::size_t band_count, double time_secs);

}  // namespace orvane::media

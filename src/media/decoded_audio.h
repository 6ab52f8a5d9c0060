// A whole audio file decoded to 32-bit float samples, one list per channel.
// Made by the audio decoder, shared read-only by the audio cache, the visualiser
// and the spectrum.
#pragma once

#include <cstdint>
#include <vector>

namespace orvane::media {

struct DecodedAudio {
  // One list per channel, in the decoder's channel order; values in -1..1 for
  // integer sources. Later channels may be shorter than the first when a stream
  // changes its layout; readers treat a missing sample as 0.
  std::vector<std::vector<float>> channels;
  double duration_secs = 0.0;  // first channel's length / sample_rate, 0 when the rate is 0
  std::uint32_t sample_rate = 0;
};

}  // namespace orvane::media

// Audio tracks made from scenes and from files: the render driver's way to
// the audio mix when the composition's frame renderer supplies no track list.
// Audio nodes draw nothing; a container's opacity scales the volume inside it,
// once: the track's volume takes the factor, its envelope's gains stay as the
// node gives them (the mix multiplies them by the volume).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "composition/composition.h"
#include "model/audio_track.h"
#include "model/scene_node.h"

namespace orvane::render {

// The Audio nodes of one frame's scene, depth first in list order, through
// Group and Layer children (not layer masks).
std::vector<model::AudioTrack> collect_scene_audio_tracks(const model::NodeList& nodes);

// Frames 0..frames-1 of the composition (frame 0 from `frame0`, the others
// asked for), merged into clips: a node that persists from frame to frame is
// one clip, volume changes become an envelope. The render driver passes the
// last frame it renders plus one: a later frame cannot add sound to the
// output. The first render_frame error is returned. When `cancel` (may be
// null) is set, the scan stops before the next frame (or after a frame that
// failed once it was set: the cancel stops scripts) and returns the clips so
// far; the caller tests the flag and reports the cancellation.
[[nodiscard]] std::expected<std::vector<model::AudioTrack>, composition::CompositionError>
collect_audio_clips(const composition::FrameRenderer& renderer, const model::NodeList& frame0,
                    std::uint32_t frames, double fps, const std::atomic<bool>* cancel = nullptr);

// Appends a whole-file track at volume 1 from time 0 per path, in order.
void audio_tracks_from_files(std::vector<model::AudioTrack>& tracks,
                             const std::vector<std::string>& paths);

}  // namespace orvane::render

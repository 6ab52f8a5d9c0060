/*
 * Flattens the node tree of a frame into a list of audio tracks and folds the lists of successive
 * frames into clips. The recursive walk carries the opacity product down the tree; merge_frame
 * then matches its tracks against the clips found so far, which are the state kept between frames.
 * Frames must be merged in ascending order, because a clip's start and its envelope points take
 * the time of the frame that first shows them.
 */
#include "render/audio_collection.h"

#include <cmath>
#include <optional>
#include <span>

#include "base/utf8_text.h"

namespace orvane::render {
namespace {

// `factor` is the product of the opacities above these nodes: a node of volume 1 in a 0.5 group
// inside another 0.5 group gets volume 0.25.
void walk(std::span<const model::SceneNode> nodes, double factor, std::vector<model::AudioTrack>& out) {
  for (const model::SceneNode& node : nodes) {
    if (const auto* audio = std::get_if<model::Audio>(&node)) {
      model::AudioTrack t;
      t.src = audio->src;
      t.duration = audio->duration;
      // The containers' factor goes into the volume only: the mix multiplies
      // every envelope gain by the volume, so scaling the gains as well would
      // apply it twice (a group at 0.5 would play at 0.25).
      for (const auto& [time, gain] : audio->keyframes) t.volume_keyframes.push_back({time, gain});
      t.start_from = audio->source_offset;
      t.timeline_start = audio->timeline_offset;
      t.volume = audio->volume * factor;
      t.playback_rate = audio->playback_rate;
      t.loop = audio->loop;
      out.push_back(std::move(t));
    } else {
      const model::NodeChildren inside = model::children_of(node);
      walk(inside.nodes, factor * static_cast<double>(inside.opacity), out);
    }
  }
}

struct Clip {
  model::AudioTrack track;
  // Position among the audio tracks of one frame, counted from 0 in walk order.
  std::size_t ordinal = 0;
  // Volume in the latest frame that matched, so that a steady volume adds no envelope points.
  double last_volume = 0.0;
  // Set once the envelope is the node's own; from then on no points are derived from volume
  // changes.
  bool envelope_from_nodes = false;
};

// The ordinal keeps two identical nodes of one frame apart. Volume, duration and start are left
// out of the key because they may differ between frames of the same clip.
bool same_clip(const Clip& clip, std::size_t ordinal, const model::AudioTrack& t) {
  // Exact comparisons: NaN matches nothing.
  return clip.ordinal == ordinal && clip.track.src == t.src &&
         clip.track.start_from == t.start_from && clip.track.playback_rate == t.playback_rate &&
         clip.track.loop == t.loop;
}

void merge_frame(std::vector<Clip>& clips, std::vector<model::AudioTrack> tracks,
                 std::uint32_t frame, double t) {
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    model::AudioTrack& track = tracks[i];
    // A start of 0 on a node first seen after frame 0 means it starts when it appears: at 30 fps,
    // frame 60 gives 2 s. For a clip already known this value is not used.
    if (frame > 0 && track.timeline_start == 0.0) track.timeline_start = t;
    Clip* found = nullptr;
    for (Clip& clip : clips) {
      if (same_clip(clip, i, track)) {
        found = &clip;
        break;
      }
    }
    if (!found) {
      Clip clip;
      clip.ordinal = i;
      clip.last_volume = track.volume;
      clip.envelope_from_nodes = !track.volume_keyframes.empty();
      clip.track = std::move(track);
      clips.push_back(std::move(clip));
      continue;
    }
    Clip& clip = *found;
    if (track.duration) {
      if (!clip.track.duration) {
        clip.track.duration = track.duration;
      } else {
        // The longest duration seen wins, and fmax passes over a NaN.
        clip.track.duration = std::fmax(*clip.track.duration, *track.duration);
      }
    }
    if (clip.envelope_from_nodes) {
      // The nodes' own envelope wins; later volumes are ignored.
    } else if (!track.volume_keyframes.empty()) {
      // An envelope that arrives late replaces the points gathered so far, and the volume goes
      // back to the node's because the gains are multiplied by it.
      clip.track.volume = track.volume;
      clip.track.volume_keyframes = track.volume_keyframes;
      clip.envelope_from_nodes = true;
    } else if (track.volume != clip.last_volume) {
      // On the first change the old volume becomes the opening point and the clip's volume becomes
      // 1, so the points hold absolute levels. A clip from 0 s at 0.8 that drops to 0.4 at 2 s
      // ends up with the points (0, 0.8) and (2, 0.4).
      if (clip.track.volume_keyframes.empty()) {
        clip.track.volume_keyframes.push_back({clip.track.timeline_start, clip.track.volume});
        clip.track.volume = 1.0;
      }
      clip.track.volume_keyframes.push_back({t, track.volume});
    }
    clip.last_volume = track.volume;
  }
}

}  // namespace

std::vector<model::AudioTrack> collect_scene_audio_tracks(const model::NodeList& nodes) {
  std::vector<model::AudioTrack> out;
  walk(nodes, 1.0, out);
  return out;
}

std::expected<std::vector<model::AudioTrack>, composition::CompositionError> collect_audio_clips(
    const composition::FrameRenderer& renderer, const model::NodeList& frame0,
    std::uint32_t frames, double fps, const std::atomic<bool>* cancel) {
  std::vector<Clip> clips;
  for (std::uint32_t frame = 0; frame < frames; ++frame) {
    if (cancel && cancel->load(std::memory_order_relaxed)) break;
    const double t = static_cast<double>(frame) / fps;
    if (frame == 0) {
      merge_frame(clips, collect_scene_audio_tracks(frame0), frame, t);
      continue;
    }
    auto nodes = renderer.render_frame(frame);
    // A script stopped by the cancel fails; the caller reports the cancel.
    if (cancel && cancel->load(std::memory_order_relaxed)) break;
    if (!nodes) return std::unexpected(nodes.error());
    merge_frame(clips, collect_scene_audio_tracks(*nodes), frame, t);
  }
  std::vector<model::AudioTrack> out;
  out.reserve(clips.size());
  for (Clip& clip : clips) out.push_back(std::move(clip.track));
  return out;
}

void audio_tracks_from_files(std::vector<model::AudioTrack>& tracks,
                             const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    model::AudioTrack t;
    t.src = base::lossy_text(path);
    tracks.push_back(std::move(t));
  }
}

}  // namespace orvane::render

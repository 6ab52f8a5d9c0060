#include "render/audio_collection.h"

#include <functional>

#include <gtest/gtest.h>

#include "render/ffmpeg_args.h"

namespace orvane::render {
namespace {

using model::Audio;
using model::AudioTrack;
using model::NodeList;
using model::VolumeKeyframe;

// A frame renderer whose scenes come from a function of the frame number.
class SceneFunction : public composition::FrameRenderer {
 public:
  explicit SceneFunction(std::function<NodeList(std::uint32_t)> scene) : scene_(std::move(scene)) {}
  std::expected<NodeList, composition::CompositionError> render_frame(
      std::uint32_t frame) const override {
    NodeList nodes = scene_(frame);  // also for the frame that fails
    if (fail_at_ && frame == *fail_at_)
      return std::unexpected(composition::CompositionError::render(frame, "boom"));
    return nodes;
  }
  std::expected<std::optional<std::vector<AudioTrack>>, composition::CompositionError>
  audio_tracks() const override {
    return std::nullopt;
  }
  std::optional<std::uint32_t> fail_at_;

 private:
  std::function<NodeList(std::uint32_t)> scene_;
};

Audio audio(std::string src, double volume = 1.0) {
  Audio a;
  a.src = std::move(src);
  a.volume = volume;
  return a;
}

// A container's opacity reaches the sound once: through the track's volume,
// which the mix multiplies into every envelope gain, not also through the
// gains themselves.
TEST(SceneAudio, ContainerOpacityScalesTheSoundOnce) {
  Audio inner = audio("/a.mp3", 0.8);
  inner.keyframes = {{0.0, 1.0}, {1.0, 0.5}};
  model::Group group;
  group.opacity = 0.5f;
  group.children.push_back(inner);
  model::Layer layer;
  layer.opacity = 0.5f;
  layer.children.push_back(group);
  layer.mask = NodeList{audio("/mask-only.mp3")};
  model::Group opaque;
  opaque.children.push_back(inner);

  auto tracks = collect_scene_audio_tracks(NodeList{layer, opaque, model::Rect{}});
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_DOUBLE_EQ(tracks[0].volume, 0.2);
  EXPECT_EQ(tracks[0].volume_keyframes, (std::vector<VolumeKeyframe>{{0.0, 1.0}, {1.0, 0.5}}));
  EXPECT_DOUBLE_EQ(tracks[1].volume, 0.8);
  EXPECT_EQ(tracks[1].volume_keyframes, (std::vector<VolumeKeyframe>{{0.0, 1.0}, {1.0, 0.5}}));
  EXPECT_TRUE(collect_scene_audio_tracks(NodeList{}).empty());

  // The level the mix applies: 0.8 x 0.25 = 0.2 before the dip, 0.1 after it.
  const AudioTrack heard{.src = "/a.mp3", .volume_keyframes = {{0.0, 0.2}, {1.0, 0.1}}, .volume = 1.0};
  EXPECT_EQ(volume_expression(tracks[0], 0.0), volume_expression(heard, 0.0));
}

TEST(AudioClips, MergesFramesIntoClips) {
  struct Case {
    const char* name;
    std::function<NodeList(std::uint32_t)> scene;
    std::vector<AudioTrack> expected;
  };
  const Case kCases[] = {
      {"appears late",
       [](std::uint32_t f) {
         Audio a = audio("/a.mp3");
         a.duration = 5.0;
         return f >= 30 && f < 90 ? NodeList{a} : NodeList{};
       },
       {AudioTrack{.src = "/a.mp3", .duration = 5.0, .timeline_start = 1.0}}},
      {"volume change becomes an envelope",
       [](std::uint32_t f) { return NodeList{audio("/a.mp3", f < 60 ? 1.0 : 0.5)}; },
       {AudioTrack{.src = "/a.mp3", .volume_keyframes = {{0.0, 1.0}, {2.0, 0.5}}, .volume = 1.0}}},
      {"longest duration wins",
       [](std::uint32_t f) {
         Audio a = audio("/a.mp3");
         a.duration = f == 0 ? 2.0 : 3.0;
         return NodeList{a};
       },
       {AudioTrack{.src = "/a.mp3", .duration = 3.0}}},
      {"inserted node moves the other to a new clip",
       [](std::uint32_t f) {
         return f < 45 ? NodeList{audio("/a.mp3")} : NodeList{audio("/b.mp3"), audio("/a.mp3")};
       },
       {AudioTrack{.src = "/a.mp3"}, AudioTrack{.src = "/b.mp3", .timeline_start = 1.5},
        AudioTrack{.src = "/a.mp3", .timeline_start = 1.5}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SceneFunction renderer(c.scene);
    auto clips = collect_audio_clips(renderer, c.scene(0), 120, 30.0);
    ASSERT_TRUE(clips);
    EXPECT_EQ(*clips, c.expected);
  }
}

TEST(AudioClips, ZeroDurationAndFailure) {
  SceneFunction renderer([](std::uint32_t) { return NodeList{audio("/a.mp3")}; });
  auto none = collect_audio_clips(renderer, NodeList{audio("/a.mp3")}, 0, 30.0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  renderer.fail_at_ = 7;
  auto failed = collect_audio_clips(renderer, NodeList{}, 30, 30.0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(composition::message(failed.error()), "Failed to render frame 7: boom");
}

TEST(AudioClips, ScanStopsAtTheGivenFrameCountAndOnCancel) {
  std::uint32_t asked = 0;
  SceneFunction renderer([&asked](std::uint32_t f) {
    ++asked;
    return f < 2 ? NodeList{audio("/a.mp3")} : NodeList{audio("/a.mp3", 0.5)};
  });
  // Frames 0 to 1 only: the volume change at frame 2 is never seen.
  auto two = collect_audio_clips(renderer, NodeList{audio("/a.mp3")}, 2, 30.0);
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, (std::vector<AudioTrack>{AudioTrack{.src = "/a.mp3"}}));
  EXPECT_EQ(asked, 1u);
  std::atomic<bool> cancel{true};
  asked = 0;
  auto cancelled = collect_audio_clips(renderer, NodeList{audio("/a.mp3")}, 4294967295u, 30.0, &cancel);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(asked, 0u);
  // A frame that the cancel made fail (a script it stopped) ends the scan
  // without its error: the caller reports the cancel.
  cancel.store(false);
  SceneFunction stopped([&cancel](std::uint32_t f) {
    if (f == 3) cancel.store(true);
    return NodeList{audio("/a.mp3")};
  });
  stopped.fail_at_ = 3;
  auto ended = collect_audio_clips(stopped, NodeList{audio("/a.mp3")}, 4294967295u, 30.0, &cancel);
  ASSERT_TRUE(ended) << composition::message(ended.error());
}

TEST(AudioClips, FilesBecomeWholeFileTracksAfterSceneTracks) {
  std::vector<AudioTrack> tracks = {AudioTrack{.src = "/scene.mp3", .volume = 0.3}};
  audio_tracks_from_files(tracks, {"/x.wav", std::string("/bad\xff.wav")});
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[1], AudioTrack{.src = "/x.wav"});
  EXPECT_EQ(tracks[2].src, "/bad\xEF\xBF\xBD.wav");
}

}  // namespace
}  // namespace orvane::render

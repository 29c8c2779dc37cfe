#include "media/engine_video.h"

#include <gtest/gtest.h>

#include <thread>

#include "gpu/gpu_test_support.h"
#include "media/ffmpeg_process.h"
#include "media/media_test_support.h"
#include "platform/test_wait.h"
#include "platform/thread.h"

namespace kv::media {
namespace {
using namespace std::chrono_literals;
using kv::testing::kPatience;
using kv::testing::wait_until;

class EngineVideoTest : public gpu::testing::SharedDeviceTest<testing::MediaTest> {
 protected:
};

TEST_F(EngineVideoTest, UploadsTheNewestFrameIntoTheVideoTexture) {
  ASSERT_NE(gpu_, nullptr);
  auto clip = Clip::from_path(make_clip("engine.mp4", 1));
  ASSERT_TRUE(clip);
  auto factory = ffmpeg_video_factory();
  EXPECT_FALSE(factory(1, 1, *Clip::from_path("/clips/a.png")));
  auto player = factory(1, 1, *clip);
  ASSERT_TRUE(player);
  EXPECT_TRUE(player->plays(*clip));
  Clip other = *clip;
  other.playback.reverse = true;
  EXPECT_FALSE(player->plays(other));

  std::vector<std::string> notices;
  wait_until(
      [&] {
        player->advance(0.5, notices);
        player->upload(*gpu_);
        return player->texture() != nullptr;
      },
      kPatience, 1ms);
  EXPECT_TRUE(notices.empty());
  const RenderTarget* texture = player->texture();
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->width, 64u);
  EXPECT_EQ(texture->height, 48u);
  auto pixels = gpu::read_texture_rgba8(*gpu_, texture->texture.get(), kPatience);
  ASSERT_TRUE(pixels) << pixels.error();
  // The test pattern: opaque and far from uniform.
  EXPECT_EQ((*pixels)[3], 255);
  EXPECT_NE(std::count(pixels->begin(), pixels->end(), (*pixels)[0]), static_cast<long>(pixels->size()));

  // A retrigger of the same file starts on that picture, and draws its own frames elsewhere.
  auto retriggered = factory(1, 2, *clip);
  ASSERT_TRUE(retriggered && retriggered->texture());
  EXPECT_EQ(retriggered->texture()->texture.get(), texture->texture.get());
  wait_until(
      [&] {
        retriggered->advance(0.2, notices);
        retriggered->upload(*gpu_);
        return retriggered->texture()->texture.get() != texture->texture.get();
      },
      kPatience, 1ms);
  EXPECT_NE(retriggered->texture()->texture.get(), texture->texture.get());
  EXPECT_EQ(player->texture(), texture);  // the previous trigger keeps its own picture

  // Another file, or another layer, starts blank.
  auto other_file = Clip::from_path(make_clip("other.mp4", 1));
  EXPECT_FALSE(factory(1, 3, *other_file)->texture());
  EXPECT_FALSE(factory(2, 3, *clip)->texture());
}

// The engine playing video clips through the ffmpeg players, as the program runs them.
class EnginePlaybackTest : public EngineVideoTest {
 protected:
  static constexpr uint32_t kW = 64;
  static constexpr uint32_t kH = 36;

  void SetUp() override {
    EngineVideoTest::SetUp();
    ASSERT_NE(gpu_, nullptr);
    auto made = Engine::create(*gpu_, nullptr, kW, kH);
    ASSERT_TRUE(made) << made.error();
    engine_ = std::move(*made);
    engine_->video_factory = ffmpeg_video_factory();
  }
  void TearDown() override {
    engine_.reset();
    EngineVideoTest::TearDown();
  }

  Composition one_layer(const Clip& clip) {
    Composition comp;
    comp.width = kW;
    comp.height = kH;
    add_layer(comp);
    Layer& layer = comp.layers[0];
    layer.clips.assign(1, clip);
    layer.trigger(0);
    return comp;
  }
  void frame(Composition& comp, double dt = 1.0 / 60) {
    elapsed_ += 1.0 / 60;
    engine_->render_frame(comp, FrameClock{elapsed_, 0.0, comp.bpm}, dt, AudioBands{});
  }
  const kv::VideoPlayer* player(uint64_t layer_id, uint64_t trigger_count) const {
    auto it = engine_->video_players.find({layer_id, trigger_count});
    return it == engine_->video_players.end() ? nullptr : it->second.get();
  }
  const RenderTarget* picture(uint64_t layer_id, uint64_t trigger_count) const {
    const kv::VideoPlayer* p = player(layer_id, trigger_count);
    return p ? p->texture() : nullptr;
  }
  // Renders frames until the player of the layer's current trigger draws its own picture.
  const RenderTarget* own_picture(Composition& comp, const RenderTarget* other = nullptr) {
    const Layer& layer = comp.layers[0];
    const RenderTarget* texture = nullptr;
    wait_until(
        [&] {
          frame(comp);
          texture = picture(layer.id, layer.trigger_count);
          return texture && texture != other;
        },
        kPatience, 1ms);
    return texture && texture != other ? texture : nullptr;
  }

  std::unique_ptr<Engine> engine_;
  double elapsed_ = 1.0;
};

TEST_F(EnginePlaybackTest, PlayersAreKeptWhilePlaybackIsUnchangedAndReplacedOnTheLastPicture) {
  auto clip = Clip::from_path(make_clip("keep.mp4", 1));
  ASSERT_TRUE(clip);
  Composition comp = one_layer(*clip);
  Layer& layer = comp.layers[0];
  const RenderTarget* first_picture = own_picture(comp);
  ASSERT_TRUE(first_picture);
  const kv::VideoPlayer* first = player(layer.id, 1);

  layer.clips[0]->speed = 2;  // speed is no part of the playback a player keeps
  frame(comp);
  EXPECT_EQ(player(layer.id, 1), first);

  // Hidden, a layer's players are fed but upload nothing: the pictures below stay as they start.
  layer.opacity = 0;
  struct Change {
    const char* name;
    void (*apply)(Clip& clip);
  } changes[] = {
      {"beats", [](Clip& c) { c.playback.mode = LoopMode::every_beats(4); }},
      {"beat count", [](Clip& c) { c.playback.mode = LoopMode::every_beats(8); }},
      {"bounce", [](Clip& c) { c.playback.mode = LoopMode::bounce(); }},
      {"once", [](Clip& c) { c.playback.mode = LoopMode::once(); }},
      {"in point", [](Clip& c) { c.playback.in_point = 0.25f; }},
      {"out point", [](Clip& c) { c.playback.out_point = 0.75f; }},
      {"reverse", [](Clip& c) { c.playback.reverse = true; }},
  };
  const kv::VideoPlayer* previous = first;
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    change.apply(*layer.clips[0]);
    frame(comp);
    const kv::VideoPlayer* replaced = player(layer.id, 1);
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced, previous);
    EXPECT_EQ(replaced->texture(), first_picture);  // it starts on the picture of the one it replaced
    EXPECT_EQ(engine_->video_players.size(), 1u);
    previous = replaced;
  }

  // A retrigger of the same file starts on the last picture of the previous trigger, whose
  // player ends with the frame; another layer playing the file starts blank.
  add_layer(comp);
  comp.layers[1].clips.assign(1, *clip);
  comp.layers[1].trigger(0);
  comp.layers[0].trigger(0);
  frame(comp);
  EXPECT_EQ(picture(comp.layers[0].id, 2), first_picture);
  EXPECT_FALSE(player(comp.layers[0].id, 1));
  EXPECT_TRUE(player(comp.layers[1].id, 1));
  EXPECT_FALSE(picture(comp.layers[1].id, 1));

  // Shown again, the new player draws its own frames.
  comp.layers[0].opacity = 1;
  EXPECT_TRUE(own_picture(comp, first_picture));

  // With a crossfade both triggers play at once, each on its own picture.
  comp.layers[0].transition_secs = 5;
  comp.layers[0].trigger(0);
  frame(comp);
  EXPECT_TRUE(player(comp.layers[0].id, 2));
  EXPECT_EQ(engine_->latest_video_player(comp.layers[0].id), player(comp.layers[0].id, 3));
}

TEST_F(EnginePlaybackTest, VideoProgressFollowsTheFramesShownInTheSegment) {
  auto clip = Clip::from_path(make_clip("progress.mp4", 2));
  ASSERT_TRUE(clip);
  clip->playback.out_point = 0.5f;  // the first second
  Composition comp = one_layer(*clip);
  add_layer(comp);
  comp.layers[1].clips.assign(1, Clip::text(TextClip{}));
  comp.layers[1].trigger(0);
  // Held at clip time 0.5 s: frames 0 to 12 are due, so the position is 13 / 25 of the second.
  comp.layers[0].clip_time = 0.5;
  std::optional<float> progress;
  wait_until(
      [&] {
        frame(comp, 0.0);
        progress = engine_->video_progress(comp.layers[0].id);
        return progress.value_or(0) >= 0.52f;
      },
      kPatience, 1ms);
  ASSERT_TRUE(progress);
  EXPECT_FLOAT_EQ(*progress, 13.0f / 25.0f);
  for (int i = 0; i < 20; ++i) frame(comp, 0.0);  // no further frame is due
  EXPECT_FLOAT_EQ(engine_->video_progress(comp.layers[0].id).value_or(-1), 13.0f / 25.0f);
  EXPECT_FALSE(engine_->video_progress(comp.layers[1].id));
}

TEST_F(EnginePlaybackTest, RefusedDecodeThreadIsANoticeAndATransparentLayer) {
  auto clip = Clip::from_path(make_clip("refused.mp4", 1));
  ASSERT_TRUE(clip);
  Composition comp = one_layer(*clip);
  platform::refuse_thread_starts_for_tests(true);
  for (int i = 0; i < 10; ++i) frame(comp);
  platform::refuse_thread_starts_for_tests(false);
  EXPECT_EQ(engine_->notices,
            std::vector<std::string>{path_display_text(std::get<VideoFile>(clip->source).path) +
                                     ": failed to spawn decode thread"});
  EXPECT_FALSE(picture(comp.layers[0].id, comp.layers[0].trigger_count));
  auto pixels = gpu::read_texture_rgba8(*gpu_, engine_->output.texture.get(), kPatience);
  ASSERT_TRUE(pixels) << pixels.error();
  const size_t centre = (size_t{kH / 2} * kW + kW / 2) * 4;
  EXPECT_EQ(std::vector<uint8_t>(pixels->begin() + long(centre), pixels->begin() + long(centre) + 4),
            (std::vector<uint8_t>{0, 0, 0, 255}));
}

}  // namespace
}  // namespace kv::media

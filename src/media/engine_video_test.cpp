#include "media/engine_video.h"

#include <gtest/gtest.h>

#include <thread>

#include "gpu/gpu_test_support.h"
#include "media/media_test_support.h"

namespace kv::media {
namespace {
using namespace std::chrono_literals;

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
  for (int i = 0; i < 2000 && !player->texture(); ++i) {
    player->advance(0.5, notices);
    player->upload(*gpu_);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(notices.empty());
  const RenderTarget* texture = player->texture();
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->width, 64u);
  EXPECT_EQ(texture->height, 48u);
  auto pixels = gpu::read_texture_rgba8(*gpu_, texture->texture.get(), 10s);
  ASSERT_TRUE(pixels) << pixels.error();
  // The test pattern: opaque and far from uniform.
  EXPECT_EQ((*pixels)[3], 255);
  EXPECT_NE(std::count(pixels->begin(), pixels->end(), (*pixels)[0]), static_cast<long>(pixels->size()));

  // A retrigger of the same file starts on that picture, and draws its own frames elsewhere.
  auto retriggered = factory(1, 2, *clip);
  ASSERT_TRUE(retriggered && retriggered->texture());
  EXPECT_EQ(retriggered->texture()->texture.get(), texture->texture.get());
  for (int i = 0; i < 2000 && retriggered->texture()->texture.get() == texture->texture.get(); ++i) {
    retriggered->advance(0.2, notices);
    retriggered->upload(*gpu_);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_NE(retriggered->texture()->texture.get(), texture->texture.get());
  EXPECT_EQ(player->texture(), texture);  // the previous trigger keeps its own picture

  // Another file, or another layer, starts blank.
  auto other_file = Clip::from_path(make_clip("other.mp4", 1));
  EXPECT_FALSE(factory(1, 3, *other_file)->texture());
  EXPECT_FALSE(factory(2, 3, *clip)->texture());
}

}  // namespace
}  // namespace kv::media

#include "media/engine_video.h"

#include "media/video.h"

namespace kv::media {
namespace {

class FfmpegVideoPlayer final : public kv::VideoPlayer {
 public:
  explicit FfmpegVideoPlayer(const VideoSource& source) : player_(media::VideoPlayer::create(source)) {}

  bool plays(const Clip& clip) const override {
    auto source = video_source_of(clip);
    return source && player_.source.same_playback(*source);
  }

  void advance(double clip_time, std::vector<std::string>& notices) override {
    if (auto notice = player_.advance(clip_time)) notices.push_back(std::move(*notice));
  }

  void upload(const gpu::GpuContext& gpu) override {
    auto frame = player_.take_upload_frame();
    if (!frame) return;
    if (!target_.texture || target_.width != frame->width || target_.height != frame->height) {
      target_ = RenderTarget::create(gpu, frame->width, frame->height, "video");
    }
    // A frame that does not fit (it cannot, as ffmpeg sizes them) is skipped; the last one stays.
    (void)gpu::write_texture_rgba8(gpu, target_.texture.get(), frame->rgba, frame->width, frame->height,
                                   frame->width * 4);
  }

  const RenderTarget* texture() const override { return target_.texture ? &target_ : nullptr; }

 private:
  media::VideoPlayer player_;
  RenderTarget target_;
};

}  // namespace

VideoPlayerFactory ffmpeg_video_factory() {
  return [](uint64_t, uint64_t, const Clip& clip) -> std::unique_ptr<kv::VideoPlayer> {
    auto source = video_source_of(clip);
    if (!source) return nullptr;
    return std::make_unique<FfmpegVideoPlayer>(*source);
  };
}

}  // namespace kv::media

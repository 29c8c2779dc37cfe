#include "media/engine_video.h"

#include <map>
#include <memory>

#include "media/video.h"

namespace kv::media {
namespace {

// The "video" texture of each layer's latest player, so that a retriggered clip (or a player
// replaced after a playback change) starts on the last picture instead of a blank.
struct LastPicture {
  uint64_t trigger_count = 0;
  std::filesystem::path path;
  std::weak_ptr<const RenderTarget> texture;
};
using LastPictures = std::map<uint64_t, LastPicture>;

class FfmpegVideoPlayer final : public kv::VideoPlayer {
 public:
  FfmpegVideoPlayer(const VideoSource& source, uint64_t layer_id, uint64_t trigger_count,
                    std::shared_ptr<LastPictures> pictures)
      : player_(media::VideoPlayer::create(source)),
        layer_id_(layer_id),
        trigger_count_(trigger_count),
        pictures_(std::move(pictures)) {
    auto last = pictures_->find(layer_id);
    if (last == pictures_->end()) return;
    bool same_trigger = last->second.trigger_count == trigger_count;
    bool previous_of_same_file = trigger_count > 0 && last->second.trigger_count == trigger_count - 1 &&
                                 last->second.path == source.path;
    if (same_trigger || previous_of_same_file) borrowed_ = last->second.texture.lock();
  }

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
    if (!own_ || own_->width != frame->width || own_->height != frame->height) {
      // A borrowed picture belongs to the previous player (which a crossfade may still show):
      // it is never written to.
      own_ = std::make_shared<RenderTarget>(RenderTarget::create(gpu, frame->width, frame->height, "video"));
      borrowed_.reset();
      (*pictures_)[layer_id_] = {trigger_count_, player_.path, own_};
    }
    // A frame that does not fit (ffmpeg sizes them, so it cannot) is skipped; the last one stays.
    (void)gpu::write_texture_rgba8(gpu, own_->texture.get(), frame->rgba, frame->width, frame->height,
                                   frame->width * 4);
  }

  const RenderTarget* texture() const override {
    if (own_) return own_.get();
    return borrowed_.get();
  }

  std::optional<float> progress() const override { return player_.progress(); }

 private:
  media::VideoPlayer player_;
  uint64_t layer_id_;
  uint64_t trigger_count_;
  std::shared_ptr<LastPictures> pictures_;
  std::shared_ptr<const RenderTarget> own_;
  std::shared_ptr<const RenderTarget> borrowed_;
};

}  // namespace

VideoPlayerFactory ffmpeg_video_factory() {
  auto pictures = std::make_shared<LastPictures>();
  return [pictures](uint64_t layer_id, uint64_t trigger_count, const Clip& clip) -> std::unique_ptr<kv::VideoPlayer> {
    auto source = video_source_of(clip);
    if (!source) return nullptr;
    std::erase_if(*pictures, [](const auto& entry) { return entry.second.texture.expired(); });
    return std::make_unique<FfmpegVideoPlayer>(*source, layer_id, trigger_count, pictures);
  };
}

}  // namespace kv::media

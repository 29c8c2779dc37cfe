// What the library panel asks of the App: placing a clip in the selected cell, and the media
// folders' walk, which runs on a worker so that a slow or network folder never holds a frame.
#include <memory>
#include <utility>

#include "app/app.h"
#include "engine/engine.h"
#include "platform/thread.h"

namespace kv {

void App::put_in_selected_slot(Clip clip, bool play) {
  if (!selection || !cell_exists(*selection)) {
    status = "Select a clip slot first, or drag the clip onto one.";
    return;
  }
  const GridCell cell = *selection;
  status = "Added \"" + clip.name + "\"";
  const bool shader = clip.source.kind() == ClipSource::Kind::Shader;
  put_clip(cell, std::move(clip));
  if (shader) sync_engine();
  if (play) trigger_clip(cell);
}

void App::rescan_media() {
  if (!media_scanner_) return;
  if (media_scan_) {
    media_rescan_again_ = true;
    return;
  }
  auto [sender, receiver] = OneShot<MediaWalk>::make();
  auto shared_sender = std::make_shared<OneShot<MediaWalk>::Sender>(std::move(sender));
  auto body = [scanner = media_scanner_, isf = isf_defaults_, folders = media_folders, shared_sender] {
    MediaWalk walk{scanner(folders), {}};
    walk.clips.reserve(walk.scan.items.size());
    for (const std::filesystem::path& path : walk.scan.items) walk.clips.push_back(Clip::from_path(path, isf));
    shared_sender->send(std::move(walk));
  };
  Status started = platform::spawn_named_thread("media-scan", std::move(body), "failed to spawn media scan thread");
  if (!started) {
    status = started.error();
    return;
  }
  media_scan_ = std::move(receiver);
}

bool App::poll_media_scan() {
  if (!media_scan_) return false;
  std::optional<MediaWalk> walk;
  const auto poll = media_scan_->try_receive(walk);
  if (poll == OneShot<MediaWalk>::Receiver::Poll::Pending) return false;
  media_scan_.reset();
  if (std::exchange(media_rescan_again_, false)) {
    // The folders changed while it ran: its list is out of date.
    rescan_media();
    return false;
  }
  if (!walk) {
    status = "The media folder scan stopped unexpectedly.";
    return false;
  }
  MediaScan& scan = walk->scan;
  media_items = std::move(scan.items);
  media_tags = std::move(scan.tags);
  media_tags.resize(media_items.size(), MediaTag::Image);
  media_clips = std::move(walk->clips);
  media_clips.resize(media_items.size());
  ++media_generation;
  if (!scan.notices.empty()) {
    std::string joined;
    for (const std::string& notice : scan.notices) joined += (joined.empty() ? "" : " ") + notice;
    status = std::move(joined);
  }
  return true;
}

void App::remove_media_folder(std::size_t index) {
  if (index >= media_folders.size()) return;
  media_folders.erase(media_folders.begin() + static_cast<std::ptrdiff_t>(index));
  rescan_media();
}

}  // namespace kv

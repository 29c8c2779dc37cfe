// The image cache: still images decoded on "image-decode" threads and text pages rendered on
// "text-render" threads, uploaded once each and shared by every pass that shows them.
#include "engine/engine_internal.h"
#include "platform/thread.h"

namespace kv {
using namespace engine_detail;

namespace {

constexpr auto kImageRetryDelay = std::chrono::seconds(5);
constexpr auto kImageIdleLimit = std::chrono::seconds(30);

// What an "image-decode" thread is started with.
struct ImageDecodeJob {
  std::string key;
  std::filesystem::path path;
  ResultChannel<ImageResult>::Sender results;
};

// The body of an "image-decode" thread: the picture or its error, sent under the job's key. An
// engine that is gone drops the result.
void decode_image(const ImageDecodeJob& job) { job.results.send(ImageResult{job.key, decode_image_file(job.path)}); }

}  // namespace

ImageEntry* Engine::image_entry_for_request(const std::string& key, bool& start_load) {
  const auto time = now();
  auto it = images.find(key);
  if (it != images.end()) {
    ImageEntry& entry = it->second;
    bool retry = entry.state == ImageState::Failed && time - entry.failed_at > kImageRetryDelay;
    entry.last_use = time;
    start_load = retry;
    if (retry) {
      entry.state = ImageState::Loading;
      entry.texture = {};
    }
    return &entry;
  }
  ImageEntry& entry = images[key];
  entry.id = next_image_id++;
  entry.state = ImageState::Loading;
  entry.last_use = time;
  start_load = true;
  return &entry;
}

void Engine::fail_image_start(ImageEntry& entry, const std::string& name, const std::string& message) {
  notice(name + ": " + message);
  entry.state = ImageState::Failed;
  entry.failed_at = now();
}

TextureRef Engine::load_image(const std::filesystem::path& path) {
  std::string key = path.string();
  bool start = false;
  ImageEntry* entry = image_entry_for_request(key, start);
  if (start) {
    auto started = platform::spawn_named_thread(
        "image-decode", [job = ImageDecodeJob{key, path, image_results.sender()}] { decode_image(job); },
        "failed to spawn image load thread");
    if (!started) fail_image_start(*entry, key, started.error());
  }
  return TextureRef::Image(entry->id);
}

TextureRef Engine::render_text(const TextPageRequest& page, const TextClip& clip) {
  bool start = false;
  ImageEntry* entry = image_entry_for_request(page.key, start);
  if (start) {
    auto [pw, ph] = page_size(width, height);
    auto started = text_pages.render ? text_pages.render(page, clip, pw, ph, image_results.sender())
                                     : Status(fail("text pages are not available"));
    if (!started) fail_image_start(*entry, "text page", started.error());
  }
  return TextureRef::Image(entry->id);
}

void Engine::evict_idle_images() {
  const auto time = now();
  std::erase_if(images, [&](const auto& item) {
    const ImageEntry& entry = item.second;
    return entry.state != ImageState::Loading && time - entry.last_use >= kImageIdleLimit;
  });
}

}  // namespace kv

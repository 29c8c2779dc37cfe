/*
 * Fills in the engine's hooks for video and text: one text hook names the page that a clip shows
 * at a given moment, the other renders that page and sends the pixels back under the same key.
 */
#include "app/clip_sources.h"

#include "engine/engine.h"
#include "media/engine_video.h"
#include "text/text.h"

namespace kv {

void connect_clip_sources(Engine& engine) {
  engine.video_factory = media::ffmpeg_video_factory();
  engine.text_pages.page = [](const TextClip& clip, uint64_t trigger_count, double time, double beats, uint32_t width,
                              uint32_t height) {
    text::TextPage page = text::text_page(clip, trigger_count, time, beats);
    // The render hook below derives its size by the same call; the two must agree, or a page would
    // be stored under a key for another size.
    text::PageSize size = text::text_page_size(width, height);
    return TextPageRequest{text::text_cache_key(page.text, clip, size.width, size.height), page.text, page.time};
  };
  engine.text_pages.render = [](const TextPageRequest& request, const TextClip& clip, uint32_t width, uint32_t height,
                                ResultChannel<ImageResult>::Sender results) {
    text::PageSize size = text::text_page_size(width, height);
    // The callback holds its own copy of the sender, so it does not rely on this lambda's
    // parameters staying alive.
    return text::start_text_render(
        {request.key, request.text, text::text_style(clip), size.width, size.height,
         [results](std::string key, text::RgbaImage page) mutable {
           results.send(ImageResult{std::move(key), RgbaImage{page.width, page.height, std::move(page.bytes)}});
         }});
  };
}

}  // namespace kv

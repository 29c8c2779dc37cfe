#include <hb.h>
#include <pthread.h>

#include <system_error>
#include <thread>

#include "text/text_internal.h"

namespace kv::text {

void render_text_clip(TextRenderJob job) {
  RgbaImage page = render_text_image(job.text, job.style, job.width, job.height);
  if (job.deliver) job.deliver(std::move(job.key), std::move(page));
}

Status start_text_render(TextRenderJob job) {
  // HarfBuzz makes its default language on first use; making it here, before any render thread
  // starts, keeps the threads from racing to create it.
  static const hb_language_t default_language = hb_language_get_default();
  (void)default_language;
  try {
    std::thread([job = std::move(job)]() mutable {
      pthread_setname_np(pthread_self(), "text-render");
      render_text_clip(std::move(job));
    }).detach();
  } catch (const std::system_error&) {
    return fail("failed to spawn image load thread");
  }
  return {};
}

}  // namespace kv::text

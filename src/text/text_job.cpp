#include <hb.h>

#include <memory>

#include "platform/thread.h"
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
  auto shared_job = std::make_shared<TextRenderJob>(std::move(job));
  return platform::spawn_named_thread(
      "text-render", [shared_job] { render_text_clip(std::move(*shared_job)); }, "failed to spawn image load thread");
}

}  // namespace kv::text

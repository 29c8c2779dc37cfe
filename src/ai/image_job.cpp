/*
 * Turns a prompt into a picture file and then into a clip. The job claims an output path, has the
 * local generator or the cloud service fill it, and only then checks for cancelling, failure and
 * whether the file opens as a clip, in that order. Each early exit sends its own Failed event, so
 * no path sends two final events.
 */
#include "ai/image_job.h"

#include <system_error>
#include <utility>

#include "ai/ai_jobs.h"
#include "image_ai/image_generator.h"
#include "image_ai/local_picture.h"
#include "model/text_utf8.h"

namespace kv::ai {
namespace {

void send(AiEventChannel::Sender& events, AiEvent event) { (void)events.send(std::move(event)); }

// A failed picture leaves no empty file of its claimed name behind.
void remove_if_empty(const std::filesystem::path& path) {
  // The error_code overloads keep a missing file from throwing on the worker thread; it simply
  // does not count as a regular file.
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == 0 && !ec) {
    std::filesystem::remove(path, ec);
  }
}

void remove_file(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

void run_image_job(AiEventChannel::Sender events, CancelFlag cancel, AiImageJob job, ImageJobServices services) {
  // Settled before any status is sent, so a folder that cannot be created gives a lone Failed
  // event.
  Result<std::filesystem::path> output =
      services.output_path ? services.output_path(job.prompt) : generated_image_path(job.prompt);
  if (!output) return send(events, AiEvent{AiEvent::Failed{std::move(output.error())}});

  Status made;
  if (const auto* local = std::get_if<LocalImageProvider>(&job.provider)) {
    send(events, AiEvent{AiEvent::Status{std::string(kPaintingLocally)}});
    const std::optional<std::filesystem::path> generator =
        services.find_generator ? services.find_generator() : find_image_generator();
    // The generator polls the flag through this callback, so a local run can be told to stop
    // midway.
    made = local->model ? run_image_generator_at(generator, *local->model, local->model_dir, job.prompt, *output,
                                                 [&cancel] { return cancel.is_set(); })
                        : fail("No image model was chosen");
  } else {
    send(events, AiEvent{AiEvent::Status{std::string(kAskingImageService)}});
    made = cloud_generate_image(std::get<CloudImageProvider>(job.provider), job.prompt, *output, services.cloud);
  }
  // The cloud exchange does not watch the flag: a picture that arrives after Cancel has nobody
  // waiting for it and would only be litter in the "generated" folder.
  if (cancel.is_set()) {
    // Removed whatever it holds, and before `made` is looked at, so a cancelled job reports the
    // cancel even if the picture failed too.
    remove_file(*output);
    return send(events, AiEvent{AiEvent::Failed{std::string(kCancelledText)}});
  }
  if (!made) {
    remove_if_empty(*output);
    return send(events, AiEvent{AiEvent::Failed{std::move(made.error())}});
  }
  std::optional<Clip> clip = Clip::from_path(*output);
  if (!clip) return send(events, AiEvent{AiEvent::Failed{std::string(kPictureUnopenable)}});
  // Counts characters, not bytes, so an accented letter at the cut is not split in two.
  clip->name = std::string(utf8::prefix_chars(job.prompt, kPictureClipNameChars));
  send(events, AiEvent{AiEvent::NewClip{std::move(*clip), std::nullopt}});
}

Result<AiJobHandle> spawn_image_job(AiImageJob job, ImageJobServices services) {
  // JobBody is a std::function, which needs a copyable closure, so whatever is captured here must
  // be copyable.
  return spawn_job_thread("ai-image", [job = std::move(job), services = std::move(services)](
                                          AiEventChannel::Sender events, CancelFlag cancel) mutable {
    run_image_job(std::move(events), std::move(cancel), std::move(job), std::move(services));
  });
}

}  // namespace kv::ai

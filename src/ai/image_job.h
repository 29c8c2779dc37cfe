#pragma once
// The picture job: a prompt painted on this computer or by the cloud images endpoint, saved in
// the data folder's "generated" folder and sent back as an image clip. It runs on its own
// "ai-image" thread and reaches the UI only through its events.
#include <filesystem>
#include <functional>
#include <string>

#include "ai/agent.h"
#include "image_ai/cloud_picture.h"
#include "image_ai/image_models.h"

namespace kv::ai {

struct AiImageJob {
  std::string prompt;  // unchanged
  ImageProvider provider;
};

inline constexpr std::string_view kPaintingLocally = "Painting the picture on this computer...";
inline constexpr std::string_view kAskingImageService = "Asking the image service...";
inline constexpr std::string_view kPictureUnopenable = "The picture could not be opened";
inline constexpr std::size_t kPictureClipNameChars = 28;

// What the job calls besides its request; the defaults are the real ones.
struct ImageJobServices {
  std::function<Result<std::filesystem::path>(std::string_view prompt)> output_path;  // generated_image_path
  std::function<std::optional<std::filesystem::path>()> find_generator;              // find_image_generator
  CloudImageRules cloud;
};

// The thread body: at most one Status, then exactly one Failed or NewClip (bpm absent). Sends to
// a dropped handle are ignored; the job still runs to its end. A job cancelled meanwhile ends
// with Failed "Cancelled" and keeps no picture, even one the service sent after all.
void run_image_job(AiEventChannel::Sender events, CancelFlag cancel, AiImageJob job, ImageJobServices services = {});

// Starts the job on a detached "ai-image" thread; kSpawnFailure when the system refuses it.
Result<AiJobHandle> spawn_image_job(AiImageJob job, ImageJobServices services = {});

}  // namespace kv::ai

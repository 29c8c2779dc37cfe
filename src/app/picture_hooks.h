#pragma once
// The picture backend as the AI bar and the AI Models window reach it: the picture job and the
// installer of the picture generator. UI thread calls; the work runs on the job's own thread.
#include <string>

#include "ai/agent.h"
#include "download/downloads.h"
#include "image_ai/image_models.h"
#include "platform/result.h"

namespace kv {

// Starts the "ai-image" job that paints `prompt` with `provider` and ends in a Clip event.
Result<ai::AiJobHandle> start_picture_job(ImageProvider provider, std::string prompt);

// The worker body that installs the picture generator into the data folder's "sd" folder and
// returns the executable's path.
DownloadBody image_generator_installer();

}  // namespace kv

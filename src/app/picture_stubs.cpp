// Stand-ins for the picture backend until it is part of the build: the picture job and the
// generator install end at once with a plain text, so the AI bar and the AI Models window
// behave as they will, only without pictures.
#include "app/picture_hooks.h"

namespace kv {

inline constexpr std::string_view kPicturesUnavailable = "Pictures are not available in this build yet.";

Result<ai::AiJobHandle> start_picture_job(ImageProvider, std::string) {
  return std::unexpected(std::string(kPicturesUnavailable));
}

DownloadBody image_generator_installer() {
  return [](DownloadProgress&) -> Result<std::filesystem::path> {
    return std::unexpected(std::string("The image generator cannot be installed in this build yet."));
  };
}

}  // namespace kv

/*
 * Holds the table of image models and finds a model by its id, and the folder that has its files.
 */
#include "image_ai/image_models.h"

#include "local_ai/local_models.h"
#include "platform/paths.h"

namespace kv {

// The weights file must stay first, as the generator is started with it. The "lora" tag in the
// prompt suffix names the second file without its extension, so the two must change together; the
// local name differs from the one in its address.
const std::array<ImageModelInfo, 1> IMAGE_MODELS = {{
    {"sd15-lcm",
     "Stable Diffusion 1.5 + LCM (4 steps)",
     {{"v1-5-pruned-emaonly.safetensors",
       "https://huggingface.co/stable-diffusion-v1-5/stable-diffusion-v1-5/resolve/main/"
       "v1-5-pruned-emaonly.safetensors",
       4'270'000'000},
      {"lcm-lora-sdv1-5.safetensors",
       "https://huggingface.co/latent-consistency/lcm-lora-sdv1-5/resolve/main/pytorch_lora_weights.safetensors",
       135'000'000}},
     "CreativeML OpenRAIL-M",
     "Pictures of things: animals, scenes, objects. A few seconds per image on a GPU, about a minute on CPU.",
     "<lora:lcm-lora-sdv1-5:1>",
     "lcm",
     4,
     1.0f},
}};

// The pointer leads into the table, so it stays valid while the program runs; an unknown id gives
// null.
const ImageModelInfo* find_image_model(std::string_view id) {
  for (const ImageModelInfo& model : IMAGE_MODELS) {
    if (model.id == id) return &model;
  }
  return nullptr;
}

std::filesystem::path image_generator_dir() { return platform::data_dir() / "sd"; }

std::optional<std::filesystem::path> image_model_dir(const ImageModelInfo& model,
                                                     const std::vector<std::filesystem::path>& folders) {
  for (const std::filesystem::path& folder : folders) {
    // A model that lists no files matches no folder, instead of the first one.
    bool all = !model.files.empty();
    // All the files must be in the same folder; a set split over two folders does not count.
    for (const ModelFile& file : model.files) {
      std::error_code error;
      all = all && std::filesystem::is_regular_file(folder / file.file, error);
    }
    if (all) return folder;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> image_model_dir(const ImageModelInfo& model) {
  return image_model_dir(model, model_search_dirs());
}

}  // namespace kv

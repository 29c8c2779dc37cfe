#pragma once
// The image models the picture generator runs, where their files are found, and where a
// picture is made.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kv {

struct ModelFile {
  std::string_view file;  // the local file name
  std::string_view url;   // where it is downloaded from
  uint64_t size_bytes = 0;
};

struct ImageModelInfo {
  std::string_view id;  // also the "image_provider" setting that selects it
  std::string_view name;
  std::vector<ModelFile> files;  // the first is the weights file the generator loads
  std::string_view licence;
  std::string_view note;
  std::string_view prompt_suffix;
  std::string_view sampling_method;
  uint32_t steps = 0;
  float cfg_scale = 0.0f;
};

extern const std::array<ImageModelInfo, 1> IMAGE_MODELS;

const ImageModelInfo* find_image_model(std::string_view id);

// Where a picture is made: on this computer with a model whose files are in `model_dir`, or by
// an OpenAI-compatible images endpoint.
struct LocalImageProvider {
  const ImageModelInfo* model = nullptr;
  std::filesystem::path model_dir;
};
struct CloudImageProvider {
  std::string base_url, api_key, model, size;
};
using ImageProvider = std::variant<LocalImageProvider, CloudImageProvider>;

// The data folder's "sd" folder, where the generator is installed. Touches no file.
std::filesystem::path image_generator_dir();

// The first of the model search folders that holds every file of `model` as a regular file.
std::optional<std::filesystem::path> image_model_dir(const ImageModelInfo& model,
                                                     const std::vector<std::filesystem::path>& folders);
std::optional<std::filesystem::path> image_model_dir(const ImageModelInfo& model);

}  // namespace kv

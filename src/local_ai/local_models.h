#pragma once
// The built-in catalogue of local language models the user can download for the local agent,
// and where an installed one is found.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct LocalModelInfo {
  std::string_view id;       // stored as the "ai_provider" setting when the model is chosen
  std::string_view name;     // shown in the UI
  std::string_view file;     // the GGUF file's name on disk
  std::string_view url;      // where it is downloaded from
  std::string_view licence;
  std::string_view note;     // one sentence of advice
  uint64_t size_bytes = 0;   // the file's expected size
};

// The recommended model first.
extern const std::array<LocalModelInfo, 2> LOCAL_MODELS;

// The public model hub that the catalogues' files (these and the picture models') come from.
inline constexpr std::string_view kModelHub = "https://huggingface.co";
// A catalogue file's address on `hub` (a mirror, or a stand-in on this computer) in place of the
// public hub; addresses elsewhere stay as they are.
std::string model_file_url(std::string_view catalogue_url, std::string_view hub);

// The entry with this id, if any.
const LocalModelInfo* find_local_model(std::string_view id);

// The folders searched for model files, in order: "models" beside the program,
// "../Resources/models" from the program's folder, then the data folder's "models" (where
// downloads go). Only the last when the program's folder is unknown.
std::vector<std::filesystem::path> model_search_dirs();
std::vector<std::filesystem::path> model_search_dirs(const std::filesystem::path& data_dir,
                                                     const std::optional<std::filesystem::path>& program_dir);

// The first of `folders` that holds a regular file named `file_name`: that file's path.
std::optional<std::filesystem::path> find_model_file(const std::vector<std::filesystem::path>& folders,
                                                     const std::filesystem::path& file_name);

// The installed file of `entry`: find_model_file over model_search_dirs().
std::optional<std::filesystem::path> installed_model_path(const LocalModelInfo& entry);

}  // namespace kv

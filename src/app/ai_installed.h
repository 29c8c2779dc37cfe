#pragma once
// What is installed for the AI on this computer, as last looked up on disk. The frame (the AI
// bar, the inspector's refine controls, the AI Models window) reads this instead of the disk;
// refresh_ai_installed (app/ai_setup.h) looks it up again where it can change.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

struct InstalledLocalModel {
  std::filesystem::path file;
  bool deletable = false;  // it lies in the data folder's models folder, not beside the program
};

struct AiInstalled {
  std::map<std::string, InstalledLocalModel, std::less<>> local_models;   // installed ones, by model id
  std::optional<std::filesystem::path> image_generator;                    // its executable
  std::map<std::string, std::filesystem::path, std::less<>> image_models;  // by id: the folder with all its files
  std::filesystem::path models_folder;                                     // where downloads go

  const InstalledLocalModel* local_model(std::string_view id) const {
    auto found = local_models.find(id);
    return found == local_models.end() ? nullptr : &found->second;
  }
  const std::filesystem::path* image_model(std::string_view id) const {
    auto found = image_models.find(id);
    return found == image_models.end() ? nullptr : &found->second;
  }
};

}  // namespace kv

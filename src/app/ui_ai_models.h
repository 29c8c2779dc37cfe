#pragma once
// The AI Models window: the cloud model's key, the local language models (download, use,
// delete), whether the local model stays loaded, and the picture generator with its model and
// the cloud images settings. UI thread only.
#include <filesystem>
#include <optional>
#include <string>

#include "app/app.h"
#include "image_ai/image_models.h"
#include "local_ai/local_models.h"

namespace kv::ui {

// The window's content (the window itself is one of the floating windows).
void ai_models_window(App& app);

// "Shader writing": the cloud model's group and its key row.
void cloud_model_section(App& app);
void claude_key_field(App& app);
// One local model's group: its title line and its row of actions.
void local_model_section(App& app, const LocalModelInfo& model);
void model_info_label(const LocalModelInfo& model);
// `installed`: the model's entry in App::ai_installed, none when it is not installed.
void local_model_row(App& app, const LocalModelInfo& model, const InstalledLocalModel* installed);

// "Image generation": the generator, the image model and the cloud images endpoint.
void image_generator_section(App& app);
void image_generator_header();
void image_generator_row(App& app);
void image_model_section(App& app, const ImageModelInfo& model);
void image_model_label(const ImageModelInfo& model);
void image_model_row(App& app, const ImageModelInfo& model);
void cloud_image_section(App& app);
void cloud_image_form(App& app);

// "{size} GB · {licence}" with the size in gigabytes to one decimal.
std::string size_and_licence(std::uint64_t bytes, std::string_view licence);

}  // namespace kv::ui

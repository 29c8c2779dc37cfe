#include "app/ui_ai_models.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "app/ai_setup.h"
#include "app/ui_common.h"
#include "app/ui_widgets.h"
#include "local_ai/local_runtime.h"

namespace kv::ui {
namespace {

namespace fs = std::filesystem;

constexpr float kGroupMargin = 6.0f;
constexpr float kFieldWidth = 300.0f;

// A frame with an inner margin around what `body` draws; `stretch` widens it to the window.
template <class Body>
void framed_group(bool stretch, Body body) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorScreenPos(ImVec2(start.x + kGroupMargin, start.y + kGroupMargin));
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(1.0f, width - 2.0f * kGroupMargin));
  body();
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  const ImVec2 inner = ImGui::GetItemRectMax();
  const ImVec2 end(stretch ? start.x + width : inner.x + kGroupMargin, inner.y + kGroupMargin);
  ImGui::GetWindowDrawList()->AddRect(start, end, ImGui::GetColorU32(ImGuiCol_Border), ImGui::GetStyle().FrameRounding);
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(end.x - start.x, end.y - start.y));
}

// Its rows' buttons explain themselves also while they are disabled.
void row_hover_text(std::string_view text) { hover_text(text, true); }

void small_weak_text(std::string_view text) {
  ImGui::SetWindowFontScale(0.85f);
  weak_text(text);
  ImGui::SetWindowFontScale(1.0f);
}

// The running install's bar (its percentage in whole percent) and its "Cancel".
void install_progress(App& app, const DownloadJob& job) {
  const float fraction = download_fraction(job.progress->done.load(), job.progress->total.load());
  char percent[16];
  std::snprintf(percent, sizeof percent, "%d%%", static_cast<int>(std::floor(fraction * 100.0f)));
  ImGui::ProgressBar(fraction, ImVec2(kFieldWidth, 0.0f), percent);
  probe_item("install_progress/" + job.label);
  ImGui::SameLine();
  if (ImGui::Button("Cancel")) cancel_model_download(app);
  probe_item("install_cancel/" + job.label);
}

bool installing(const App& app, std::string_view label) { return app.model_install && app.model_install->label == label; }

// A cancelled install of `label` whose thread still runs: it may still write the files a new
// install would write, so the row offers nothing until it has ended.
bool stopping(const App& app, std::string_view label) {
  return std::any_of(app.stopping_installs.begin(), app.stopping_installs.end(),
                     [&](const DownloadJob& job) { return job.label == label; });
}

void stopping_text(std::string_view probe) {
  ImGui::AlignTextToFramePadding();
  weak_text("Stopping...");
  probe_item(probe);
}

// A button that is enabled only while no install download runs.
bool install_button(const App& app, const char* text, std::string_view probe) {
  ImGui::BeginDisabled(app.model_install.has_value());
  const bool clicked = ImGui::Button(text);
  ImGui::EndDisabled();
  probe_item(probe);
  return clicked;
}

void installed_text() { coloured_text(kAccentGreen, "Installed"); }

}  // namespace

std::string size_and_licence(std::uint64_t bytes, std::string_view licence) {
  char size[32];
  std::snprintf(size, sizeof size, "%.1f", static_cast<double>(bytes) / 1e9);
  return std::string(size) + " GB \u00b7 " + std::string(licence);
}

void ai_models_window(App& app) {
  strong_text("Shader writing");
  framed_group(true, [&] { cloud_model_section(app); });
  ImGui::TextWrapped("Or a model that runs on this computer: free, offline and private. Pick one in the AI bar once it's installed.");
  bool keep = app.keep_model_loaded;
  if (ImGui::Checkbox("Keep the local model loaded between prompts", &keep)) set_keep_model_loaded(app, keep);
  probe_item("keep_model_loaded");
  row_hover_text("On: the next prompt starts at once (the model holds a few GB of memory during the show).\n"
             "Off: the model is freed " + std::to_string(kModelIdleUnload.count()) + " s after a job.");
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  for (const LocalModelInfo& model : LOCAL_MODELS) {
    ImGui::PushID(model.id.data(), model.id.data() + model.id.size());
    framed_group(true, [&] { local_model_section(app, model); });
    ImGui::PopID();
  }
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  ImGui::Separator();
  strong_text("Image generation");
  ImGui::TextWrapped(
      "Pictures of things (animals, scenes, objects). Made on this computer with stable-diffusion.cpp, or by a cloud "
      "image service.");
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  ImGui::PushID("image_generator");
  framed_group(false, [&] { image_generator_section(app); });
  ImGui::PopID();
  const ImageModelInfo& image_model = IMAGE_MODELS.front();
  ImGui::PushID(image_model.id.data(), image_model.id.data() + image_model.id.size());
  framed_group(false, [&] { image_model_section(app, image_model); });
  ImGui::PopID();
  framed_group(false, [&] { cloud_image_section(app); });
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  if (!app.models_text.empty()) ImGui::TextWrapped("%s", app.models_text.c_str());
  ImGui::SetWindowFontScale(0.85f);
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
  ImGui::TextWrapped("Downloads go to %s. Interrupted downloads resume where they left off.",
                     display_path(app.ai_installed.models_folder).c_str());
  ImGui::PopStyleColor();
  ImGui::SetWindowFontScale(1.0f);
}

void cloud_model_section(App& app) {
  strong_text("Claude (cloud)");
  weak_wrapped("Best results. Needs internet; the key is kept for this session only (or set ANTHROPIC_API_KEY).");
  claude_key_field(app);
}

void claude_key_field(App& app) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("API key");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(kFieldWidth);
  input_string_hint("##claude_key", "sk-ant-...", app.claude_key, ImGuiInputTextFlags_Password);
  probe_item("claude_key");
}

void model_info_label(const LocalModelInfo& model) {
  strong_text(model.name);
  ImGui::SameLine();
  weak_text(size_and_licence(model.size_bytes, model.licence));
}

void local_model_section(App& app, const LocalModelInfo& model) {
  model_info_label(model);
  weak_wrapped(model.note);
  local_model_row(app, model, app.ai_installed.local_model(model.id));
}

void local_model_row(App& app, const LocalModelInfo& model, const InstalledLocalModel* installed) {
  const std::string id(model.id);
  if (installing(app, model.id)) {
    install_progress(app, *app.model_install);
    return;
  }
  if (!installed) {
    if (stopping(app, model.id)) {
      stopping_text("model_stopping/" + id);
    } else if (install_button(app, "Download", "model_download/" + id)) {
      start_local_model_download(app, model);
    }
    return;
  }
  ImGui::AlignTextToFramePadding();
  installed_text();
  probe_item("model_installed/" + id);
  if (app.ai_provider != model.id) {
    ImGui::SameLine();
    if (ImGui::Button("Use")) app.ai_provider = id;
    probe_item("model_use/" + id);
  }
  if (installed->deletable) {
    ImGui::SameLine();
    if (ImGui::Button("Delete")) delete_local_model(app, model, fs::path(installed->file));
    probe_item("model_delete/" + id);
  }
}

void image_generator_header() {
  strong_text("Image generator (sd-cli)");
  ImGui::SameLine();
  weak_text("stable-diffusion.cpp \u00b7 MIT \u00b7 ~50 MB");
}

void image_generator_section(App& app) {
  image_generator_header();
  weak_wrapped("Uses the GPU through Vulkan on Windows and Linux; Apple Silicon build on macOS.");
  image_generator_row(app);
}

void image_generator_row(App& app) {
  if (installing(app, "sd-cli")) {
    install_progress(app, *app.model_install);
    return;
  }
  if (const std::optional<std::filesystem::path>& found = app.ai_installed.image_generator) {
    ImGui::AlignTextToFramePadding();
    installed_text();
    probe_item("generator_installed");
    ImGui::SameLine();
    small_weak_text(display_path(*found));
    return;
  }
  if (stopping(app, "sd-cli")) return stopping_text("generator_stopping");
  const bool clicked = install_button(app, "Install", "generator_install");
  row_hover_text("Downloads the latest build from GitHub");
  if (clicked) start_image_generator_install(app);
}

void image_model_label(const ImageModelInfo& model) {
  std::uint64_t bytes = 0;
  for (const ModelFile& file : model.files) bytes += file.size_bytes;
  strong_text(model.name);
  ImGui::SameLine();
  weak_text(size_and_licence(bytes, model.licence));
}

void image_model_section(App& app, const ImageModelInfo& model) {
  image_model_label(model);
  weak_wrapped(model.note);
  image_model_row(app, model);
}

void image_model_row(App& app, const ImageModelInfo& model) {
  if (installing(app, model.id)) {
    install_progress(app, *app.model_install);
    return;
  }
  if (app.ai_installed.image_model(model.id)) {
    ImGui::AlignTextToFramePadding();
    installed_text();
    probe_item("image_model_installed");
    if (app.image_provider != model.id) {
      ImGui::SameLine();
      if (ImGui::Button("Use")) {
        app.image_provider = std::string(model.id);
        app.ai_mode = AiMode::Image;
      }
      probe_item("image_model_use");
    }
    return;
  }
  if (stopping(app, model.id)) return stopping_text("image_model_stopping");
  if (install_button(app, "Download", "image_model_download")) start_image_model_download(app, model);
}

void cloud_image_section(App& app) {
  strong_text("Cloud image API");
  weak_wrapped(
      "Any OpenAI-compatible images endpoint (POST /v1/images/generations). Needs internet at the show; the key is "
      "kept for this session only (or set KAVALEON_IMAGE_API_KEY).");
  cloud_image_form(app);
}

void cloud_image_form(App& app) {
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(5.0f, 2.0f));
  if (ImGui::BeginTable("image_api", 2, ImGuiTableFlags_SizingFixedFit)) {
    auto row = [](const char* label, const char* id, const char* hint, std::string& text, ImGuiInputTextFlags flags) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(label);
      ImGui::TableNextColumn();
      ImGui::SetNextItemWidth(kFieldWidth);
      input_string_hint(id, hint, text, flags);
      probe_item(id + 2);
    };
    row("Base URL", "##image_api_base", "", app.image_api_base, 0);
    row("Model", "##image_api_model", "", app.image_api_model, 0);
    row("Size", "##image_api_size", "1536x1024", app.image_api_size, 0);
    row("API key", "##image_api_key", "", app.image_api_key, ImGuiInputTextFlags_Password);
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

}  // namespace kv::ui

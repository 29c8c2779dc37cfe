#pragma once
// What the AI bar and the AI Models window do to the application: the display names of the
// writers and picture makers, which of them is usable now, Generate by mode, the AI's tempo, and
// the one install download (a local model, the picture generator or its model) with its cancel,
// its end and the local models' delete. UI thread only.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "image_ai/image_models.h"
#include "local_ai/local_models.h"

namespace kv {

class App;

// "Claude (cloud)" for "claude", "{name} (local)" for a local model's id, else the id itself.
std::string ai_provider_label(std::string_view id);
// Generate may be pressed: no job runs, the description is not blank and the mode's maker is usable.
bool generate_enabled(const App& app);
// Generate (a click or Enter): starts the mode's job for the trimmed description. False when
// nothing was started.
bool generate(App& app);

// "Set BPM": the AI's tempo, clamped to 20..400, becomes the clock's live tempo; the suggestion
// goes away.
void apply_ai_bpm(App& app);

// The "Keep the local model loaded between prompts" option: the runtime follows it at once, and
// turning it off lets a model left in memory be freed after the idle time.
void set_keep_model_loaded(App& app, bool keep);

// The install downloads. Each replaces any job in App::model_install and empties the window's
// status text.
void start_local_model_download(App& app, const LocalModelInfo& model);
void start_image_model_download(App& app, const ImageModelInfo& model);
void start_image_generator_install(App& app);
// Takes the running install out, sets its cancel flag and keeps it until its thread ends
// ("Download cancelled"); nothing without one.
void cancel_model_download(App& app);
// The frame's install step: a finished install reports its outcome (a finished model becomes the
// chosen writer or picture maker), and cancelled ones whose threads ended go.
void step_model_install(App& app);

// Looks up on disk what is installed for the AI (each local model's file through the local
// agents, the picture generator through App::image_job_services or its usual search, each image
// model's folder) and keeps it in App::ai_installed for the frame to read. On the calling thread:
// once at start, before the first frame.
void refresh_ai_installed(App& app);

// How often the frame has the disk looked at again, in seconds: files that change behind the
// program's back (a generator removed, a model put back) count within this time.
inline constexpr double kAiInstalledLookInterval = 3.0;
// Has the same lookup made on an "ai-installed" worker, so the frame never waits on the disk;
// while one runs, another follows it. Asked for when an install ends, after a delete, when the AI
// Models window opens and as a job starts.
void look_for_ai_installed(App& app);
// The frame's step: a finished look replaces App::ai_installed, and a new one starts when the
// last started kAiInstalledLookInterval ago.
void step_ai_installed(App& app);

// The installed file lies inside the data folder's models folder (files found beside the program
// are not offered for deletion).
bool in_models_dir(const std::filesystem::path& file, const std::filesystem::path& models_folder);
// Deletes the model's installed file ("Deleted {name}" or "Could not delete: {why}"); the chosen
// writer falls back to "claude" when it was this model, whatever the outcome.
void delete_local_model(App& app, const LocalModelInfo& model, const std::filesystem::path& installed);

}  // namespace kv

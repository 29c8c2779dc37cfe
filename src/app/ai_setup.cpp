/*
 * Connects the AI controls to installs and to what is found on disk. A download job sits in
 * App::model_install until step_model_install sees it end; a cancelled one waits in
 * App::stopping_installs until its thread is done. Either end asks for a new disk look, which runs
 * on a worker and comes back through step_ai_installed as a whole new App::ai_installed. The UI
 * thread alone touches App; the worker gets copies of the services it calls. Both step functions
 * have to run regularly, or finished downloads and looks stay unnoticed.
 */
#include "app/ai_setup.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <system_error>
#include <utility>

#include "app/ai_services.h"
#include "app/app.h"
#include "app/beat_clock.h"
#include "download/download_paths.h"
#include "download/downloads.h"
#include "image_ai/generator_install.h"
#include "image_ai/image_generator.h"
#include "local_ai/local_runtime.h"
#include "model/text_utf8.h"
#include "platform/thread.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

std::string trimmed(std::string_view text) { return std::string(utf8::trim_white_space(text)); }

// The first catalogue entry is the one image model whose finished download step_model_install
// makes the chosen picture maker.
const ImageModelInfo& local_image_model() { return IMAGE_MODELS.front(); }

void start_install(App& app, DownloadJob job) {
  app.model_install = std::move(job);
  app.models_text.clear();
}

}  // namespace

std::string ai_provider_label(std::string_view id) {
  if (id == "claude") return "Claude (cloud)";
  if (const LocalModelInfo* model = find_local_model(id)) return std::string(model->name) + " (local)";
  return std::string(id);
}

bool generate_enabled(const App& app) {
  if (app.ai_job || trimmed(app.ai_description).empty()) return false;
  if (app.ai_mode == AiMode::Image) return current_image_provider(app).has_value();
  return current_ai_provider(app).has_value();
}

bool generate(App& app) {
  if (!generate_enabled(app)) return false;
  return generate_with_ai(app);
}

void apply_ai_bpm(App& app) {
  if (!app.ai_bpm) return;
  const float bpm = clamp_bpm(*app.ai_bpm);
  // A suggestion of 500 becomes 400 and one of 3 becomes 20. The clock is left alone when it
  // already has that tempo, but the suggestion is used up either way.
  if (bpm != app.clock.bpm()) app.clock.set_bpm(bpm);
  app.ai_bpm.reset();
}

void set_keep_model_loaded(App& app, bool keep) {
  app.keep_model_loaded = keep;
  KEEP_MODEL_LOADED = keep;
  if (!keep) spawn_idle_unload();
}

void start_local_model_download(App& app, const LocalModelInfo& model) {
  // The model's id goes in as the job's label, by which step_model_install later recognises what
  // was installed.
  start_install(app, spawn_model_download(std::string(model.id), models_dir(),
                                          DownloadFile{std::string(model.file), model_file_url(model.url, app.model_hub),
                                                       model.size_bytes}));
}

void start_image_model_download(App& app, const ImageModelInfo& model) {
  std::vector<DownloadFile> files;
  for (const ModelFile& file : model.files) {
    files.push_back(DownloadFile{std::string(file.file), model_file_url(file.url, app.model_hub), file.size_bytes});
  }
  start_install(app, spawn_image_model_download(std::string(model.id), models_dir(), std::move(files)));
}

void start_image_generator_install(App& app) {
  GeneratorInstallSource source;
  source.feed_url = app.generator_feed;
  start_install(app, spawn_image_generator_install(std::move(source)));
}

void cancel_model_download(App& app) {
  if (!app.model_install) return;
  DownloadJob job = std::move(*app.model_install);
  app.model_install.reset();
  // The progress is shared with the worker, so the flag reaches it although the job has been moved
  // out of App::model_install.
  job.progress->cancel = true;
  app.stopping_installs.push_back(std::move(job));
  app.models_text = "Download cancelled";
}

void step_model_install(App& app) {
  bool ended = false;
  if (app.model_install) {
    const DownloadState state = poll_download_job(*app.model_install);
    if (state.kind == DownloadState::Kind::Failed) {
      app.models_text = state.error;
      app.model_install.reset();
      ended = true;
    } else if (state.kind == DownloadState::Kind::Done) {
      // A reference into the job, so it must be used before the reset below destroys it. A
      // generator install matches neither lookup and changes no choice.
      const std::string& label = app.model_install->label;
      if (find_local_model(label)) app.ai_provider = label;
      if (label == local_image_model().id) app.image_provider = label;
      app.models_text = "Installed " + display_path(state.path);
      app.model_install.reset();
      ended = true;
    }
  }
  // Comparing the count before and after shows whether a cancelled thread ended: going from 2 to 1
  // asks for a new look, since that thread may have changed files until its end.
  const std::size_t stopping = app.stopping_installs.size();
  drop_finished_downloads(app.stopping_installs);
  if (ended || app.stopping_installs.size() != stopping) look_for_ai_installed(app);
}

namespace {

// The lookup, with copies of the application's services, so that it can run on any thread.
struct AiInstalledLookup {
  // When empty, no local model is reported. An empty `find_generator` instead falls back to the
  // usual search.
  std::function<std::optional<fs::path>(std::string_view)> installed_model;
  std::function<std::optional<fs::path>()> find_generator;

  AiInstalled operator()() const {
    AiInstalled installed;
    installed.models_folder = models_dir();
    if (installed_model) {
      for (const LocalModelInfo& model : LOCAL_MODELS) {
        if (std::optional<fs::path> file = installed_model(model.id)) {
          // Worked out before the path is moved into the map on the next line.
          const bool deletable = in_models_dir(*file, installed.models_folder);
          installed.local_models.emplace(std::string(model.id), InstalledLocalModel{std::move(*file), deletable});
        }
      }
    }
    installed.image_generator = find_generator ? find_generator() : find_image_generator();
    for (const ImageModelInfo& model : IMAGE_MODELS) {
      if (std::optional<fs::path> folder = image_model_dir(model)) {
        installed.image_models.emplace(std::string(model.id), std::move(*folder));
      }
    }
    return installed;
  }
};

AiInstalledLookup ai_installed_lookup(const App& app) {
  return {app.ai_agents.local.installed_model, app.image_job_services.find_generator};
}

}  // namespace

void refresh_ai_installed(App& app) {
  app.ai_installed = ai_installed_lookup(app)();
  // Restarts the interval, so step_ai_installed does not look again right after this one.
  app.ai_installed_looked_at = app.clock.now();
}

void look_for_ai_installed(App& app) {
  if (app.ai_installed_look) {
    // One look runs at a time. Several requests during it fold into a single follow-up, which sees
    // changes the running look may have passed already.
    app.ai_installed_look_again = true;
    return;
  }
  auto [sender, receiver] = OneShot<AiInstalled>::make();
  auto shared_sender = std::make_shared<OneShot<AiInstalled>::Sender>(std::move(sender));
  // The lookup is copied here on the UI thread, so the worker never reads App while the frame
  // changes it.
  auto body = [lookup = ai_installed_lookup(app), shared_sender] { shared_sender->send(lookup()); };
  // Stamped before the spawn, so a thread that fails to start is retried after the interval and
  // not on each frame.
  app.ai_installed_looked_at = app.clock.now();
  // Not started: the snapshot stays as it is, and the next interval tries again.
  if (!platform::spawn_named_thread("ai-installed", std::move(body), "failed to spawn ai-installed thread")) return;
  app.ai_installed_look = std::move(receiver);
}

void step_ai_installed(App& app) {
  if (app.ai_installed_look) {
    std::optional<AiInstalled> found;
    if (app.ai_installed_look->try_receive(found) == OneShot<AiInstalled>::Receiver::Poll::Pending) return;
    app.ai_installed_look.reset();
    // Empty when the worker ended without sending a result; the old snapshot then stays.
    if (found) app.ai_installed = std::move(*found);
    // The exchange clears the request before the follow-up starts, so it is served once.
    if (std::exchange(app.ai_installed_look_again, false)) return look_for_ai_installed(app);
  }
  // Counted from the start of the last look: one begun at 10.0 s is followed at 13.0 s, or as soon
  // as it ends if it takes longer.
  if (app.clock.now() - app.ai_installed_looked_at >= kAiInstalledLookInterval) look_for_ai_installed(app);
}

bool in_models_dir(const fs::path& file, const fs::path& models_folder) {
  std::error_code ec;
  // Resolving links and ".." on both sides lets two spellings of one folder compare equal. Only
  // the direct parent counts, so a file in a subfolder is not inside, and a path that cannot be
  // resolved gives false.
  const fs::path folder = fs::weakly_canonical(models_folder, ec);
  if (ec) return false;
  const fs::path parent = fs::weakly_canonical(file.parent_path(), ec);
  return !ec && parent == folder;
}

void delete_local_model(App& app, const LocalModelInfo& model, const fs::path& installed) {
  std::error_code ec;
  // A file that is already gone sets no error, so it is reported as deleted.
  fs::remove(installed, ec);
  app.models_text = ec ? "Could not delete: " + ec.message() : "Deleted " + std::string(model.name);
  if (app.ai_provider == model.id) app.ai_provider = "claude";
  // The row changes at once; the look tells whether a copy elsewhere is found instead.
  if (!ec) app.ai_installed.local_models.erase(std::string(model.id));
  look_for_ai_installed(app);
}


}  // namespace kv

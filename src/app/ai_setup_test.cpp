// The AI bar's and the AI Models window's logic on the application: labels, the usable picture
// maker, Generate's conditions, the AI's tempo, the install download's end and cancel, the local
// models' delete, and the cloud key that is stored nowhere.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "app/ai_services.h"
#include "app/ai_setup.h"
#include "app/app_test_support.h"
#include "download/download_paths.h"
#include "download/downloads.h"
#include "local_ai/local_runtime.h"
#include "settings/persisted_keys.h"

namespace kv {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// The data folder moves into the test's scratch folder.
struct DataFolder {
  // Holds the changed variable for as long as the test's DataFolder lives, so each lookup has to
  // happen within that time.
  ScopedEnv env;
  fs::path data;
  explicit DataFolder(const fs::path& scratch) {
    env.set("XDG_DATA_HOME", scratch.c_str());
    // Must match the path the program derives from XDG_DATA_HOME, or files made here would not be
    // found by models_dir().
    data = scratch / "Kavaleon" / "data";
  }
};

void touch(const fs::path& path, bool executable = false) {
  fs::create_directories(path.parent_path());
  // One byte is enough, because the lookups under test go by a file's presence and not by its
  // content.
  write_text_file(path, "x");
  if (executable) ::chmod(path.c_str(), 0755);
}

// A job whose worker has already ended with `outcome`.
DownloadJob ended_job(std::string label, Result<fs::path> outcome) {
  DownloadJob job;
  job.label = std::move(label);
  // A new job already owns its result slot, so the outcome can be set without any thread, and the
  // first poll sees the job as ended.
  job.result->set(std::move(outcome));
  return job;
}

// Ids match exactly: an unknown, empty or differently capitalised id comes back unchanged as its
// own label.
TEST(AiSetup, LabelsOfWritersAndPictureMakers) {
  const LocalModelInfo& local = LOCAL_MODELS.front();
  const ImageModelInfo& image = IMAGE_MODELS.front();
  const std::pair<std::string, std::string> writers[] = {
      {"claude", "Claude (cloud)"}, {std::string(local.id), std::string(local.name) + " (local)"},
      {"gpt-9", "gpt-9"}, {"", ""}};
  for (const auto& [id, label] : writers) EXPECT_EQ(ai_provider_label(id), label) << id;
  const std::pair<std::string, std::string> makers[] = {
      {"cloud", "Image API (cloud)"}, {std::string(image.id), std::string(image.name) + " (local)"},
      {"Cloud", "Cloud"}, {"", ""}};
  for (const auto& [id, label] : makers) EXPECT_EQ(image_provider_label(id), label) << id;
}

TEST(AiSetup, ThePictureMakerIsUsableOnlyWhenReady) {
  TestApp app;
  DataFolder folder(app.scratch);
  const ImageModelInfo& model = IMAGE_MODELS.front();

  app->image_provider = "cloud";
  // Spaces alone trim to nothing and count as no key. The next values carry stray spaces to show
  // that each text is trimmed on its way into the provider.
  app->image_api_key = "   ";
  EXPECT_FALSE(current_image_provider(*app.app)) << "a key of spaces";
  app->image_api_key = " ik ";
  app->image_api_base = " http://127.0.0.1:9 ";
  app->image_api_model = "m ";
  app->image_api_size = "";
  std::optional<ImageProvider> cloud = current_image_provider(*app.app);
  ASSERT_TRUE(cloud);
  const auto& endpoint = std::get<CloudImageProvider>(*cloud);
  EXPECT_EQ(endpoint.base_url, "http://127.0.0.1:9");
  EXPECT_EQ(endpoint.api_key, "ik");
  EXPECT_EQ(endpoint.model, "m");
  EXPECT_EQ(endpoint.size, "");

  app->image_provider = std::string(model.id);
  // current_image_provider reads the snapshot, so each change on disk needs a refresh before it
  // can show.
  refresh_ai_installed(*app.app);
  EXPECT_FALSE(current_image_provider(*app.app)) << "nothing installed";
  touch(folder.data / "sd" / "sd-cli", true);
  refresh_ai_installed(*app.app);
  EXPECT_FALSE(current_image_provider(*app.app)) << "the model is missing";
  // The model's files split over two folders do not count.
  touch(folder.data / "models" / std::string(model.files.front().file));
  refresh_ai_installed(*app.app);
  // A model with a single file is already complete after the first touch, so the half-installed
  // state can be checked only when there are more files.
  if (model.files.size() > 1) {
    EXPECT_FALSE(current_image_provider(*app.app)) << "one file of the model";
    for (const ModelFile& file : model.files) touch(folder.data / "models" / std::string(file.file));
    refresh_ai_installed(*app.app);
  }
  std::optional<ImageProvider> local = current_image_provider(*app.app);
  ASSERT_TRUE(local);
  // Compared by address: the provider points at the catalogue entry itself, not at a copy.
  EXPECT_EQ(std::get<LocalImageProvider>(*local).model, &model);
  EXPECT_EQ(std::get<LocalImageProvider>(*local).model_dir, models_dir());

  app->image_provider = "SD15-LCM";
  EXPECT_FALSE(current_image_provider(*app.app)) << "ids match exactly";
}

TEST(AiSetup, GenerateNeedsADescriptionAMakerAndNoRunningJob) {
  TestApp app;
  DataFolder folder(app.scratch);
  // Takes the snapshot from the empty scratch data folder, so the Image case does not depend on
  // what this computer has installed.
  refresh_ai_installed(*app.app);
  app->ai_provider = "claude";
  app->claude_key = "k";
  struct Case {
    AiMode mode;
    std::string description;
    std::string key;
    bool enabled;
  };
  // Each disabled case fails for one reason: a blank description, a blank key or a picture maker
  // that is not ready. The key does not help Image mode, which asks the picture maker instead.
  const Case cases[] = {
      {AiMode::Shader, "tunnel", "k", true},  {AiMode::Shader, "   ", "k", false},
      {AiMode::Scene, " dog ", "k", true},    {AiMode::Effect, "glitch", " ", false},
      {AiMode::Image, "a wolf", "k", false},  // the picture maker is not installed
  };
  for (const Case& test : cases) {
    app->ai_mode = test.mode;
    app->ai_description = test.description;
    app->claude_key = test.key;
    EXPECT_EQ(generate_enabled(*app.app), test.enabled) << test.description;
  }
  app->ai_mode = AiMode::Shader;
  app->ai_description = "tunnel";
  app->claude_key = "k";
  // An empty job without a handle is enough, as the conditions look only at whether a job is held.
  // The other settings are valid again, so the job alone can cause the refusal.
  app->ai_job = AiJob{};
  EXPECT_FALSE(generate_enabled(*app.app)) << "a job runs";
  EXPECT_FALSE(generate(*app.app));
}

TEST(AiSetup, SetBpmAppliesTheExactTempoWithinTheRange) {
  TestApp app;
  // 127.6 must arrive unrounded, while 500 and 3 are pulled to the ends of the range, 400 and 20.
  const std::pair<float, float> cases[] = {{127.6f, 127.6f}, {500.0f, 400.0f}, {3.0f, 20.0f}};
  for (const auto& [suggested, applied] : cases) {
    app->ai_bpm = suggested;
    apply_ai_bpm(*app.app);
    EXPECT_FLOAT_EQ(app->clock.bpm(), applied);
    EXPECT_FALSE(app->ai_bpm) << "the button goes away";
  }
}

TEST(AiSetup, AFinishedInstallReportsAndChoosesTheModel) {
  // Takes the last local model, so the test would notice if only the first catalogue entry were
  // recognised.
  const LocalModelInfo& local = LOCAL_MODELS.back();
  const ImageModelInfo& image = IMAGE_MODELS.front();
  struct Case {
    std::string label;
    Result<fs::path> outcome;
    std::string status, ai_provider, image_provider;
  };
  // A finished writer changes only the writer and a finished image model only the picture maker.
  // The generator changes neither, and a failed download leaves both choices alone and shows its
  // error.
  const Case cases[] = {
      {std::string(local.id), fs::path("/m/a.gguf"), "Installed /m/a.gguf", std::string(local.id), "cloud"},
      {std::string(image.id), fs::path("/m"), "Installed /m", "claude", std::string(image.id)},
      {"sd-cli", fs::path("/d/sd/sd-cli"), "Installed /d/sd/sd-cli", "claude", "cloud"},
      {std::string(local.id), fail("Downloaded file is not a GGUF model"), "Downloaded file is not a GGUF model",
       "claude", "cloud"},
  };
  for (const Case& test : cases) {
    // A fresh application per case, so a model chosen by one case cannot carry over into the next.
    TestApp app;
    app->ai_provider = "claude";
    app->image_provider = "cloud";
    app->model_install = ended_job(test.label, test.outcome);
    step_model_install(*app.app);
    EXPECT_FALSE(app->model_install);
    EXPECT_EQ(app->models_text, test.status);
    EXPECT_EQ(app->ai_provider, test.ai_provider);
    EXPECT_EQ(app->image_provider, test.image_provider);
  }
}

TEST(AiSetup, CancelKeepsTheDownloadUntilItsThreadEnds) {
  TestApp app;
  cancel_model_download(*app.app);
  EXPECT_EQ(app->models_text, "") << "nothing to cancel";

  DownloadJob running;
  running.label = std::string(LOCAL_MODELS.front().id);
  // Copies of a job share its progress and result, so `running` still shows the cancel flag and
  // can end the job after the application has taken its copy.
  app->model_install = running;
  step_model_install(*app.app);
  EXPECT_TRUE(app->model_install) << "still running";
  cancel_model_download(*app.app);
  EXPECT_FALSE(app->model_install);
  EXPECT_TRUE(running.progress->cancel.load());
  EXPECT_EQ(app->models_text, "Download cancelled");
  // Cancelling moves the job to the stopping list instead of destroying it, because its thread is
  // still taken to be running.
  ASSERT_EQ(app->stopping_installs.size(), 1u);
  step_model_install(*app.app);
  EXPECT_EQ(app->stopping_installs.size(), 1u) << "its thread has not ended";
  // Plays the worker's end; the next step then drops the job from the list.
  running.result->set(fail("Cancelled"));
  step_model_install(*app.app);
  EXPECT_TRUE(app->stopping_installs.empty());
  // The worker's own failure text must not replace the message shown at the cancel.
  EXPECT_EQ(app->models_text, "Download cancelled") << "a cancelled job reports nothing";
}

TEST(AiSetup, DeleteOnlyInsideTheModelsFolderAndTheWriterFallsBack) {
  TestApp app;
  DataFolder folder(app.scratch);
  const LocalModelInfo& model = LOCAL_MODELS.front();
  const fs::path inside = models_dir() / std::string(model.file);
  // Has the same file name as the copy inside, so only the folder can tell the two apart.
  const fs::path beside = app.scratch / "program" / "models" / std::string(model.file);
  touch(inside);
  touch(beside);
  EXPECT_TRUE(in_models_dir(inside, models_dir()));
  EXPECT_FALSE(in_models_dir(beside, models_dir()));
  // A file one level deeper is refused too, and neither that file nor its folder has to exist for
  // the check.
  EXPECT_FALSE(in_models_dir(models_dir() / "sub" / "x.gguf", models_dir()));

  app->ai_provider = std::string(model.id);
  delete_local_model(*app.app, model, inside);
  EXPECT_FALSE(fs::exists(inside));
  EXPECT_EQ(app->models_text, "Deleted " + std::string(model.name));
  EXPECT_EQ(app->ai_provider, "claude");

  // A failed deletion says why, and the writer still falls back.
  fs::create_directories(inside / "held");
  app->ai_provider = std::string(model.id);
  // The path is now a folder with something in it, which fs::remove refuses to delete, so this
  // works without changing permissions.
  delete_local_model(*app.app, model, inside);
  EXPECT_TRUE(app->models_text.starts_with("Could not delete: ")) << app->models_text;
  EXPECT_TRUE(fs::exists(inside));
  EXPECT_EQ(app->ai_provider, "claude");
  // Both deletes asked for a look on a worker thread, and it must finish before the environment is
  // put back.
  settle_ai_installed(*app.app);  // while the data folder is still the test's
}

TEST(AiSetup, DownloadFractionCountsAnUnknownTotalAsOne) {
  EXPECT_FLOAT_EQ(download_fraction(0, 0), 0.0f);
  EXPECT_FLOAT_EQ(download_fraction(50, 200), 0.25f);
  // With the total unknown, 7 bytes count as 7 of 1 and are capped at 1, while 0 of 0 stays at 0.
  // The cap also covers more bytes than announced, as with 300 of 200.
  EXPECT_FLOAT_EQ(download_fraction(7, 0), 1.0f);
  EXPECT_FLOAT_EQ(download_fraction(300, 200), 1.0f);
}

TEST(AiSetup, KeepLoadedFollowsTheOption) {
  TestApp app;
  set_keep_model_loaded(*app.app, true);
  EXPECT_TRUE(app->keep_model_loaded);
  EXPECT_TRUE(KEEP_MODEL_LOADED.load());
  // Also leaves the process-wide flag off for tests that run later in the same process.
  set_keep_model_loaded(*app.app, false);
  EXPECT_FALSE(app->keep_model_loaded);
  EXPECT_FALSE(KEEP_MODEL_LOADED.load());
}

// The cloud key, from the environment or typed, is kept for the run only: no save puts it in the
// credential store or the plain store.
TEST(AiSetup, TheCloudKeyIsStoredNowhere) {
  ScopedEnv env;
  // Set before App::create, so that the key is there when the application starts up.
  env.set("ANTHROPIC_API_KEY", "sk-env-key");
  platform::MemoryKvStore store;
  auto secrets = std::make_unique<platform::MemorySecretStore>();
  // The context takes ownership of the store, so this plain pointer is valid only while the
  // application that receives it lives.
  platform::MemorySecretStore* credentials = secrets.get();
  ScratchDir scratch;
  AppContext context;
  context.store = &store;
  context.secrets = std::move(secrets);
  context.settings_backup_dir = scratch / "unreadable";
  context.messages_api_base = "http://127.0.0.1:1";
  std::unique_ptr<App> app = App::create(std::move(context));
  app->save(store);
  EXPECT_EQ(credentials->get(settings::kLegacyClaudeCredential).value(), std::nullopt);

  app->claude_key = " sk-typed-key ";  // as the AI Models window's field edits it
  app->save(store);
  EXPECT_EQ(credentials->get(settings::kLegacyClaudeCredential).value(), std::nullopt);
  // Searches every stored value for a fragment of each key, which also finds a key that was
  // trimmed or written inside a longer text.
  for (const auto& [key, value] : store.entries()) {
    EXPECT_EQ(value.find("sk-typed"), std::string::npos) << key;
    EXPECT_EQ(value.find("sk-env"), std::string::npos) << key;
  }
  std::unique_ptr<App> next_run = App::create([&] {
    AppContext again;
    again.store = &store;
    // The second run shares the plain store but gets an empty credential store. A typed key that
    // had been written to the plain store would therefore show up in this run.
    again.secrets = std::make_unique<platform::MemorySecretStore>();
    again.settings_backup_dir = scratch / "unreadable";
    again.messages_api_base = "http://127.0.0.1:1";
    return again;
  }());
  // The variable is still set, so the key from the environment returns, while the typed one lasted
  // only for its own run.
  EXPECT_EQ(next_run->claude_key, "sk-env-key") << "the typed key is gone after a restart";
}

}  // namespace
}  // namespace kv

/*
 * Puts an App together from in-memory stores, environment variables and a command-line path, and
 * checks the state it starts in. Most tests seed a store or change a live App, call save or
 * create, and then read the fields of a second App made over the same store. Text that does not
 * read is copied to a folder below the scratch directory while the App is created, so a later save
 * may overwrite the key. The save job is the one part that crosses threads: it is made on the
 * test's thread, run on another, and its report waits until take_save_reports is called.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "app/app_test_support.h"
#include "app/change_detection.h"
#include "local_ai/local_runtime.h"
#include "settings/composition_records.h"
#include "settings/persisted_keys.h"

namespace kv {
namespace {

using namespace testing_support;

TEST(AppCreate, AnEmptyStoreGivesTheDefaults) {
  // Both values of the flag have to end in the same defaults, so nothing below may depend on the
  // store.
  for (bool with_store : {true, false}) {
    TestApp app(with_store);
    // The expected show goes through sanitize_composition as well, because the App's own show is
    // compared in its sanitized form and the plain default need not equal it.
    EXPECT_EQ(app->composition, [] {
      Composition c = default_composition();
      sanitize_composition(c);
      return c;
    }());
    EXPECT_FLOAT_EQ(app->clock.bpm(), 120.0f);
    EXPECT_EQ(app->clock.anchor(), 0.0);
    EXPECT_TRUE(app->control_map.bindings.empty());
    EXPECT_FALSE(app->artnet_config.enabled);
    EXPECT_EQ(app->artnet_config.start_address, 1);
    EXPECT_FALSE(app->audio_config.enabled);
    EXPECT_FLOAT_EQ(app->audio_config.gain, 1.0f);
    EXPECT_TRUE(app->update_settings.enabled);
    EXPECT_EQ(app->ai_provider, "claude");
    EXPECT_EQ(app->ai_mode, AiMode::Shader);
    EXPECT_EQ(app->image_provider, "sd15-lcm");
    EXPECT_EQ(app->image_api_model, "gpt-image-1");
    EXPECT_EQ(app->image_api_size, "1536x1024");
    EXPECT_FALSE(app->image_api_base.empty());
    EXPECT_FALSE(app->keep_model_loaded);
    EXPECT_FALSE(app->output_screen);
    EXPECT_TRUE(app->restore_output);
    EXPECT_EQ(app->selection, (GridCell{0, 0}));
    EXPECT_FALSE(app->engine);
    // Starting with the defaults counts as no edit, while opening a file at start leaves the
    // counter at 1, as the command-line test shows.
    EXPECT_EQ(app->edit_counter, 0u);
    EXPECT_FALSE(app->has_unsaved_changes());
  }
}

TEST(AppCreate, PlainKeysReadExactly) {
  TestApp app;
  // Neither this text nor the "true" below is accepted: the mode falls back to Shader and the flag
  // stays off. The second half of the test stores "effect" and "1", which do read.
  app.store.set("ai_mode", "Scene");
  app.store.set("keep_model_loaded", "true");
  // Empty text is treated differently by these two keys: an empty model name gives way to the
  // default name, while an empty provider is kept as it is.
  app.store.set("image_api_model", "");
  app.store.set("ai_provider", "");
  app.store.set("output_display", "HDMI-1");
  std::unique_ptr<App> read = app.create();
  EXPECT_EQ(read->ai_mode, AiMode::Shader);
  EXPECT_FALSE(read->keep_model_loaded);
  EXPECT_FALSE(KEEP_MODEL_LOADED);
  EXPECT_EQ(read->image_api_model, "gpt-image-1");
  EXPECT_EQ(read->ai_provider, "");
  EXPECT_EQ(read->output_screen, "HDMI-1");

  app.store.set("ai_mode", "effect");
  app.store.set("keep_model_loaded", "1");
  read = app.create();
  EXPECT_EQ(read->ai_mode, AiMode::Effect);
  EXPECT_TRUE(read->keep_model_loaded);
  EXPECT_TRUE(KEEP_MODEL_LOADED);  // the local model runtime is told at start
  // The flag lives outside the App and outlasts it, so it is put back here; otherwise the value
  // would carry over into later tests of the same process.
  KEEP_MODEL_LOADED = false;
}

TEST(AppCreate, ApiKeysComeFromTheEnvironmentOnly) {
  struct Case {
    const char* kavaleon;
    const char* openai;
    std::string expected;
  };
  // Each row gives the first variable, the second variable and the key expected from them; a null
  // pointer stands for an unset variable. The second variable counts only when the first is unset
  // or not Unicode, so the empty first value in row three still wins over "oa-key".
  const Case cases[] = {
      {"kv-key", "oa-key", "kv-key"},
      {nullptr, "oa-key", "oa-key"},
      {"", "oa-key", ""},  // set but empty still counts as set
      {"\xff", "oa-key", "oa-key"},  // not Unicode counts as unset
      {nullptr, nullptr, ""},
  };
  for (const Case& test : cases) {
    // The environment has to be in place before TestApp is constructed, because the App reads its
    // keys while it is being created. Being declared first, it also outlives the App.
    ScopedEnv env;
    env.set("KAVALEON_IMAGE_API_KEY", test.kavaleon);
    env.set("OPENAI_API_KEY", test.openai);
    env.set("ANTHROPIC_API_KEY", "sk-ant");
    TestApp app;
    EXPECT_EQ(app->image_api_key, test.expected);
    EXPECT_EQ(app->claude_key, "sk-ant");
    // The search looks inside every stored value instead of comparing whole values, so a key
    // embedded in a longer record would be found too.
    app->save(app.store);
    for (const auto& [key, value] : app.store.entries()) {
      EXPECT_EQ(value.find("sk-ant"), std::string::npos) << key;
      EXPECT_EQ(value.find("oa-key"), std::string::npos) << key;
    }
  }
}

// The cloud model's key: the environment's when it is set (even to the empty text), else none.
// A key an earlier version kept in the credential store is not read back but removed, and the
// status line says so once; the Messages API's address follows its variable.
TEST(AppCreate, TheCloudKeyComesFromTheEnvironmentOnly) {
  const std::pair<const char*, std::string> cases[] = {{"sk-env", "sk-env"}, {"", ""}, {nullptr, ""}};
  for (const auto& [env_key, expected] : cases) {
    SCOPED_TRACE(env_key ? env_key : "(unset)");
    ScopedEnv env;
    env.set("ANTHROPIC_API_KEY", env_key);
    env.set("KAVALEON_MESSAGES_API_URL", "http://127.0.0.1:9");
    platform::MemoryKvStore store;
    AppContext context;
    context.store = &store;
    auto secrets = std::make_unique<platform::MemorySecretStore>();
    // The pointer is taken before ownership moves into the context and from there to the App. It
    // is used below only while that App is alive.
    platform::MemorySecretStore* credentials = secrets.get();
    ASSERT_TRUE(secrets->set("anthropic_api_key", "sk-stored"));
    context.secrets = std::move(secrets);
    ScratchDir scratch;
    context.settings_backup_dir = scratch / "unreadable";
    std::unique_ptr<App> app = App::create(std::move(context));
    EXPECT_EQ(app->claude_key, expected);
    // The outer value() requires the read itself to succeed, and the inner nullopt says that it
    // found nothing. A credential store that failed to answer would not pass as a removed key.
    EXPECT_EQ(credentials->get("anthropic_api_key").value(), std::nullopt) << "the stored key is removed";
    // The notice is expected in all three cases, even with a key in the environment, since it
    // depends on the stored key that each round puts in.
    EXPECT_NE(app->status.find("The Claude API key is no longer kept between runs"), std::string::npos) << app->status;
    EXPECT_EQ(app->ai_agents.messages.base_url, "http://127.0.0.1:9");
    app->save(store);
    // The stored key and the one from the environment both begin with "sk-", so one search covers
    // them both.
    for (const auto& [key, value] : store.entries()) EXPECT_EQ(value.find("sk-"), std::string::npos) << key;
  }
}

// Each remote service's address comes from its variable, read when the App is made; unset or
// empty, the public address stays.
TEST(AppCreate, TheServicesAddressesComeFromTheEnvironment) {
  // The address is fetched through a function because the services keep theirs in different
  // members of the App.
  struct Service {
    const char* variable;
    std::function<std::string(const App&)> address;
    std::string public_address;
  };
  const Service services[] = {
      {"KAVALEON_MESSAGES_API_URL", [](const App& app) { return app.ai_agents.messages.base_url; },
       std::string(ai::kDefaultMessagesApiBase)},
      {"KAVALEON_PEXELS_API_URL", [](const App& app) { return app.stock_services.pexels_api; }, "https://api.pexels.com"},
      {"KAVALEON_PIXABAY_API_URL", [](const App& app) { return app.stock_services.pixabay_api; }, "https://pixabay.com"},
      {"KAVALEON_COMMONS_API_URL", [](const App& app) { return app.stock_services.commons_api; },
       "https://commons.wikimedia.org"},
      {"KAVALEON_MODEL_HUB_URL", [](const App& app) { return app.model_hub; }, "https://huggingface.co"},
      {"KAVALEON_GENERATOR_FEED_URL", [](const App& app) { return app.generator_feed; },
       "https://api.github.com/repos/leejet/stable-diffusion.cpp/releases/latest"},
  };
  // The cast gives the braced list a single element type; a bare nullptr next to string literals
  // would not let the loop deduce one.
  for (const char* value : {"http://127.0.0.1:8/stand-in", "", static_cast<const char*>(nullptr)}) {
    ScopedEnv env;
    for (const Service& service : services) env.set(service.variable, value);
    AppContext context;
    context.secrets = std::make_unique<platform::MemorySecretStore>();
    ScratchDir scratch;
    context.settings_backup_dir = scratch / "unreadable";
    // The library folder and the update site are pointed at scratch space and the local machine,
    // so that creating the App here does not depend on the user's files or a remote server.
    context.stock_services.library = scratch / "library";
    context.update_site.base = "http://127.0.0.1:1";
    std::unique_ptr<App> app = App::create(std::move(context));
    for (const Service& service : services) {
      // The null test comes before the dereference. With a non-empty value all services must show
      // that value; with the empty or the unset one each must show its own public address.
      EXPECT_EQ(service.address(*app), value && *value ? value : service.public_address) << service.variable;
    }
  }
}

TEST(AppCreate, SaveThenCreateGivesTheSameSettings) {
  TestApp app;
  app->composition.name = "Saturday";
  add_clip_somewhere(app->composition, "Mine");
  app->ai_provider = "qwen2.5-coder-7b";
  app->ai_mode = AiMode::Image;
  app->artnet_config.enabled = true;
  app->artnet_config.universe = 3;
  app->audio_config.gain = 2.5f;
  app->media_folders = {"/music", "/loops"};
  app->keep_model_loaded = true;
  app->output_open = true;
  app->output_fullscreen = true;
  // The screen's name is stored under this combination of flags. The end of the test turns full
  // screen off, and the same name is then written as empty text.
  app->output_screen = "DP-2";
  app->save(app.store);

  std::unique_ptr<App> again = app.create();
  EXPECT_EQ(composition_json(again->composition), composition_json(app->composition));
  EXPECT_EQ(again->ai_provider, "qwen2.5-coder-7b");
  EXPECT_EQ(again->ai_mode, AiMode::Image);
  EXPECT_EQ(again->artnet_config, app->artnet_config);
  EXPECT_FLOAT_EQ(again->audio_config.gain, 2.5f);
  EXPECT_EQ(again->media_folders, app->media_folders);
  EXPECT_TRUE(again->keep_model_loaded);
  EXPECT_EQ(again->output_screen, "DP-2");
  // The restored show differs from the starter: unsaved until saved to a file.
  EXPECT_TRUE(again->has_unsaved_changes());

  app->output_fullscreen = false;  // windowed: the output starts closed next time
  app->save(app.store);
  // The key is still present but holds empty text, which replaces the "DP-2" of the first save.
  // Leaving the old entry alone would bring the full-screen output back at the next start.
  EXPECT_EQ(app.store.get("output_display"), "");
}

// A store whose writes all fail.
class FullDiskStore final : public platform::KvStore {
 public:
  std::optional<std::string> get(std::string_view key) const override { return memory.get(key); }
  void set(std::string_view key, std::string value) override { memory.set(key, std::move(value)); }
  // Setting a value succeeds in memory and only the flush reports the failure, so the save job has
  // to look at the flush's result to learn of it.
  Status flush() override { return fail("No space left on device"); }
  platform::MemoryKvStore memory;
};

// A save job holds the values of the moment it was made; it runs on another thread, and its
// sentences reach the status line at the next frame.
TEST(AppSave, AJobWritesItsCopyAndReportsAtTheNextFrame) {
  TestApp app;
  app->composition.name = "At the save";
  std::function<void(platform::KvStore&)> job = app->save_job(app.store);
  app->composition.name = "Edited after";
  // The join makes the job's writes visible here before the store is read, so the test needs no
  // lock around it.
  std::thread([&] { job(app.store); }).join();
  Result<Composition> saved = settings::decode_composition_setting(app.store.get("composition").value_or(""));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->name, "At the save");

  FullDiskStore full;
  app->status = "before";
  std::function<void(platform::KvStore&)> failing = app->save_job(full);
  std::thread([&] { failing(full); }).join();
  EXPECT_EQ(app->status, "before") << "nothing is said before the frame takes it";
  // The job left its sentence behind without touching the status, which belongs to the frame; this
  // call moves it over on the caller's thread.
  app->take_save_reports();
  EXPECT_EQ(app->status, "The settings could not be saved: No space left on device");
}

TEST(AppCreate, AnUnreadableStoredKeyIsLoggedWithTheReason) {
  TestApp app;
  app.store.set("artnet", "(enabled:true,start_address:10)");  // no universe: unreadable
  ::testing::internal::CaptureStderr();
  std::unique_ptr<App> read = app.create();
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The reason is logged at debug level and the place of the kept text at error level, while the
  // status line gets a sentence of its own without either prefix.
  EXPECT_NE(log.find("Kavaleon [debug]: The stored \"artnet\" does not read: "), std::string::npos) << log;
  EXPECT_NE(log.find("Kavaleon [error]: The unreadable \"artnet\": its text is kept in "), std::string::npos) << log;
  EXPECT_NE(read->status.find("Art-Net settings could not be read"), std::string::npos) << read->status;
}

TEST(AppCreate, AnUnreadableStoredShowIsKeptBeforeTheFirstSave) {
  TestApp app;
  // The list and the record are never closed, so the text cannot be read as a whole show.
  const std::string unreadable = "Composition(name: \"from a newer version\", layers: [";
  app.store.set("composition", unreadable);
  std::unique_ptr<App> read = app.create();
  EXPECT_EQ(read->composition.name, "Untitled");
  EXPECT_TRUE(read->status.find("could not be read") != std::string::npos) << read->status;
  // This save replaces the stored text with the fallback show, so the copy searched for below has
  // to exist by then.
  read->save(app.store);
  EXPECT_NE(app.store.get("composition"), unreadable);
  bool kept = false;
  // No file name is assumed: any file in the folder with exactly the unreadable text counts as the
  // kept copy.
  for (const auto& entry : fs::directory_iterator(app.scratch / "unreadable")) {
    kept = kept || read_text_file(entry.path()) == unreadable;
  }
  EXPECT_TRUE(kept);
}

TEST(AppCreate, AStoredShowBeyondTheLimitsSaysWhatWasCut) {
  TestApp app;
  Composition wide = default_composition();
  wide.columns = 3;  // new layers get this many cells
  while (wide.layers.size() < 70) add_layer(wide);
  // The column count is raised only after the layers exist, so they keep their few cells while the
  // show claims 100000 columns. The clip goes into the last of 70 layers, beyond the 64 that are
  // kept, and is the one clip the status reports as left out.
  wide.columns = 100000;
  wide.layers[69].clips[0] = named_clip("top");
  // The oversized show is assigned directly and saved at full size; the cut happens when it is
  // read back, which is how the status can name the original 100000 and 70.
  app->composition = wide;
  app->save(app.store);

  std::unique_ptr<App> restored = app.create();
  EXPECT_EQ(restored->composition.columns, 256u);
  EXPECT_EQ(restored->composition.layers.size(), 64u);
  EXPECT_EQ(restored->status,
            "The stored composition was cut to fit: 256 of 100000 columns and 64 of 70 layers kept, 1 clip left out; "
            "a save writes only what was kept.");
}

TEST(AppCreate, TheCommandLineFileIsOpenedAtStart) {
  TestApp app;
  fs::path path = app.scratch / "gig.kavaleon";
  Composition gig = default_composition();
  gig.name = "Gig";
  gig.bpm = 140;
  write_text_file(path, *gig.to_json_pretty());

  std::unique_ptr<App> opened = app.create(true, path);
  EXPECT_EQ(opened->composition.name, "Gig");
  EXPECT_EQ(opened->file_path, path);
  // Opening the file counts as one edit, and the clock takes its tempo from the opened show.
  EXPECT_EQ(opened->edit_counter, 1u);
  EXPECT_FLOAT_EQ(opened->clock.bpm(), 140.0f);
  EXPECT_EQ(opened->status, "Opened " + path.string());

  // A file that cannot be opened does not stop the start: the App comes up with the default show,
  // has no file path, and gives the reason in its status.
  std::unique_ptr<App> missing = app.create(true, app.scratch / "nope.kavaleon");
  EXPECT_EQ(missing->composition.name, "Untitled");
  EXPECT_FALSE(missing->file_path);
  EXPECT_TRUE(missing->status.starts_with("Could not open ")) << missing->status;
}

}  // namespace
}  // namespace kv

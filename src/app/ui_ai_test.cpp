// The AI bar and the AI Models window over a headless toolkit context: which controls each mode
// shows, the set-up links, the rows of the local models by install state and the image rows.
// What a frame drew is read back through the toolkit's text log.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/ai_setup.h"
#include "app/app_test_support.h"
#include "app/frame_update.h"
#include "app/ui_ai_bar.h"
#include "app/ui_ai_models.h"
#include "app/ui_inspector.h"
#include "app/ui_state.h"
#include "app/ui_test_support.h"
#include "app/ui_widgets.h"
#include "app/ui_windows.h"
#include "download/download_paths.h"
#include "image_ai/image_models.h"

#include <chrono>
#include <thread>

namespace kv {
namespace {

using testing_support::HeadlessGui;
using testing_support::ScopedEnv;
using testing_support::TestApp;
namespace fs = std::filesystem;

class AiPanels : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("XDG_DATA_HOME", (app.scratch / "data").c_str());
    refresh_ai_installed(*app.app);
  }

  // The text `body` drew in one frame; the probe holds the items it named.
  std::string draw(const std::function<void()>& body) {
    std::string text;
    probe.items.clear();
    probe.texts.clear();
    gui.frame([&] {
      ImGui::GetIO().UserData = &probe;
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1400, 2000));
      ImGui::Begin("panel");
      ImGui::LogToBuffer();
      body();
      text = GImGui->LogBuffer.c_str();
      ImGui::LogFinish();
      ImGui::End();
      ImGui::GetIO().UserData = nullptr;
    });
    return text;
  }
  std::string bar() { return draw([&] { ui::ai_bar(*app.app); }); }
  std::string models() { return draw([&] { ui::ai_models_window(*app.app); }); }
  bool shows(const std::string& text, std::string_view what) { return text.find(what) != std::string::npos; }
  bool drawn(const std::string& item) { return probe.items.count(item) > 0; }
  void settle_looks() { testing_support::settle_ai_installed(*app.app); }
  void TearDown() override { settle_looks(); }
  // Whether a drop-down's face shows `whole`, cut with an ellipsis (three bytes) when too wide.
  bool faces(const std::string& whole) {
    const auto found = probe.texts.find(whole);
    if (found == probe.texts.end()) return false;
    const std::string& shown = found->second.shown;
    return shown == whole || (found->second.cut && whole.starts_with(shown.substr(0, shown.size() - 3)));
  }
  void install(const LocalModelInfo& model) {
    fs::create_directories(models_dir());
    testing_support::write_text_file(models_dir() / std::string(model.file), "GGUF");
    refresh_ai_installed(*app.app);
  }

  TestApp app{false};
  ScopedEnv env;
  HeadlessGui gui{ImVec2(1400, 2000)};
  ui::ItemProbe probe;
};

TEST_F(AiPanels, EachModeShowsItsControls) {
  app->claude_key = "k";
  struct Case {
    AiMode mode;
    std::vector<std::string> drawn, absent;
    std::string_view hint;
  };
  const Case cases[] = {
      {AiMode::Shader, {"ai_provider", "ai_models", "ai_prompt", "ai_generate"}, {"image_provider", "ai_effect_target"},
       "Describe a visual or name a song, e.g. \""},
      {AiMode::Scene, {"ai_provider"}, {"image_provider", "ai_effect_target"}, "Name a thing and what it does"},
      {AiMode::Image, {"image_provider", "ai_setup_link"}, {"ai_provider", "ai_effect_target"}, "Describe a picture"},
      {AiMode::Effect, {"ai_provider", "ai_effect_target"}, {"image_provider", "ai_setup_link"}, "Describe an effect"},
  };
  for (const Case& test : cases) {
    app->ai_mode = test.mode;
    const std::string text = bar();
    for (const std::string& name : test.drawn) EXPECT_TRUE(drawn(name)) << name << " in mode " << ui::ai_mode_text(test.mode);
    for (const std::string& name : test.absent) EXPECT_FALSE(drawn(name)) << name << " in mode " << ui::ai_mode_text(test.mode);
    EXPECT_TRUE(ui::ai_mode_hint(test.mode).starts_with(test.hint));
    for (std::string_view mode : {"Shader", "Scene", "Image", "Effect"}) EXPECT_TRUE(shows(text, mode));
  }
  app->ai_mode = AiMode::Image;
  app->image_provider = "sd15-lcm";
  EXPECT_TRUE(shows(bar(), "Not installed - open Models..."));
  app->image_provider = "cloud";
  EXPECT_TRUE(shows(bar(), "Set up API key..."));
  app->image_api_key = "ik";
  bar();
  EXPECT_FALSE(drawn("ai_setup_link")) << "a cloud key makes the maker ready";
}

TEST_F(AiPanels, TheKeyLinkAndTheRunningJob) {
  app->ai_mode = AiMode::Shader;
  app->ai_provider = "claude";
  app->claude_key = "  ";
  EXPECT_TRUE(shows(bar(), "Set up API key..."));
  app->ai_provider = std::string(LOCAL_MODELS.front().id);
  bar();
  EXPECT_FALSE(drawn("ai_setup_link")) << "a missing local model shows no link";
  EXPECT_TRUE(faces(std::string(LOCAL_MODELS.front().name) + " (local)"));

  EXPECT_FALSE(drawn("ai_cancel"));
  app->ai_job = AiJob{};
  app->ai_status = "Writing the shader...";
  app->ai_bpm = 127.6f;
  const std::string running = bar();
  EXPECT_TRUE(drawn("ai_cancel"));
  EXPECT_TRUE(shows(running, "Writing the shader..."));
  EXPECT_TRUE(shows(running, "Set BPM 128"));
}

TEST_F(AiPanels, LocalModelRowsFollowTheirInstallState) {
  const LocalModelInfo& big = LOCAL_MODELS[0];
  const LocalModelInfo& small = LOCAL_MODELS[1];
  const std::string big_id(big.id), small_id(small.id);
  std::string text = models();
  for (std::string_view label : {"Shader writing", "Claude (cloud)",
                                 "Best results. Needs internet; the key is kept for this session only (or set "
                                 "ANTHROPIC_API_KEY).",
                                 "Image generation", "Image generator (sd-cli)",
                                 "Cloud image API", "Keep the local model loaded between prompts", "Base URL",
                                 "Interrupted downloads resume where they left off."}) {
    EXPECT_TRUE(shows(text, label)) << label;
  }
  EXPECT_TRUE(shows(text, ui::size_and_licence(big.size_bytes, big.licence)));
  EXPECT_TRUE(drawn("model_download/" + big_id));
  EXPECT_TRUE(drawn("model_download/" + small_id));

  // Both installed, the first chosen: no "Use" on it; both can be deleted.
  install(big);
  install(small);
  app->ai_provider = big_id;
  models();
  EXPECT_TRUE(drawn("model_installed/" + big_id));
  EXPECT_FALSE(drawn("model_use/" + big_id));
  EXPECT_TRUE(drawn("model_delete/" + big_id));
  EXPECT_TRUE(drawn("model_use/" + small_id));
  EXPECT_TRUE(drawn("model_delete/" + small_id));

  // The first downloads (its file gone): a bar and Cancel there, nothing else gets one.
  fs::remove(models_dir() / std::string(big.file));
  refresh_ai_installed(*app.app);
  DownloadJob job;
  job.label = big_id;
  job.progress->done = 50;
  job.progress->total = 200;
  app->model_install = job;
  text = models();
  EXPECT_TRUE(drawn("install_progress/" + big_id));
  EXPECT_TRUE(shows(text, "25%"));
  EXPECT_FALSE(drawn("model_download/" + big_id));
  EXPECT_TRUE(drawn("generator_install")) << "shown, disabled";

  // Cancelled: "Stopping..." until the thread ends, then "Download" again.
  cancel_model_download(*app.app);
  text = models();
  EXPECT_TRUE(drawn("model_stopping/" + big_id));
  EXPECT_TRUE(shows(text, "Download cancelled"));
  job.result->set(fail("Cancelled"));
  step_model_install(*app.app);
  models();
  EXPECT_TRUE(drawn("model_download/" + big_id));
}

TEST_F(AiPanels, TheImageModelRowOffersUseUnlessChosen) {
  const ImageModelInfo& model = IMAGE_MODELS.front();
  fs::create_directories(models_dir());
  for (const ModelFile& file : model.files) testing_support::write_text_file(models_dir() / std::string(file.file), "x");
  refresh_ai_installed(*app.app);
  app->image_provider = "cloud";
  app->ai_mode = AiMode::Shader;
  models();
  ASSERT_TRUE(drawn("image_model_installed"));
  ASSERT_TRUE(drawn("image_model_use"));
  app->image_provider = std::string(model.id);
  models();
  EXPECT_FALSE(drawn("image_model_use")) << "the chosen model offers no Use";
}

// A frame reads what was last looked up as installed, never the disk: a model file written or
// removed counts once a look on the worker has found it, and with the data folder gone, frames of
// the bar, the open window and the inspector bring none of it back.
TEST_F(AiPanels, FramesReadTheInstalledModelsAsLastLookedUp) {
  const LocalModelInfo& model = LOCAL_MODELS.back();
  const std::string id(model.id);
  const fs::path data = app.scratch / "data";
  app->ai_mode = AiMode::Shader;
  app->ai_provider = id;
  app->ai_description = "rings";
  app->selection = GridCell{0, 0};
  app->inspector_tab = InspectorTab::Clip;
  auto window = [&] { draw([&] { ui::floating_windows_first(*app.app); }); };
  auto reopen = [&] {
    app->show_ai_models = false;
    window();
    app->show_ai_models = true;
    window();
    settle_looks();
    window();
  };

  testing_support::write_text_file(models_dir() / std::string(model.file), "GGUF");
  bar();
  EXPECT_FALSE(generate_enabled(*app.app)) << "the file came after the last look";
  EXPECT_FALSE(ai_allowed(*app.app));
  reopen();
  EXPECT_TRUE(drawn("model_installed/" + id));
  EXPECT_TRUE(generate_enabled(*app.app));
  EXPECT_TRUE(ai_allowed(*app.app));

  fs::remove_all(data);
  ui::UiState state;
  bar();
  window();
  EXPECT_TRUE(drawn("model_installed/" + id)) << "a frame looked at the disk";
  draw([&] { ui::inspector_body(*app.app, state); });
  EXPECT_FALSE(fs::exists(data)) << "a frame made the data folder again";
  EXPECT_TRUE(generate_enabled(*app.app));
  EXPECT_TRUE(ai_allowed(*app.app));

  reopen();
  EXPECT_TRUE(drawn("model_download/" + id));
  EXPECT_FALSE(generate_enabled(*app.app));
  EXPECT_FALSE(ai_allowed(*app.app));
}

// What is installed is looked at again every few seconds and as a job starts, off the frame: a
// generator removed with the window closed stops Generate, one put back while the window is open
// shows as installed, and one removed just before Generate is noticed by the job and the bar.
TEST_F(AiPanels, WhatIsInstalledIsLookedAtAgainEveryFewSeconds) {
  const ImageModelInfo& model = IMAGE_MODELS.front();
  fs::create_directories(models_dir());
  for (const ModelFile& file : model.files) testing_support::write_text_file(models_dir() / std::string(file.file), "x");
  const fs::path generator = image_generator_dir() / "sd-cli";
  auto put_generator = [&] {
    fs::create_directories(generator.parent_path());
    testing_support::write_text_file(generator, "#!/bin/sh\nexit 1\n");
    fs::permissions(generator, fs::perms::owner_all);
  };
  put_generator();
  refresh_ai_installed(*app.app);
  app->ai_mode = AiMode::Image;
  app->image_provider = std::string(model.id);
  app->ai_description = "a fox";
  ASSERT_TRUE(generate_enabled(*app.app));

  ui::UiState state;
  testing_support::FakeFrame fake;
  // Frames, each a second later than the last, until `holds` (within a deadline for a busy machine).
  auto frames_until = [&](double step, const std::function<bool()>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!holds() && std::chrono::steady_clock::now() < deadline) {
      app.clock.advance(step);
      fake.next_frame();
      probe.items.clear();
      gui.frame([&] {
        ImGui::GetIO().UserData = &probe;
        update_frame(*app.app, state, fake);
        ImGui::GetIO().UserData = nullptr;
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return holds();
  };

  fs::remove(generator);
  EXPECT_TRUE(frames_until(1.0, [&] { return !generate_enabled(*app.app); }))
      << "Generate was still offered with the generator gone";

  app->show_ai_models = true;
  frames_until(1.0, [&] { return drawn("generator_install"); });
  put_generator();
  EXPECT_TRUE(frames_until(1.0, [&] { return drawn("generator_installed") && generate_enabled(*app.app); }))
      << "the open window did not see the generator put back";

  // Removed a moment before Generate, before any look: the job finds it missing, and the look
  // made as it starts stops the bar offering Generate again.
  fs::remove(generator);
  ASSERT_TRUE(generate(*app.app));
  EXPECT_TRUE(frames_until(0.0, [&] {
    return !app->ai_job && !app->ai_installed.image_generator && !app->ai_installed_look;
  }));
  EXPECT_EQ(app->ai_status, "The image generator isn't installed. Open Models... to install it.");
  EXPECT_FALSE(generate_enabled(*app.app));
}

// After Cancel the generator's and the image model's rows offer their install again only once the
// cancelled one has ended: until then it may still write the same files.
TEST_F(AiPanels, ACancelledInstallIsOfferedAgainOnlyOnceItHasEnded) {
  struct Case {
    std::string label, offer, stopping;
  };
  const Case cases[] = {{"sd-cli", "generator_install", "generator_stopping"},
                        {std::string(IMAGE_MODELS.front().id), "image_model_download", "image_model_stopping"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DownloadJob job;
    job.label = c.label;
    app->model_install = job;
    cancel_model_download(*app.app);
    models();
    EXPECT_FALSE(drawn(c.offer)) << "offered while the cancelled install may still be unpacking";
    EXPECT_TRUE(drawn(c.stopping));
    job.result->set(fail("Cancelled"));
    step_model_install(*app.app);
    models();
    EXPECT_TRUE(drawn(c.offer));
    EXPECT_FALSE(drawn(c.stopping));
    settle_looks();
  }
}

}  // namespace
}  // namespace kv

// The AI bar and the AI Models window in the real main window on a private X server, against
// local stand-ins for the Messages API and the images endpoint: a description typed into the bar
// and sent with Enter becomes a new shader clip in the grid; a second job started with Generate
// is ended by Cancel, and a third's refusal shows whole in the bar's status line; the Models
// button opens the AI Models window, whose keep-loaded box reaches the local runtime. In the picture mode a description becomes an image clip, and a cancelled
// picture leaves nothing behind. With KAVALEON_SCREENSHOT_DIR set it keeps pictures of them.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <fstream>
#include <mutex>
#include <utility>

#include "ai/fake_messages_api.h"
#include "app/app.h"
#include "app/app_test_support.h"
#include "app/sdl_test_input.h"
#include "app/ui_widgets.h"
#include "app/window_script.h"
#include "app/x_pointer.h"
#include "image_ai/picture_test_support.h"
#include "local_ai/local_models.h"
#include "local_ai/local_runtime.h"
#include "platform/paths.h"
#include "platform/test_dir.h"
#include "platform/test_wait.h"
#include "shell/xvfb_fixture.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using ai::Json;
using ai::testing::FakeMessagesApi;
using ai::testing::message_reply;
using ai::testing::ScriptedReply;
using ai::testing::tool_use_block;
using testing_support::ScriptStep;

constexpr std::uint64_t kFramesPerStep = 4;
// What a refused key brings back, "API error 401: " and this making 120 characters.
constexpr const char* kRefusal =
    "invalid x-api-key: the key given under Models... is not valid for this organisation; make a new key there";

const char* kRings =
    "fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {\n"
    "    let r = fract(length(p) * 6.0 - t * 0.7);\n"
    "    return vec4<f32>(hsv2rgb(vec3<f32>(r, 0.7, 0.5 + 0.5 * r)) * color, 1.0);\n"
    "}\n";

ScriptedReply rings_submission() {
  return ScriptedReply::json(message_reply(
      Json::array({tool_use_block("toolu", Json{{"name", "Neon Rings"}, {"code", kRings}, {"param_a", "Speed"},
                                                {"param_b", "Rings"}, {"bpm", 127.6}})}),
      "tool_use"));
}

using testing_support::push_key_edge;
using testing_support::push_text;

std::size_t shader_clips_named(const App& app, const std::string& name) {
  std::size_t count = 0;
  for (const Layer& layer : app.composition.layers) {
    for (const std::optional<Clip>& clip : layer.clips) {
      if (clip && clip->name == name && clip->source.kind() == ClipSource::Kind::Shader) ++count;
    }
  }
  return count;
}

std::vector<const Clip*> image_clips(const App& app) {
  std::vector<const Clip*> clips;
  for (const Layer& layer : app.composition.layers) {
    for (const std::optional<Clip>& clip : layer.clips) {
      if (clip && clip->source.kind() == ClipSource::Kind::Image) clips.push_back(&*clip);
    }
  }
  return clips;
}

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

bool starts_like_png(const fs::path& path) {
  char head[8] = {};
  std::ifstream(path, std::ios::binary).read(head, sizeof head);
  return std::string_view(head, sizeof head) == std::string_view("\x89PNG\r\n\x1a\n", 8);
}

// A stand-in for the images endpoint: each POST is answered with the same small PNG as
// "b64_json", and records its body and Authorization header. hold_next() keeps the next reply
// back until release() (a service still painting when the performer cancels).
class FakeImagesApi {
 public:
  explicit FakeImagesApi(std::string png)
      : reply_(ai::Json{{"data", ai::Json::array({ai::Json{{"b64_json", kv::testing::base64(png)}}})}}.dump()),
        server_([this](httplib::Server& s) {
          s.Post("/v1/images/generations", [this](const httplib::Request& request, httplib::Response& response) {
            answer(request, response);
          });
        }) {}
  ~FakeImagesApi() { release(); }  // a held reply must not keep the server from stopping

  std::string base() const { return server_.base(); }
  void hold_next() {
    std::lock_guard lock(mutex_);
    hold_next_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  struct Received {
    std::string body;
    std::string authorization;
  };
  std::vector<Received> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Waits until `count` requests have arrived (at most kv::testing::kPatience).
  bool wait_for_requests(std::size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kv::testing::kPatience, [&] { return requests_.size() >= count; });
  }

 private:
  void answer(const httplib::Request& request, httplib::Response& response) {
    std::unique_lock lock(mutex_);
    requests_.push_back({request.body, request.get_header_value("Authorization")});
    const bool hold = std::exchange(hold_next_, false);
    changed_.notify_all();
    if (hold) changed_.wait(lock, [&] { return released_; });
    response.set_content(reply_, "application/json");
  }

  const std::string reply_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool hold_next_ = false;
  bool released_ = false;
  std::vector<Received> requests_;
  kv::testing::LocalServer server_;  // last: it stops before the rest goes
};

// The main window on a private X server, driven by its pointer; a test is skipped where there is
// no X server or it cannot move the pointer.
class AiBarWindow : public testing_support::PointerWindowTest {
 protected:
  AiBarWindow() : PointerWindowTest(1600, 1000) {}
};

TEST_F(AiBarWindow, ADescriptionBecomesAShaderClipAndCancelEndsAJob) {
  testing_support::XPointer& pointer = *xpointer;

  const kv::testing::ScratchDir scratch("kv_ai_window", "main");
  testing_support::ScopedEnv env;
  env.set("XDG_DATA_HOME", (scratch / "data").c_str());  // the models folder the window shows
  env.set("ANTHROPIC_API_KEY", nullptr);
  FakeMessagesApi server;
  server.reply(rings_submission());

  const shell::ShellOptions options = main_window(scratch / "settings.kv", 6000);
  ui::ItemProbe probe;
  SDL_Window* window = nullptr;

  testing_support::WindowScript script(kFramesPerStep, 180.0);
  script.configure = [&](AppContext& context) { context.messages_api_base = server.endpoint().base_url; };
  std::vector<ScriptStep>& steps = script.steps;
  auto click = [&](const char* name, std::string target) {
    testing_support::add_click(script, probe, pointer, name, std::move(target));
  };

  steps.push_back({"the bar is drawn",
                   [&](App& app) {
                     ImGui::GetIO().UserData = &probe;
                     return app.engine && probe.items.count("ai_prompt") > 0;
                   },
                   [&](App& app) {
                     window = testing_support::window_titled("Kavaleon");
                     EXPECT_TRUE(probe.items.count("ai_setup_link")) << "no key yet: the set-up link shows";
                     app.ai_mode = AiMode::Shader;
                     app.ai_provider = "claude";
                     app.claude_key = "sk-test-key";
                   }});
  click("into the description field", "ai_prompt");
  steps.push_back({"type", nullptr, [&](App&) {
                     probe.items.clear();
                     push_text(window, "neon rings tunnel");
                   }});
  steps.push_back({"Enter goes down", nullptr, [&](App& app) {
                     EXPECT_EQ(app.ai_description, "neon rings tunnel");
                     EXPECT_FALSE(probe.items.count("ai_setup_link")) << "the key hides the link";
                     push_key_edge(window, SDL_SCANCODE_RETURN, SDLK_RETURN, true);
                   }});
  steps.push_back({"Enter comes up", nullptr, [&](App&) { push_key_edge(window, SDL_SCANCODE_RETURN, SDLK_RETURN, false); }});
  steps.push_back({"the job runs or has run", [&](App& app) { return app.ai_job || shader_clips_named(app, "Neon Rings") > 0; },
                   [&](App&) { EXPECT_TRUE(server.wait_for_requests(1)); }});
  steps.push_back({"the clip lands", [&](App& app) { return !app.ai_job; },
                   [&](App& app) {
                     EXPECT_EQ(shader_clips_named(app, "Neon Rings"), 1u) << app.ai_status;
                     ASSERT_TRUE(app.ai_bpm);
                     EXPECT_FLOAT_EQ(*app.ai_bpm, 127.6f);
                     const std::string body = server.requests().front().body;
                     EXPECT_NE(body.find("neon rings tunnel"), std::string::npos);
                   }});
  steps.push_back({"Set BPM shows the rounded tempo", [&](App&) { return probe.items.count("ai_set_bpm") > 0; },
                   [&](App&) {
                     if (shots) xvfb->screenshot_png((fs::path(shots) / "ai-bar.png").string());
                   }});
  click("Set BPM", "ai_set_bpm");
  steps.push_back({"the tempo is set", nullptr, [&](App& app) {
                     EXPECT_FLOAT_EQ(app.clock.bpm(), 127.6f);
                     EXPECT_FALSE(app.ai_bpm);
                     server.reply(ScriptedReply::hanging());
                   }});
  click("Generate", "ai_generate");
  steps.push_back({"the second job runs", [&](App& app) { return app.ai_job && probe.items.count("ai_cancel") > 0; },
                   [&](App&) { EXPECT_TRUE(server.wait_for_requests(2)); }});
  click("Cancel", "ai_cancel");
  steps.push_back({"cancelled", [&](App& app) { return !app.ai_job; },
                   [&](App& app) {
                     EXPECT_EQ(app.ai_status, "Cancelled");
                     EXPECT_EQ(shader_clips_named(app, "Neon Rings"), 1u);
                     server.reply(ScriptedReply::json(
                         Json{{"type", "error"}, {"error", {{"type", "authentication_error"}, {"message", kRefusal}}}}, 401));
                   }});
  click("Generate with a refused key", "ai_generate");
  steps.push_back({"the refusal is read in full",
                   [&](App& app) { return !app.ai_job && app.ai_status.starts_with("API error 401"); },
                   [&](App& app) {
                     EXPECT_EQ(app.ai_status, "API error 401: " + std::string(kRefusal));
                     EXPECT_EQ(app.ai_status.size(), 120u);
                   }});
  steps.push_back({"shown whole at 1600 points", nullptr, [&](App& app) {
                     ASSERT_TRUE(probe.texts.count(app.ai_status)) << "the status is drawn";
                     const ui::ItemProbe::ShownText& shown = probe.texts[app.ai_status];
                     EXPECT_EQ(shown.shown, app.ai_status);
                     EXPECT_LE(shown.rect.max.x, shown.visible.max.x + 0.5f) << "and inside the library panel";
                     if (shots) xvfb->screenshot_png((fs::path(shots) / "ai-bar-failure.png").string());
                   }});
  click("Models...", "ai_models");
  steps.push_back({"the window is open", [&](App&) { return probe.items.count("keep_model_loaded") > 0; },
                   [&](App& app) {
                     EXPECT_TRUE(app.show_ai_models);
                     EXPECT_FALSE(KEEP_MODEL_LOADED.load());
                     EXPECT_TRUE(probe.items.count("model_download/" + std::string(LOCAL_MODELS.front().id)));
                     EXPECT_TRUE(probe.items.count("generator_install"));
                     EXPECT_TRUE(probe.items.count("image_model_download"));
                   }});
  click("keep the model loaded", "keep_model_loaded");
  steps.push_back({"kept loaded", nullptr, [&](App& app) {
                     EXPECT_TRUE(app.keep_model_loaded);
                     EXPECT_TRUE(KEEP_MODEL_LOADED.load());
                     const ImVec2 away = script.screen_of(ImVec2(10, 500));
                     pointer.move(away.x, away.y);
                   }});
  steps.push_back({"screenshot of the window", nullptr, [&](App&) {
                     if (shots) xvfb->screenshot_png((fs::path(shots) / "ai-models.png").string());
                     KEEP_MODEL_LOADED = false;
                     ImGui::GetIO().UserData = nullptr;
                     script.finished = true;
                   }});

  Status status = script.run(options, scratch / "aside", "2026-12-26");
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(script.finished) << "the script stopped at step " << script.stopped_at();
}

TEST_F(AiBarWindow, PictureModeMakesAnImageClipAndACancelledPictureLeavesNothing) {
  testing_support::XPointer& pointer = *xpointer;

  const kv::testing::ScratchDir scratch("kv_ai_window", "picture");
  testing_support::ScopedEnv env;
  env.set("XDG_DATA_HOME", (scratch / "data").c_str());  // the data folder, its "generated" folder with it
  env.set("KAVALEON_IMAGE_API_KEY", nullptr);
  env.set("OPENAI_API_KEY", nullptr);
  env.set("ANTHROPIC_API_KEY", nullptr);
  FakeImagesApi images(kv::testing::picture_file_bytes(scratch.path(), "png", 4, 4));
  const fs::path generated = platform::data_dir() / "generated";
  ASSERT_EQ(generated.string().rfind(scratch.path().string(), 0), 0u) << generated;
  const std::string prompt = "a lighthouse at dusk";

  const shell::ShellOptions options = main_window(scratch / "settings.kv", 6000);
  ui::ItemProbe probe;
  SDL_Window* window = nullptr;
  fs::path first_picture;
  std::chrono::steady_clock::time_point released_at;

  testing_support::WindowScript script(kFramesPerStep, 180.0);
  std::vector<ScriptStep>& steps = script.steps;
  auto click = [&](const char* name, std::string target) {
    testing_support::add_click(script, probe, pointer, name, std::move(target));
  };

  steps.push_back({"the bar is drawn",
                   [&](App&) {
                     ImGui::GetIO().UserData = &probe;
                     return probe.items.count("ai_prompt") > 0;
                   },
                   [&](App& app) {
                     window = testing_support::window_titled("Kavaleon");
                     EXPECT_EQ(app.ai_mode, AiMode::Shader);
                     app.image_api_base = images.base();
                     app.image_api_key = "sk-image-test";
                   }});
  click("the Image mode", "ai_mode/Image");
  steps.push_back({"forget the Shader mode's items", nullptr, [&](App&) { probe.items.clear(); }});
  steps.push_back({"the picture controls", [&](App&) { return probe.items.count("image_provider") > 0; },
                   [&](App& app) {
                     EXPECT_EQ(app.ai_mode, AiMode::Image);
                     EXPECT_EQ(app.image_provider, "sd15-lcm");
                     EXPECT_TRUE(probe.items.count("ai_setup_link")) << "the generator is not installed";
                   }});
  click("open the picture makers", "image_provider");
  click("the images endpoint", "image_provider/cloud");
  steps.push_back({"the endpoint is chosen", nullptr, [&](App& app) {
                     EXPECT_EQ(app.image_provider, "cloud");
                     probe.items.clear();
                   }});
  click("into the description field", "ai_prompt");
  steps.push_back({"type", nullptr, [&](App&) { push_text(window, prompt.c_str()); }});
  steps.push_back({"ready to paint", nullptr, [&](App& app) {
                     EXPECT_EQ(app.ai_description, prompt);
                     EXPECT_FALSE(probe.items.count("ai_setup_link")) << "the key makes the endpoint ready";
                   }});
  click("Generate", "ai_generate");
  steps.push_back({"the picture job runs or has run",
                   [&](App& app) { return app.ai_job || !image_clips(app).empty(); },
                   [&](App&) { EXPECT_TRUE(images.wait_for_requests(1)); }});
  steps.push_back({"the image clip lands", [&](App& app) { return !app.ai_job; },
                   [&](App& app) {
                     const std::vector<const Clip*> clips = image_clips(app);
                     ASSERT_EQ(clips.size(), 1u) << app.ai_status;
                     EXPECT_EQ(clips[0]->name, prompt);
                     EXPECT_EQ(app.ai_status, "Created \"" + prompt + "\" - click it to play");
                     first_picture = std::get<ImageFile>(clips[0]->source).path;
                     EXPECT_EQ(first_picture.parent_path(), generated);
                     EXPECT_EQ(first_picture.extension(), ".png");
                     EXPECT_TRUE(starts_like_png(first_picture)) << first_picture;
                     EXPECT_EQ(kv::testing::picture_size(first_picture), (std::pair<int, int>{4, 4}));
                     EXPECT_EQ(files_in(generated), std::vector<fs::path>{first_picture});

                     const std::vector<FakeImagesApi::Received> requests = images.requests();
                     ASSERT_EQ(requests.size(), 1u);
                     EXPECT_EQ(requests[0].authorization, "Bearer sk-image-test");
                     const ai::Json body = ai::Json::parse(requests[0].body, nullptr, false);
                     EXPECT_EQ(body.value("prompt", ""), prompt) << requests[0].body;
                     if (shots) xvfb->screenshot_png((fs::path(shots) / "ai-bar-picture.png").string());
                     images.hold_next();
                     probe.items.clear();  // the first job's Cancel button
                   }});
  click("Generate again", "ai_generate");
  steps.push_back({"the second picture is being painted", [&](App& app) { return app.ai_job.has_value(); },
                   [&](App&) { EXPECT_TRUE(images.wait_for_requests(2)); }});
  click("Cancel", "ai_cancel");
  steps.push_back({"cancelled", [&](App& app) { return !app.ai_job; },
                   [&](App& app) {
                     EXPECT_EQ(app.ai_status, "Cancelled");
                     EXPECT_EQ(image_clips(app).size(), 1u);
                     images.release();  // the service still sends its picture
                     released_at = std::chrono::steady_clock::now();
                   }});
  // The job ends unwatched: wait until only the first picture is left, or long enough that a
  // leftover is one.
  steps.push_back({"the cancelled job has ended",
                   [&](App&) {
                     return files_in(generated) == std::vector<fs::path>{first_picture} ||
                            std::chrono::steady_clock::now() - released_at > std::chrono::seconds(90);
                   },
                   [&](App&) { EXPECT_EQ(files_in(generated), std::vector<fs::path>{first_picture}); }});
  steps.push_back({"nothing of it lands", nullptr, [&](App& app) {
                     EXPECT_EQ(image_clips(app).size(), 1u);
                     EXPECT_EQ(app.ai_status, "Cancelled");
                     ImGui::GetIO().UserData = nullptr;
                     script.finished = true;
                   }});

  Status status = script.run(options, scratch / "aside", "2026-12-26");
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(script.finished) << "the script stopped at step " << script.stopped_at();
}

}  // namespace
}  // namespace kv

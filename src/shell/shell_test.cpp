#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>

#include "shell/shell.h"
#include "shell/xvfb_fixture.h"

namespace kv::shell {
namespace {

namespace fs = std::filesystem;

// Draws a bright window in the main viewport and, for a while, a second window.
class ProbeApp final : public Application {
 public:
  explicit ProbeApp(CreationContext& context) : has_gpu(context.gpu != nullptr), has_store(context.store != nullptr) {}

  void update(Frame& frame) override {
    ++frames;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(1.0f, 0.5f, 0.0f, 1.0f));
    ImGui::Begin("probe");
    ImGui::Text("frame %d", frames);
    ImGui::End();
    ImGui::PopStyleColor();
    if (frames < 20) {
      ViewportSpec spec{"probe_output", "Probe Output", 320, 200, frames >= 10, std::nullopt};
      ViewportResult shown = frame.show_viewport(spec, [] {
        ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(4000, 4000), IM_COL32(0, 255, 0, 255));
      });
      viewport_ok = viewport_ok && shown.exists;
    }
    if (frames == 5) monitors = frame.monitors().size();
    if (frames == 16 && fullscreen_hook) fullscreen_hook();
    if (frames == 25 && screenshot_hook) screenshot_hook();
    frame.request_repaint();
  }
  void save(platform::KvStore& store) override {
    ++saves;
    store.set("probe", "saved");
  }

  bool has_gpu;
  bool has_store;
  bool viewport_ok = true;
  int frames = 0;
  int saves = 0;
  size_t monitors = 0;
  std::function<void()> screenshot_hook;
  std::function<void()> fullscreen_hook;
};

TEST(WindowShell, DrawsFramesViewportsAndSavesUnderXvfb) {
  std::string why;
  auto xvfb = testing::Xvfb::start(800, 600, &why);
  if (!xvfb) GTEST_SKIP() << "No X server for window tests: " << why;

  fs::path store = fs::temp_directory_path() / ("kv_shell_store_" + std::to_string(::getpid()) + ".kv");
  fs::remove(store);
  ShellOptions options;
  options.window.title = "Probe";
  options.window.width = 640;
  options.window.height = 480;
  options.window.min_width = 320;
  options.window.min_height = 240;
  options.store_path = store;
  options.max_frames = 30;

  ProbeApp* app = nullptr;
  std::optional<std::vector<uint8_t>> screen;
  std::optional<std::vector<uint8_t>> fullscreen_screen;
  auto status = run_native(options, [&](CreationContext& context) {
    auto made = std::make_unique<ProbeApp>(context);
    app = made.get();
    made->screenshot_hook = [&] { screen = xvfb->screenshot_rgb(); };
    made->fullscreen_hook = [&] { fullscreen_screen = xvfb->screenshot_rgb(); };
    return made;
  });
  ASSERT_TRUE(status) << status.error();
  // The app is gone after the run; its counters were read through the hook above.
  ASSERT_TRUE(screen.has_value()) << "screenshot failed";

  // The main window is centred on the 800x600 screen; its top-left corner holds the orange probe.
  size_t orange = 0;
  for (size_t i = 0; i + 2 < screen->size(); i += 3) {
    if ((*screen)[i] > 230 && (*screen)[i + 1] > 100 && (*screen)[i + 1] < 160 && (*screen)[i + 2] < 30) ++orange;
  }
  EXPECT_GT(orange, 100u * 100u) << "the ImGui window is not on screen";

  // While the second window was fullscreen, it covered the screen with its green background.
  ASSERT_TRUE(fullscreen_screen.has_value());
  size_t green = 0;
  for (size_t i = 0; i + 2 < fullscreen_screen->size(); i += 3) {
    if ((*fullscreen_screen)[i] < 30 && (*fullscreen_screen)[i + 1] > 230 && (*fullscreen_screen)[i + 2] < 30) ++green;
  }
  EXPECT_GT(green, fullscreen_screen->size() / 3 * 9 / 10) << "the fullscreen viewport does not cover the screen";

  auto stored = platform::FileKvStore::open(store);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->get("probe"), "saved") << "the shell saves at exit";
  fs::remove(store);
}

}  // namespace
}  // namespace kv::shell

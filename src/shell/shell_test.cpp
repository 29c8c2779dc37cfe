#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <filesystem>

#include "platform/test_dir.h"
#include "platform/test_wait.h"
#include "shell/shell.h"
#include "shell/xvfb_fixture.h"

namespace kv::shell {
namespace {

namespace fs = std::filesystem;

// Draws a bright window in the main viewport and, for a while, a second window: for ten frames in
// a window, then fullscreen until the fullscreen hook has seen it on the screen. Then the screenshot
// hook looks at the main window until it has seen it, and the app closes.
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
    if (!fullscreen_seen) {
      ViewportSpec spec{"probe_output", "Probe Output", 320, 200, frames >= 10, std::nullopt};
      ViewportResult shown = frame.show_viewport(spec, [] {
        ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(4000, 4000), IM_COL32(0, 255, 0, 255));
      });
      viewport_ok = viewport_ok && shown.exists;
      fullscreen_seen = frames >= 16 && (!fullscreen_hook || fullscreen_hook());
    } else if (!screenshot_hook || screenshot_hook()) {
      frame.close();
    }
    if (frames == 5) monitors = frame.monitors().size();
    frame.request_repaint();
  }
  SaveJob save_job(platform::KvStore&) override {
    ++saves;
    return [](platform::KvStore& store) { store.set("probe", "saved"); };
  }

  bool has_gpu;
  bool has_store;
  bool viewport_ok = true;
  int frames = 0;
  int saves = 0;
  size_t monitors = 0;
  bool fullscreen_seen = false;
  // Each looks at the screen and says whether it has seen what it waits for.
  std::function<bool()> screenshot_hook;
  std::function<bool()> fullscreen_hook;
};

// A control screen on the left and two projectors of one model on the right.
TEST(WindowPlacement, FullscreenAndBackStayOnTheScreen) {
  const std::vector<MonitorInfo> screens = {{"Laptop", {0, 0, 1920, 1080}},
                                            {"Projector", {1920, 0, 1280, 720}},
                                            {"Projector", {3200, 0, 1280, 720}}};
  struct Case {
    const char* what;
    bool fullscreen;
    std::optional<size_t> screen;
    std::optional<size_t> holding;
    Rect expected;
  };
  const Case cases[] = {
      {"fullscreen on the second projector", true, 2, 0, {3200, 0, 1280, 720}},
      {"fullscreen on the first projector", true, 1, 2, {1920, 0, 1280, 720}},
      {"fullscreen where the window is", true, std::nullopt, 1, {1920, 0, 1280, 720}},
      {"a screen that is not listed: where the window is", true, 7, 2, {3200, 0, 1280, 720}},
      {"leaving fullscreen on the second projector", false, std::nullopt, 2, {3200 + 160, 90, 960, 540}},
      {"leaving fullscreen on the control screen", false, std::nullopt, 0, {480, 270, 960, 540}},
      {"window position unknown: the first screen", false, std::nullopt, std::nullopt, {480, 270, 960, 540}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ViewportSpec spec{"out", "Out", 960, 540, c.fullscreen, c.screen};
    std::optional<Placement> placement = plan_placement(spec, screens, c.holding);
    ASSERT_TRUE(placement.has_value());
    EXPECT_EQ(placement->fullscreen, c.fullscreen);
    EXPECT_EQ(placement->rect.x, c.expected.x);
    EXPECT_EQ(placement->rect.y, c.expected.y);
    EXPECT_EQ(placement->rect.width, c.expected.width);
    EXPECT_EQ(placement->rect.height, c.expected.height);
  }
  // A window larger than its screen keeps its corner on it.
  ViewportSpec big{"out", "Out", 1600, 900, false, std::nullopt};
  std::optional<Placement> placement = plan_placement(big, screens, 1);
  ASSERT_TRUE(placement.has_value());
  EXPECT_EQ(placement->rect.x, 1920);
  EXPECT_EQ(placement->rect.y, 0);
  EXPECT_FALSE(plan_placement(big, {}, std::nullopt).has_value()) << "no screens, no placement";
}

TEST(WindowShell, DrawsFramesViewportsAndSavesUnderXvfb) {
  std::string why;
  auto xvfb = testing::Xvfb::start(800, 600, &why);
  if (!xvfb) GTEST_SKIP() << "No X server for window tests: " << why;

  const kv::testing::ScratchDir scratch("kv_shell_store", "window");
  fs::path store = scratch / "settings.kv";
  ShellOptions options;
  options.window.title = "Probe";
  options.window.width = 640;
  options.window.height = 480;
  options.window.min_width = 320;
  options.window.min_height = 240;
  options.store_path = store;
  options.max_frames = 100000;  // a bound: the app closes the window long before

  ProbeApp* app = nullptr;
  std::optional<std::vector<uint8_t>> screen;
  std::optional<std::vector<uint8_t>> fullscreen_screen;
  auto orange_pixels = [](const std::vector<uint8_t>& pixels) {
    size_t orange = 0;
    for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
      if (pixels[i] > 230 && pixels[i + 1] > 100 && pixels[i + 1] < 160 && pixels[i + 2] < 30) ++orange;
    }
    return orange;
  };
  auto green_pixels = [](const std::vector<uint8_t>& pixels) {
    size_t green = 0;
    for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
      if (pixels[i] < 30 && pixels[i + 1] > 230 && pixels[i + 2] < 30) ++green;
    }
    return green;
  };
  // The screen is looked at until it shows what the checks below want, as long as a loaded
  // machine's X server may take to show it.
  const auto start = std::chrono::steady_clock::now();
  auto waited_long = [&] { return std::chrono::steady_clock::now() - start > kv::testing::kPatience; };
  auto status = run_native(options, [&](CreationContext& context) {
    auto made = std::make_unique<ProbeApp>(context);
    app = made.get();
    made->screenshot_hook = [&] {
      screen = xvfb->screenshot_rgb();
      return (screen && orange_pixels(*screen) > 100u * 100u) || waited_long();
    };
    made->fullscreen_hook = [&] {
      fullscreen_screen = xvfb->screenshot_rgb();
      return (fullscreen_screen && green_pixels(*fullscreen_screen) > fullscreen_screen->size() / 3 * 9 / 10) ||
             waited_long();
    };
    return made;
  });
  ASSERT_TRUE(status) << status.error();
  // The app is gone after the run; its counters were read through the hook above.
  ASSERT_TRUE(screen.has_value()) << "screenshot failed";

  // The main window is centred on the 800x600 screen; its top-left corner holds the orange probe.
  EXPECT_GT(orange_pixels(*screen), 100u * 100u) << "the ImGui window is not on screen";

  // While the second window was fullscreen, it covered the screen with its green background.
  ASSERT_TRUE(fullscreen_screen.has_value());
  EXPECT_GT(green_pixels(*fullscreen_screen), fullscreen_screen->size() / 3 * 9 / 10)
      << "the fullscreen viewport does not cover the screen";

  auto stored = platform::FileKvStore::open(store);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->get("probe"), "saved") << "the shell saves at exit";
  fs::remove(store);
}

// Pushes drops on both windows and counts what SDL still holds afterwards.
class DropApp final : public Application {
 public:
  void update(Frame& frame) override {
    ++frames;
    frame.show_viewport({"drop_output", "Drop Output", 320, 200, false, std::nullopt}, [] {});
    if (frames == 1) {
      // SDL keeps the entries of its event queue for reuse: grow it first, so that only the drops'
      // texts count below.
      for (int i = 0; i < 4 * kDrops; ++i) {
        SDL_Event event{};
        event.type = SDL_USEREVENT;
        SDL_PushEvent(&event);
      }
    }
    if (frames == 3) {
      allocations_before = SDL_GetNumAllocations();
      push_drops(window_titled("Drop Output"), SDL_DROPFILE, kDrops);
      push_drops(window_titled("Drop Main"), SDL_DROPFILE, kDrops);
      push_drops(window_titled("Drop Main"), SDL_DROPTEXT, kDrops);
    }
    if (frames == 4) dropped_on_main = frame.dropped_files().size();
    if (frames == 10) allocations_after = SDL_GetNumAllocations();
    frame.request_repaint();
  }
  SaveJob save_job(platform::KvStore&) override { return {}; }

  static constexpr int kDrops = 200;
  int frames = 0;
  int allocations_before = 0;
  int allocations_after = 0;
  size_t dropped_on_main = 0;
  std::function<void(const DropApp&)> on_exit;
  ~DropApp() override {
    if (on_exit) on_exit(*this);
  }

 private:
  static SDL_Window* window_titled(std::string_view title) {
    for (uint32_t id = 1; id < 64; ++id) {
      SDL_Window* window = SDL_GetWindowFromID(id);
      if (window != nullptr && title == SDL_GetWindowTitle(window)) return window;
    }
    return nullptr;
  }
  static void push_drops(SDL_Window* window, uint32_t type, int count) {
    ASSERT_NE(window, nullptr);
    for (int i = 0; i < count; ++i) {
      SDL_Event event{};
      event.type = type;
      event.drop.windowID = SDL_GetWindowID(window);
      event.drop.file = SDL_strdup("/tmp/dropped clip.mp4");
      SDL_PushEvent(&event);
    }
  }
};

TEST(WindowShell, DropsOnAnyWindowAreFreed) {
  std::string why;
  auto xvfb = testing::Xvfb::start(800, 600, &why);
  if (!xvfb) GTEST_SKIP() << "No X server for window tests: " << why;
  const fs::path dir = kv::testing::fresh_test_dir("kv_shell", "drops");
  ShellOptions options;
  options.window = {"Drop Main", 640, 480, 320, 240, {}, 0, 0};
  options.store_path = dir / "settings.kv";
  options.max_frames = 12;
  int before = 0;
  int after = 0;
  size_t dropped = 0;
  auto status = run_native(options, [&](CreationContext&) {
    auto made = std::make_unique<DropApp>();
    made->on_exit = [&](const DropApp& app) {
      before = app.allocations_before;
      after = app.allocations_after;
      dropped = app.dropped_on_main;
    };
    return made;
  });
  fs::remove_all(dir);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(dropped, static_cast<size_t>(DropApp::kDrops)) << "files dropped on the main window are handed over";
  // Each leaked drop would hold one allocation; a few others may come and go between frames.
  EXPECT_LT(after - before, DropApp::kDrops / 4) << "drop texts are not freed";
}

}  // namespace
}  // namespace kv::shell

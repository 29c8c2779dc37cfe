// The main window on a private X server: the panels and the moving preview on screen, keys
// delivered through SDL, and the output window going fullscreen and back.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string_view>
#include <signal.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include "app/app.h"
#include "app/app_test_support.h"
#include "app/sdl_test_input.h"
#include "app/shell_app.h"
#include "app/ui_output.h"
#include "app/window_script.h"
#include "platform/atomic_file.h"
#include "platform/kv_store.h"
#include "platform/process.h"
#include "platform/secret_store.h"
#include "platform/test_build.h"
#include "platform/test_dir.h"
#include "platform/test_stores.h"
#include "platform/test_wait.h"
#include "settings/composition_records.h"
#include "settings/service_records.h"
#include "shell/shell.h"
#include "shell/xvfb_fixture.h"
#include "platform/test_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using Screen = std::vector<uint8_t>;
using testing_support::push_key;
using testing_support::run_next_step;
using testing_support::Step;
using testing_support::window_titled;

constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1000;
constexpr double kStepPatience = 120.0;  // what one step may wait for
constexpr double kGiveUp = 90.0;         // a step waiting for a picture checks it after this

// Pixels of a screen region whose channels spread widely (the generators are colourful; the
// panels are grey).
double colourful_share(const Screen& screen, int x0, int y0, int x1, int y1) {
  size_t colourful = 0;
  size_t total = 0;
  for (int y = std::max(0, y0); y < std::min(kScreenHeight, y1); ++y) {
    for (int x = std::max(0, x0); x < std::min(kScreenWidth, x1); ++x) {
      const uint8_t* p = &screen[(static_cast<size_t>(y) * kScreenWidth + static_cast<size_t>(x)) * 3];
      const int spread = std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
      colourful += spread > 60 ? 1 : 0;
      ++total;
    }
  }
  return total == 0 ? 0.0 : static_cast<double>(colourful) / static_cast<double>(total);
}

size_t pixels_of(const Screen& screen, uint8_t r, uint8_t g, uint8_t b) {
  size_t count = 0;
  for (size_t i = 0; i + 2 < screen.size(); i += 3) count += screen[i] == r && screen[i + 1] == g && screen[i + 2] == b;
  return count;
}

// The main window (1480 x 900) sits centred on the screen; the preview is at the top of the
// inspector on its right.
constexpr int kMainLeft = (kScreenWidth - 1480) / 2;
constexpr int kMainTop = (kScreenHeight - 900) / 2;

double preview_colourful_share(const Screen& screen) {
  return colourful_share(screen, kMainLeft + 1480 - 330, kMainTop + 90, kMainLeft + 1480 - 50, kMainTop + 250);
}

// The preview's pixels that differ between two screens.
size_t preview_changes(const Screen& a, const Screen& b) {
  if (a.size() != b.size()) return 0;
  size_t changed = 0;
  for (int y = kMainTop + 90; y < kMainTop + 250; ++y) {
    for (int x = kMainLeft + 1480 - 330; x < kMainLeft + 1480 - 50; ++x) {
      const size_t i = (static_cast<size_t>(y) * kScreenWidth + static_cast<size_t>(x)) * 3;
      changed += std::abs(int(a[i]) - int(b[i])) + std::abs(int(a[i + 1]) - int(b[i + 1])) > 24;
    }
  }
  return changed;
}

// The largest show the program takes: every cell of 64 layers by 256 columns holds a clip, and
// every layer plays.
Composition largest_show() {
  Composition show = default_composition();
  show.layers.clear();
  show.columns = kMaxColumns;
  while (show.layers.size() < kMaxLayers) add_layer(show);
  for (Layer& layer : show.layers) {
    for (size_t column = 0; column < layer.clips.size(); ++column) {
      Clip clip;
      clip.name = "Clip " + std::to_string(layer.id) + "." + std::to_string(column + 1);
      clip.source = kAllGenerators[column % kGeneratorCount];
      layer.clips[column] = std::move(clip);
    }
  }
  return show;
}

class MainWindow : public testing_support::XvfbWindowTest {
 protected:
  MainWindow() : XvfbWindowTest(kScreenWidth, kScreenHeight) {}
};

TEST_F(MainWindow, PanelsKeysAndOutputWindowUnderXvfb) {
  const kv::testing::ScratchDir scratch("kv_ui_window", "main");
  const fs::path store = scratch / "settings.kv";
  const shell::ShellOptions options = main_window(store, 2000);

  const auto start = std::chrono::steady_clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  auto step_start = start;
  auto waited = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - step_start).count(); };
  // The screen, taken at most about once a second by a step that waits for what it shows.
  auto last_look = start;
  auto look = [&](Screen& into) {
    if (std::chrono::steady_clock::now() - last_look < std::chrono::seconds(1)) return false;
    last_look = std::chrono::steady_clock::now();
    into = xvfb->screenshot_rgb().value_or(Screen{});
    return true;
  };
  SDL_Window* main_window = nullptr;
  Screen main_screen;
  Screen fullscreen_screen;
  Screen later_screen;
  uint64_t frames = 0;
  uint64_t triggers = 0;
  bool finished = false;
  bool output_seen_windowed = false;
  int output_w = 0;
  int output_h = 0;
  auto layer = [](App& app, size_t i) -> Layer& { return app.composition.layers[i]; };
  auto key = [&](SDL_Scancode scancode, SDL_Keycode sym, uint16_t mod = KMOD_NONE) {
    return [=, &main_window](App&) { push_key(main_window, scancode, sym, mod); };
  };

  std::vector<Step> steps = {
      // Waiting on the clock alone, with no input, only goes on while the UI renders continuously.
      // Then the screen is looked at until it shows the panels and the preview.
      {"three seconds of frames",
       [&](App&) {
         if (seconds() < 3.0 || frames < 3 || !look(main_screen)) return false;
         return waited() > kGiveUp ||
                (preview_colourful_share(main_screen) > 0.5 && pixels_of(main_screen, 24, 24, 24) > 20000u);
       },
       [&](App&) {
         if (shots) xvfb->screenshot_png((fs::path(shots) / "main-window.png").string());
       }},
      {"a second look at the preview",
       [&](App&) { return look(later_screen) && (waited() > kGiveUp || preview_changes(main_screen, later_screen) > 1000u); },
       [&](App&) {}},
      {"2", nullptr, key(SDL_SCANCODE_2, SDLK_2)},
      {"3", [&](App& app) {
         EXPECT_EQ(layer(app, 0).playing, 1u);
         EXPECT_EQ(layer(app, 2).playing, 1u);
         return true;
       },
       key(SDL_SCANCODE_3, SDLK_3)},
      {"1", [&](App& app) {
         EXPECT_EQ(layer(app, 1).playing, 2u);
         EXPECT_FALSE(layer(app, 2).playing.has_value()) << "layer 3 has no clip in column 3";
         return true;
       },
       key(SDL_SCANCODE_1, SDLK_1)},
      {"Space stops the selected clip", [&](App& app) {
         EXPECT_EQ(layer(app, 2).playing, 0u);
         EXPECT_EQ(app.selection, (GridCell{0, 0}));
         EXPECT_EQ(layer(app, 0).playing, 0u);
         triggers = layer(app, 0).trigger_count;
         return true;
       },
       key(SDL_SCANCODE_SPACE, SDLK_SPACE)},
      {"Space plays it again", [&](App& app) {
         EXPECT_FALSE(layer(app, 0).playing.has_value());
         return true;
       },
       key(SDL_SCANCODE_SPACE, SDLK_SPACE)},
      {"Delete clears it", [&](App& app) {
         EXPECT_EQ(layer(app, 0).playing, 0u);
         EXPECT_EQ(layer(app, 0).trigger_count, triggers + 1);
         return true;
       },
       key(SDL_SCANCODE_DELETE, SDLK_DELETE)},
      {"Ctrl+Z brings it back", [&](App& app) {
         EXPECT_FALSE(layer(app, 0).clips[0].has_value());
         EXPECT_EQ(app.undo_stack.size(), 1u);
         return true;
       },
       key(SDL_SCANCODE_Z, SDLK_z, KMOD_LCTRL)},
      {"T taps", [&](App& app) {
         EXPECT_TRUE(layer(app, 0).clips[0].has_value());
         EXPECT_EQ(app.status, "Undo");
         EXPECT_TRUE(app.clock.taps().empty());
         return true;
       },
       key(SDL_SCANCODE_T, SDLK_t)},
      {"F opens the output window", [&](App& app) {
         EXPECT_EQ(app.clock.taps().size(), 1u);
         return true;
       },
       key(SDL_SCANCODE_F, SDLK_f)},
      {"fullscreen on the first screen", [&](App& app) {
         SDL_Window* output = window_titled(ui::kOutputTitle);
         if (output == nullptr || !app.output_open || frames % 4 != 0) return false;
         SDL_GetWindowSize(output, &output_w, &output_h);
         output_seen_windowed = !app.output_fullscreen;
         if (shots) xvfb->screenshot_png((fs::path(shots) / "output-window.png").string());
         return !app.screens.empty();
       },
       [&](App& app) { ui::open_output_on_screen(app, app.screens.front().name); }},
      {"Escape leaves fullscreen", [&](App& app) {
         const bool fullscreen = ui::output_state(app) == ui::OutputState::FullscreenOnScreen;
         if (waited() < kGiveUp && (!fullscreen || !look(fullscreen_screen))) return false;
         const bool covered = pixels_of(fullscreen_screen, 24, 24, 24) < 100u &&
                              colourful_share(fullscreen_screen, 0, 0, kScreenWidth, kScreenHeight) > 0.3;
         if (waited() < kGiveUp && !covered) return false;
         EXPECT_EQ(ui::output_state(app), ui::OutputState::FullscreenOnScreen);
         if (shots) xvfb->screenshot_png((fs::path(shots) / "output-fullscreen.png").string());
         return true;
       },
       [&](App&) { push_key(window_titled(ui::kOutputTitle), SDL_SCANCODE_ESCAPE, SDLK_ESCAPE); }},
      {"back in a window", [&](App& app) {
         SDL_Window* output = window_titled(ui::kOutputTitle);
         int width = 0;
         int height = 0;
         if (output != nullptr) SDL_GetWindowSize(output, &width, &height);
         const bool windowed = ui::output_state(app) == ui::OutputState::Window && width == ui::kOutputWidth &&
                               height == ui::kOutputHeight;
         if (!windowed && waited() < kGiveUp) return false;
         EXPECT_EQ(ui::output_state(app), ui::OutputState::Window);
         EXPECT_NE(output, nullptr);
         EXPECT_EQ(width, ui::kOutputWidth);
         EXPECT_EQ(height, ui::kOutputHeight);
         return true;
       },
       [&](App&) { finished = true; }},
  };

  size_t next = 0;
  auto status = shell::run_native(options, [&](shell::CreationContext& context) {
    AppContext app_context = app_context_from(context);
    app_context.secrets = std::make_unique<platform::MemorySecretStore>();
    app_context.settings_backup_dir = scratch / "aside";
    auto made = std::make_unique<ShellApplication>(App::create(std::move(app_context)), "2026-09-25");
    made->set_frame_hook([&](App& app, ui::UiState&, shell::Frame& frame, uint64_t) {
      ++frames;
      if (main_window == nullptr) main_window = window_titled("Kavaleon");
      if (finished || waited() > kStepPatience) {
        frame.close();
        return;
      }
      const size_t before = next;
      run_next_step(steps, next, app);
      if (next != before) step_start = std::chrono::steady_clock::now();
    });
    return made;
  });
  fs::remove(store);
  ASSERT_TRUE(status) << status.error();
  ASSERT_TRUE(finished) << "the script stopped at step " << next << " (" << (next < steps.size() ? steps[next].name : "") << ")";

  // The main window (1480 x 900, centred) shows the panels: grid cells, and a moving picture in
  // the preview at the top of the inspector on the right.
  ASSERT_EQ(main_screen.size(), static_cast<size_t>(kScreenWidth * kScreenHeight * 3));
  EXPECT_GT(preview_colourful_share(main_screen), 0.5) << "the preview is not showing the output";
  EXPECT_GT(pixels_of(main_screen, 24, 24, 24), 20000u) << "no grid cells on screen";
  ASSERT_EQ(later_screen.size(), main_screen.size());
  EXPECT_GT(preview_changes(main_screen, later_screen), 1000u) << "the preview does not move";
  EXPECT_LT(colourful_share(main_screen, kMainLeft + 200, kMainTop + 400, kMainLeft + 800, kMainTop + 600), 0.05)
      << "the grid area is not a panel";

  EXPECT_TRUE(output_seen_windowed);
  EXPECT_EQ(output_w, ui::kOutputWidth);
  EXPECT_EQ(output_h, ui::kOutputHeight);
  ASSERT_FALSE(fullscreen_screen.empty());
  EXPECT_LT(pixels_of(fullscreen_screen, 24, 24, 24), 100u) << "the fullscreen output does not cover the panels";
  EXPECT_GT(colourful_share(fullscreen_screen, 0, 0, kScreenWidth, kScreenHeight), 0.3)
      << "the fullscreen output does not show the picture";
}

// Runs the main window with the whole application (credentials in memory, unreadable settings
// set aside into `aside`), calling `hook` after every frame.
Status run_app(const shell::ShellOptions& options, const fs::path& aside, ShellApplication::FrameHook hook) {
  return shell::run_native(options, [&](shell::CreationContext& context) {
    AppContext app_context = app_context_from(context);
    app_context.secrets = std::make_unique<platform::MemorySecretStore>();
    app_context.settings_backup_dir = aside;
    auto made = std::make_unique<ShellApplication>(App::create(std::move(app_context)), "2026-09-25");
    made->set_frame_hook(std::move(hook));
    return made;
  });
}

// Draws far more than 65536 vertices in one window; 16-bit indices must not end the program.
TEST_F(MainWindow, DrawsTheLargestGridUnderXvfb) {
  const fs::path dir = kv::testing::fresh_test_dir("kv_ui_window", "largest_grid");
  const shell::ShellOptions options = main_window(dir / "settings.kv", 40);

  int most_vertices = 0;
  uint64_t frames_drawn = 0;
  Screen screen;
  auto status = run_app(options, dir / "aside", [&](App& app, ui::UiState&, shell::Frame& frame, uint64_t index) {
    if (index == 0) app.composition = largest_show();
    // The grid draws only the cells in view, so a window of the test's own holds the vertices.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(64, 64));
    ImGui::Begin("many_vertices", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    for (int i = 0; i < 20000; ++i) draw->AddRectFilled(ImVec2(1, 1), ImVec2(2, 2), IM_COL32(0, 0, 0, 1));
    ImGui::End();
    // The toolkit's count of the vertices it handed the renderer in the frame before.
    most_vertices = std::max(most_vertices, ImGui::GetIO().MetricsRenderVertices);
    frames_drawn = index;
    if (index == 8) screen = xvfb->screenshot_rgb().value_or(Screen{});
    if (index >= 8) frame.close();
  });
  fs::remove_all(dir);
  ASSERT_TRUE(status) << status.error();
  EXPECT_GE(frames_drawn, 8u);
  EXPECT_GT(most_vertices, 65536) << "the frame did not reach the size that needs vertex offsets";
  EXPECT_GT(pixels_of(screen, 32, 32, 32), 20000u) << "no layer headers on screen";
}

// A save every frame into a store whose write is held: the frames go on meanwhile, and the last
// save is written once the store lets go.
TEST_F(MainWindow, ASlowSaveNeverHoldsAFrameUnderXvfb) {
  const fs::path dir = kv::testing::fresh_test_dir("kv_ui_window", "slow_save");
  kv::testing::HeldKvStore store;
  store.hold();
  shell::ShellOptions options;
  options.window.title = "Kavaleon";
  options.store = &store;
  options.autosave_interval = std::chrono::seconds(0);  // a save after every frame
  options.max_frames = 200;  // a bound: the hook closes the window before

  uint64_t held_from = 0;
  uint64_t frames_while_held = 0;
  int flushes_while_held = 0;
  auto status = run_app(options, dir / "aside", [&](App& app, ui::UiState&, shell::Frame& frame, uint64_t index) {
    if (index == 1) {
      store.wait_for_flushes(1);  // the first save is being written, and held
      held_from = index;
    }
    if (index == 30) {
      frames_while_held = index - held_from;
      flushes_while_held = store.flushes();
      app.composition.name = "Saved after the hold";
      store.release();
    }
    if (index == 40) frame.close();
  });
  ASSERT_TRUE(status) << status.error();
  fs::remove_all(dir);
  EXPECT_EQ(frames_while_held, 29u) << "frames went on while the write was held";
  EXPECT_EQ(flushes_while_held, 1) << "saves never overlap; the later ones waited";
  std::optional<std::string> stored = store.get("composition");
  ASSERT_TRUE(stored.has_value());
  Result<Composition> saved = settings::decode_composition_setting(*stored);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->name, "Saved after the hold");
  EXPECT_TRUE(store.get("gui_memory").has_value()) << "the toolkit's memory is saved with it";
}

// The program with `args`, its output going nowhere.
Result<platform::ChildProcess> start_program(std::vector<std::string> args) {
  args.insert(args.begin(), KAVALEON_PROGRAM);
  return platform::ChildProcess::spawn(
      args, {.pipe_stdin = false, .pipe_stdout = false, .pipe_stderr = false, .working_dir = std::nullopt});
}

// Waits for the screen to show what `shown` looks for, looking about once a second from the
// third second on; a program that ends meanwhile fails the test. Starting takes a few seconds on
// a software GPU, far more on a busy machine.
bool wait_for_screen(platform::ChildProcess& child, const shell::testing::Xvfb& xvfb,
                     const std::function<bool(const Screen&)>& shown) {
  std::this_thread::sleep_for(std::chrono::seconds(2));
  return kv::testing::wait_until(
      [&] {
        if (std::optional<platform::ProcessEnd> ended = child.try_wait()) {
          ADD_FAILURE() << "the program ended by itself (" << platform::describe_process_end(*ended) << ")";
          return true;
        }
        return shown(xvfb.screenshot_rgb().value_or(Screen{}));
      },
      kv::testing::kPatience, std::chrono::seconds(1)) && !::testing::Test::HasFailure();
}

// Asks the program to close, as when the session ends; how it ended, none when it does not end
// in time.
std::optional<platform::ProcessEnd> wait_for_end(platform::ChildProcess& child) {
  std::optional<platform::ProcessEnd> end;
  kv::testing::wait_until([&] { return (end = child.try_wait()).has_value(); }, kv::testing::kPatience,
                          std::chrono::milliseconds(50));
  return end;
}

std::optional<std::string> terminate(platform::ChildProcess& child) {
  ::kill(child.pid(), SIGTERM);
  const std::optional<platform::ProcessEnd> end = wait_for_end(child);
  if (!end) return std::nullopt;
  return platform::describe_process_end(*end);
}

// The program's settings and data go under `home` while `env` lives.
void use_home(testing_support::ScopedEnv& env, const fs::path& home) {
  env.set("XDG_CONFIG_HOME", (home / "config").c_str());
  env.set("XDG_DATA_HOME", (home / "data").c_str());
}

fs::path settings_file(const fs::path& home) { return home / "config" / "Kavaleon" / "settings.kv"; }

// Stores settings as an earlier run of the program would have left them.
bool store_settings(const fs::path& home, std::initializer_list<std::pair<const char*, std::string>> entries) {
  auto store = platform::FileKvStore::open(settings_file(home));
  if (!store) return false;
  for (const auto& [key, value] : entries) store->set(key, value);
  return store->flush().has_value();
}

// The clip grid's dark cells fill much of the screen.
bool grid_shown(const Screen& screen) { return pixels_of(screen, 32, 32, 32) > 20000u; }

TEST(Program, OpensTheMainWindowAndSavesWhenTerminated) {
  std::string why;
  auto xvfb = shell::testing::Xvfb::start(kScreenWidth, kScreenHeight, &why);
  if (!xvfb) GTEST_SKIP() << "No X server for window tests: " << why;
  const kv::testing::ScratchDir scratch("kv_program", "home");
  const fs::path home = scratch.path();
  testing_support::ScopedEnv env;
  use_home(env, home);

  auto child = start_program({(home / "missing.kavaleon").string()});
  ASSERT_TRUE(child) << child.error();
  auto preview_shown = [&](const Screen& screen) {
    return screen.size() == static_cast<size_t>(kScreenWidth * kScreenHeight * 3) &&
           preview_colourful_share(screen) > 0.5 && pixels_of(screen, 24, 24, 24) > 20000u;
  };
  EXPECT_TRUE(wait_for_screen(*child, *xvfb, preview_shown))
      << "the main window with its panels and preview did not appear";
  const std::optional<std::string> code = terminate(*child);  // the program closes and saves
  ASSERT_TRUE(code.has_value()) << "the program did not end";
  EXPECT_EQ(*code, "exit code: 0");
  auto stored = platform::FileKvStore::open(settings_file(home));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->get("composition").has_value());
  fs::remove_all(home);
}

// A show of the largest size, stored at the last run, comes back at start and is drawn.
TEST(Program, StartsWithTheLargestStoredShow) {
  std::string why;
  auto xvfb = shell::testing::Xvfb::start(kScreenWidth, kScreenHeight, &why);
  if (!xvfb) GTEST_SKIP() << "No X server for window tests: " << why;
  const fs::path home = kv::testing::fresh_test_dir("kv_program", "largest_show");
  testing_support::ScopedEnv env;
  use_home(env, home);
  Result<std::string> stored_show = settings::encode_composition_setting(largest_show());
  ASSERT_TRUE(stored_show) << stored_show.error();
  ASSERT_TRUE(store_settings(home, {{"composition", *stored_show}}));

  auto child = start_program({});
  ASSERT_TRUE(child) << child.error();
  EXPECT_TRUE(wait_for_screen(*child, *xvfb, grid_shown))
      << "the grid did not appear";
  std::this_thread::sleep_for(std::chrono::seconds(1));  // a few more frames
  ASSERT_FALSE(child->try_wait().has_value()) << "the program ended by itself";
  const std::optional<std::string> code = terminate(*child);
  ASSERT_TRUE(code.has_value()) << "the program did not end";
  EXPECT_EQ(*code, "exit code: 0");
  fs::remove_all(home);
}

// The names of a process's threads, as top shows them.
std::vector<std::string> thread_names(pid_t pid) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
    std::string name = platform::read_file(task.path() / "comm").value_or("");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(std::move(name));
  }
  return names;
}

// The peak resident memory of a process so far, in KiB (0 when it cannot be read).
long peak_kib(pid_t pid) {
  const std::string status = platform::read_file(fs::path("/proc") / std::to_string(pid) / "status").value_or("");
  const size_t at = status.find("VmHWM:");
  return at == std::string::npos ? 0 : std::stol(status.substr(at + 6));
}

// Whether a child that has not been waited for has stopped running its code: its first thread
// has ended (the process is a zombie, or gone). What follows is the kernel's: freeing the address
// space, which on a machine loaded far beyond its cores can take many seconds by itself.
bool has_stopped_running(pid_t pid) {
  const Result<std::string> status = platform::read_file(fs::path("/proc") / std::to_string(pid) / "status");
  if (!status) return true;
  const size_t at = status->find("State:");
  if (at == std::string::npos) return true;
  const size_t state = status->find_first_not_of(" \t", at + 6);
  return state == std::string::npos || (*status)[state] == 'Z' || (*status)[state] == 'X';
}

// The CPU seconds that the busiest of a process's threads named `name` has used.
double busiest_thread_seconds(pid_t pid, std::string_view name) {
  double most = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
    const std::string stat = platform::read_file(task.path() / "stat").value_or("");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || stat.substr(open + 1, close - open - 1) != name) continue;
    // After the name: state, then ten fields before the user and system times.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 0; i < 11 && fields >> field; ++i) {
    }
    long user = 0, system = 0;
    fields >> user >> system;
    most = std::max(most, static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK)));
  }
  return most;
}

// A valid shader of 8000 one-line functions, each calling the one before (about 430 KB): its
// translation takes minutes, since the translator's cost grows faster than the square of such a
// chain (4000 functions take some 18 s here).
std::string slow_shader() {
  std::string text = "/*{}*/\nfloat g0(float x) { return x; }\n";
  for (int n = 1; n < 8000; ++n) {
    text += "float g" + std::to_string(n) + "(float x) { return g" + std::to_string(n - 1) + "(x) * 0.5 + 0.1; }\n";
  }
  return text + "void main() { gl_FragColor = vec4(g7999(isf_FragNormCoord.x)); }\n";
}

// The program started with a media folder, and a stored show, holding files that end a careless
// program: a header number no double holds, a pipe named like a shader and a sparse shader file of
// 512 MiB, beside two good shaders; the show also holds a shader whose translation takes minutes.
// It starts, walks the folder to its end without reading the huge file, keeps running, and ends
// within 5 s of SIGTERM, saved, though the translation is still running. (The library window test
// looks at the same folder's tiles.)
TEST(Program, StartsWithAHostileMediaFolderAndEndsSoonAfterSigterm) {
  std::string why;
  auto xvfb = shell::testing::Xvfb::start(kScreenWidth, kScreenHeight, &why);
  if (!xvfb) GTEST_SKIP() << "No X server for window tests: " << why;
  const kv::testing::ScratchDir scratch("kv_program", "hostile_media");
  const fs::path home = scratch.path();
  const fs::path folder = home / "media";
  const auto trap = testing_support::make_hostile_media_folder(folder);

  testing_support::ScopedEnv env;
  use_home(env, home);
  testing_support::write_text_file(home / "slow.fs", slow_shader());
  Composition show = default_composition();
  show.layers[2].clips[2] = *Clip::from_path(home / "slow.fs");
  std::size_t column = 3;
  for (const char* name : {"Spiral.fs", "Truchet Tile.fs", "overflow.fs", "trap.fs", "huge.fs"}) {
    show.layers[2].clips[column++] = *Clip::from_path(folder / name);
  }
  Result<std::string> stored_show = settings::encode_composition_setting(show);
  ASSERT_TRUE(stored_show) << stored_show.error();
  Result<std::string> stored_folders = settings::encode_media_folders({folder});
  ASSERT_TRUE(stored_folders) << stored_folders.error();
  ASSERT_TRUE(store_settings(home, {{"composition", *stored_show}, {"media_folders", *stored_folders}}));

  auto child = start_program({});
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(wait_for_screen(*child, *xvfb, grid_shown))
      << "the grid did not appear";
  // The first frame comes after the walk has started: once no thread of it is left, it has ended.
  const auto deadline = std::chrono::steady_clock::now() + kv::testing::kPatience;
  auto walking = [&] {
    const std::vector<std::string> names = thread_names(child->pid());
    return std::find(names.begin(), names.end(), "media-scan") != names.end();
  };
  while (walking() && !child->try_wait() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(child->try_wait().has_value()) << "the program ended by itself";
  EXPECT_FALSE(walking()) << "the media folder walk did not end";
  EXPECT_FALSE(trap->release_readers()) << "the program waits in the pipe's open()";
  const long peak = peak_kib(child->pid());
  std::printf("Peak resident memory of the program: %ld MiB\n", peak / 1024);
  // Reading the huge file would add its 512 MiB to what the program holds anyway.
  const long bound_kib = (kv::testing::kAddressSanitized ? 1280L : 512L) * 1024;
  EXPECT_LT(peak, bound_kib) << "the huge file was read";
  // The slow shader's thumbnail is being made: its translation has been running for a while.
  while (busiest_thread_seconds(child->pid(), "isf-compile") < 1.0 && !child->try_wait() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(busiest_thread_seconds(child->pid(), "isf-compile"), 1.0) << "no translation is running";

  const auto asked = std::chrono::steady_clock::now();
  ::kill(child->pid(), SIGTERM);
  const bool stopped = kv::testing::wait_until([&] { return has_stopped_running(child->pid()); },
                                               kv::testing::kPatience, std::chrono::milliseconds(10));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  std::printf("The program ended %.2f s after SIGTERM\n", seconds);
  ASSERT_TRUE(stopped) << "the program did not end";
  const std::optional<platform::ProcessEnd> end = wait_for_end(*child);
  ASSERT_TRUE(end.has_value()) << "the ended program was never gone";
  EXPECT_EQ(platform::describe_process_end(*end), "exit code: 0");
  EXPECT_LT(seconds, 5.0);
  auto stored = platform::FileKvStore::open(settings_file(home));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->get("media_folders"), std::optional<std::string>(*stored_folders));
}

TEST(Program, ReportsAShellThatCannotStart) {
  testing_support::ScopedEnv env;
  env.set("DISPLAY", nullptr);
  env.set("WAYLAND_DISPLAY", nullptr);
  env.set("SDL_VIDEODRIVER", "x11");
  auto output = platform::run_process({KAVALEON_PROGRAM}, kv::testing::kPatience);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->exit_code, 1);
  EXPECT_EQ(output->stderr_text.rfind("Error: ", 0), 0u) << output->stderr_text;
}

}  // namespace
}  // namespace kv

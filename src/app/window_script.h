#pragma once
// Window tests: a script of steps played in the real main window. A step goes once a few frames
// have passed since the one before (the shell and the toolkit see an event within them) and its
// `ready` test, if it has one, holds; the script ends when a step sets `finished` or when a step
// has waited longer than the script's patience. The limit is on each step, not on the whole
// script, so that a long script on a slow machine is not cut short while every step still comes
// in time. The fixtures below start the private X server such a test runs on.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/sdl_test_input.h"
#include "app/shell_app.h"
#include "app/ui_widgets.h"
#include "app/x_pointer.h"
#include "platform/result.h"
#include "platform/secret_store.h"
#include "shell/shell.h"
#include "shell/xvfb_fixture.h"

namespace kv::testing_support {

struct ScriptStep {
  const char* name;
  std::function<bool(App&)> ready;  // none: go once the frames of a step have passed
  std::function<void(App&)> act;
};

class WindowScript {
 public:
  // `patience_seconds`: how long one step may wait for its frames and its `ready`.
  WindowScript(std::uint64_t frames_per_step, double patience_seconds)
      : frames_per_step_(frames_per_step), patience_(patience_seconds) {}

  std::vector<ScriptStep> steps;
  bool finished = false;  // the last step sets it
  std::function<void(AppContext&)> configure;  // changes the App's context before it is made

  double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }
  // Seconds since the step before went (since the start for the first step). A `ready` that
  // waits for a condition may give up after a while of its own, shorter than the patience, so
  // that the step's checks say what is wrong.
  double waited() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - last_step_time_).count();
  }
  // A point of the main window in screen coordinates.
  ImVec2 screen_of(ImVec2 local) const {
    int x = 0, y = 0;
    SDL_GetWindowPosition(window_, &x, &y);
    return ImVec2(local.x + static_cast<float>(x), local.y + static_cast<float>(y));
  }
  // The step the script stopped at, for a failure message.
  std::string stopped_at() const {
    return std::to_string(next_) + " (" + (next_ < steps.size() ? steps[next_].name : "") + ")";
  }

  // Runs the main window with an App made from the shell's context, with memory secrets and
  // unreadable settings set aside into `aside`, until the script ends.
  Status run(shell::ShellOptions options, const std::filesystem::path& aside, std::string build_date) {
    start_ = std::chrono::steady_clock::now();
    last_step_time_ = start_;
    return shell::run_native(options, [&](shell::CreationContext& context) {
      AppContext app_context = app_context_from(context);
      app_context.secrets = std::make_unique<platform::MemorySecretStore>();
      app_context.settings_backup_dir = aside;
      if (configure) configure(app_context);
      auto made = std::make_unique<ShellApplication>(App::create(std::move(app_context)), build_date);
      made->set_frame_hook([this](App& app, ui::UiState&, shell::Frame& frame, std::uint64_t) { step(app, frame); });
      return made;
    });
  }

 private:
  void step(App& app, shell::Frame& frame) {
    ++frames_;
    if (window_ == nullptr) window_ = window_titled("Kavaleon");
    if (finished || waited() > patience_) {
      frame.close();
      return;
    }
    if (window_ == nullptr || next_ >= steps.size() || frames_ < last_step_frame_ + frames_per_step_) return;
    ScriptStep& current = steps[next_];
    if (current.ready && !current.ready(app)) return;
    SCOPED_TRACE(current.name);
    current.act(app);
    last_step_frame_ = frames_;
    last_step_time_ = std::chrono::steady_clock::now();
    ++next_;
  }

  const std::uint64_t frames_per_step_;
  const double patience_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_step_time_ = start_;
  SDL_Window* window_ = nullptr;
  std::uint64_t frames_ = 0;
  std::uint64_t last_step_frame_ = 0;
  std::size_t next_ = 0;
};

// Whether the item the probe recorded as `item` is on screen and has stayed in place since it was
// last asked (a popup's first frame lays its items out before the popup is placed); the place it
// was seen at is kept in `seen` for the next ask.
inline bool item_settled(const ui::ItemProbe& probe, const std::string& item, std::optional<ui::ItemProbe::Rect>& seen) {
  const auto found = probe.items.find(item);
  if (found == probe.items.end()) return false;
  const ui::ItemProbe::Rect now = found->second;
  const bool same = seen && seen->min.x == now.min.x && seen->min.y == now.min.y && seen->max.x == now.max.x &&
                    seen->max.y == now.max.y;
  seen = now;
  return same;
}

// Whether the toolkit sees the pointer at a point of the main window.
inline bool pointer_seen_at(ImVec2 at) {
  const ImVec2 pointer = ImGui::GetIO().MousePos;
  return std::abs(pointer.x - at.x) < 1.5f && std::abs(pointer.y - at.y) < 1.5f;
}

// Steps that click an item the probe recorded, with the real pointer: once the item is on screen
// and has settled, move over its centre; once the toolkit sees the pointer there, press and then
// release the left button.
inline void add_click(WindowScript& script, const ui::ItemProbe& probe, XPointer& pointer, const char* name,
                      std::string target) {
  auto seen = std::make_shared<std::optional<ui::ItemProbe::Rect>>();
  script.steps.push_back({name, [&probe, target, seen](App&) { return item_settled(probe, target, *seen); },
                          [&script, &pointer, seen](App&) {
                            const ImVec2 at = script.screen_of((*seen)->centre());
                            pointer.move(at.x, at.y);
                          }});
  script.steps.push_back({"press", [seen](App&) { return pointer_seen_at((*seen)->centre()); },
                          [&pointer](App&) { pointer.button(1, true); }});
  script.steps.push_back({"release", nullptr, [&pointer](App&) { pointer.button(1, false); }});
}

// A window test on a private X server with a screen of `width` x `height`, skipped where no
// server can run. A suite takes its own fixture, named as the suite, that derives from this.
class XvfbWindowTest : public ::testing::Test {
 protected:
  XvfbWindowTest(int width, int height) : width_(width), height_(height) {}

  void SetUp() override {
    std::string why;
    if (auto started = shell::testing::Xvfb::start(width_, height_, &why)) xvfb.emplace(std::move(*started));
    if (!xvfb) GTEST_SKIP() << "No X server for window tests: " << why;
  }

  // The main window's options: the program's title, the settings file `store` and a bound on
  // the frames (the test closes the window long before).
  static shell::ShellOptions main_window(const std::filesystem::path& store, std::uint64_t max_frames) {
    shell::ShellOptions options;
    options.window.title = "Kavaleon";
    options.store_path = store;
    options.max_frames = max_frames;
    return options;
  }

  std::optional<shell::testing::Xvfb> xvfb;
  const char* shots = std::getenv("KAVALEON_SCREENSHOT_DIR");  // set to keep PNG copies of the screen

 private:
  const int width_;
  const int height_;
};

// A window test that needs a server of its own first (a sound or MIDI service, with a static
// `start(name, &why)`): without it the test is skipped before an X server starts, with
// "No <what>: <why>".
template <class Server>
class WindowTestWithServer : public XvfbWindowTest {
 protected:
  WindowTestWithServer(int width, int height, std::string what)
      : XvfbWindowTest(width, height), what_(std::move(what)) {}

  void SetUp() override {
    std::string why;
    server = Server::start("window", &why);
    if (!server) GTEST_SKIP() << "No " << what_ << ": " << why;
    XvfbWindowTest::SetUp();
  }

  std::unique_ptr<Server> server;

 private:
  const std::string what_;
};

// A window test that also moves and presses the server's real pointer; skipped where the
// server has no XTest.
class PointerWindowTest : public XvfbWindowTest {
 protected:
  using XvfbWindowTest::XvfbWindowTest;

  void SetUp() override {
    XvfbWindowTest::SetUp();
    if (IsSkipped()) return;
    xpointer = XPointer::open();
    if (!xpointer) GTEST_SKIP() << "The X server has no XTest extension";
  }

  std::unique_ptr<XPointer> xpointer;
};

}  // namespace kv::testing_support

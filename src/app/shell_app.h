#pragma once
// The application as the window shell holds it: the App, the UI's own frame state, and the key
// presses the shell's windows received, collected in arrival order.
#include <functional>
#include <memory>
#include <string>

#include "app/ui_state.h"
#include "shell/shell.h"

namespace kv {
class App;
struct AppContext;

// What the application takes from the shell's creation context: the store, the GPU and the
// texture registration. The toolkit context gets the program's look here.
AppContext app_context_from(shell::CreationContext& context);

class ShellApplication final : public shell::Application {
 public:
  // Called after every frame's update (tests and benchmarks look at the App there).
  using FrameHook = std::function<void(App& app, ui::UiState& ui, shell::Frame& frame, uint64_t frame_index)>;

  ShellApplication(std::unique_ptr<App> app, std::string build_date);
  ~ShellApplication() override;
  ShellApplication(const ShellApplication&) = delete;
  ShellApplication& operator=(const ShellApplication&) = delete;

  void update(shell::Frame& frame) override;
  shell::SaveJob save_job(platform::KvStore& store) override;

  App& app() { return *app_; }
  ui::UiState& ui() { return ui_; }
  void set_frame_hook(FrameHook hook) { hook_ = std::move(hook); }

  struct KeyTap;

 private:
  void keys_pressed_this_frame();

  std::unique_ptr<App> app_;
  ui::UiState ui_;
  std::unique_ptr<KeyTap> tap_;
  FrameHook hook_;
  uint64_t frames_ = 0;
};

}  // namespace kv

#pragma once
// The benchmarks' main window: the program's own App, its settings in a scratch folder and its
// secrets in memory, run by the window shell on a private X server until a frame closes it.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

#include "app/app.h"
#include "app/shell_app.h"
#include "platform/result.h"
#include "platform/secret_store.h"
#include "platform/test_dir.h"
#include "shell/shell.h"
#include "shell/xvfb_fixture.h"

namespace kv::bench {

// Wraps the application the shell runs (a timer around its update, say); none runs it as it is.
using WrapApplication = std::function<std::unique_ptr<shell::Application>(std::unique_ptr<ShellApplication>)>;

// Runs the main window with `hook` after every frame's update, at most `max_frames` frames (0:
// until the hook closes it). False without an X server, with the reason on standard error under
// `name`; an error when the shell failed.
inline Result<bool> run_main_window(const char* name, uint64_t max_frames, ShellApplication::FrameHook hook,
                                    WrapApplication wrap = {}) {
  std::string why;
  auto xvfb = shell::testing::Xvfb::start(1600, 1000, &why);
  if (!xvfb) {
    std::fprintf(stderr, "%s: no X server (%s)\n", name, why.c_str());
    return false;
  }
  const testing::ScratchDir scratch(std::string("kv_") + name, "store");
  shell::ShellOptions options;
  options.window.title = "Kavaleon";
  options.store_path = scratch / "settings.kv";
  options.max_frames = max_frames;
  Status status = shell::run_native(options, [&](shell::CreationContext& context) -> std::unique_ptr<shell::Application> {
    AppContext app_context = app_context_from(context);
    app_context.secrets = std::make_unique<platform::MemorySecretStore>();
    app_context.settings_backup_dir = scratch / "aside";
    auto app = std::make_unique<ShellApplication>(App::create(std::move(app_context)), "bench");
    app->set_frame_hook(std::move(hook));
    if (wrap) return wrap(std::move(app));
    return app;
  });
  if (!status) return std::unexpected(status.error());
  return true;
}

}  // namespace kv::bench

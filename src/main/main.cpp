// The program's entry: "--check" prints the self-check report; anything else opens the main
// window, with a first argument taken as a composition file to open.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/look.h"
#include "app/shell_app.h"
#include "engine/test_render.h"
#include "main/build_info.h"
#include "main/self_check.h"
#include "main/window_icon.h"
#include "platform/embed.h"
#include "platform/secret_store.h"
#include "platform/thread.h"
#include "shell/shell.h"

KV_EMBEDDED(window_icon);

namespace {

// The embedded icon as straight RGBA pixels; an empty icon when it does not decode.
void decode_icon(kv::shell::WindowOptions& window) {
  auto icon = kv::read_icon_png(embedded_window_icon());
  if (!icon) return;
  window.icon_rgba = std::move(icon->rgba);
  window.icon_width = static_cast<int>(icon->width);
  window.icon_height = static_cast<int>(icon->height);
}

// The desktop's credential store, asked on a thread of its own while the window and the device are
// made (it answers over the session bus); the application takes it when it is created.
class SecretsOpening {
 public:
  SecretsOpening() {
    auto started = kv::platform::start_named_thread(
        "secrets-open", [this] { opened_ = kv::platform::open_secret_store(); }, "failed to spawn secrets thread");
    if (started) thread_ = std::move(*started);
  }
  ~SecretsOpening() { wait(); }
  // The opened store, or none when no thread could ask (the application then asks itself).
  std::optional<kv::platform::OpenedSecretStore> take() {
    wait();
    if (!opened_.store) return std::nullopt;
    return std::move(opened_);
  }

 private:
  void wait() {
    if (thread_.joinable()) thread_.join();
  }
  std::thread thread_;
  kv::platform::OpenedSecretStore opened_;
};

std::unique_ptr<kv::shell::Application> create_app(kv::shell::CreationContext& context,
                                                   const std::optional<std::filesystem::path>& open_path,
                                                   SecretsOpening& secrets) {
  kv::AppContext app_context = kv::app_context_from(context);
  app_context.open_path = open_path;
  if (std::optional<kv::platform::OpenedSecretStore> opened = secrets.take()) {
    app_context.secrets = std::move(opened->store);
    app_context.secrets_notice = std::move(opened->notice);
  }
  return std::make_unique<kv::ShellApplication>(kv::App::create(std::move(app_context)), kv::kBuildDate);
}

}  // namespace

int main(int argc, char** argv) {
  // The shader test render runs in a child copy of this program, so a shader that never ends
  // cannot hold the live output's GPU queue.
  if (std::optional<int> child = kv::run_test_render_child_if_asked(argc, argv)) return *child;
  if (argc > 1 && std::string_view(argv[1]) == "--check") return kv::run_self_check();

  kv::shell::ShellOptions options;
  options.app_name = "Kavaleon";
  options.window.title = "Kavaleon";
  options.window.width = 1480;
  options.window.height = 900;
  options.window.min_width = 960;
  options.window.min_height = 600;
  decode_icon(options.window);
  options.load_fonts = [](ImFontAtlas& atlas) { return kv::load_ui_fonts_in_background(atlas); };

  std::optional<std::filesystem::path> open_path;
  if (argc > 1) open_path = std::filesystem::path(argv[1]);
  SecretsOpening secrets;
  kv::Status status = kv::shell::run_native(
      options, [&](kv::shell::CreationContext& context) { return create_app(context, open_path, secrets); });
  if (!status) std::fprintf(stderr, "Error: %s\n", status.error().c_str());
  // Everything is saved and the window and the application are gone. Workers may still run: the
  // detached ones (picture decodes, text pages, the media walk) and compile jobs that could not be
  // stopped (see CompilePool). Ending without the static destructors keeps them from running into
  // destroyed state, and none of those destructors has anything left to save.
  std::fflush(nullptr);
  std::_Exit(status ? 0 : 1);
}

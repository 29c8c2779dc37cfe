// The program's entry: "--check" prints the self-check report; anything else opens the main
// window, with a first argument taken as a composition file to open.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/look.h"
#include "app/shell_app.h"
#include "engine/test_render.h"
#include "main/build_info.h"
#include "main/self_check.h"
#include "main/window_icon.h"
#include "platform/embed.h"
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

std::unique_ptr<kv::shell::Application> create_app(kv::shell::CreationContext& context,
                                                   const std::optional<std::filesystem::path>& open_path) {
  kv::AppContext app_context = kv::app_context_from(context);
  app_context.open_path = open_path;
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
  kv::Status status = kv::shell::run_native(
      options, [&](kv::shell::CreationContext& context) { return create_app(context, open_path); });
  if (!status) {
    std::fprintf(stderr, "Error: %s\n", status.error().c_str());
    return 1;
  }
  return 0;
}

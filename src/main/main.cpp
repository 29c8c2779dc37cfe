// The program's entry: "--check" prints the self-check report; anything else opens the main
// window, with a first argument taken as a composition file to open.
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/shell_app.h"
#include "engine/test_render.h"
#include "main/build_info.h"
#include "main/self_check.h"
#include "platform/embed.h"
#include "shell/shell.h"

KV_EMBEDDED(window_icon);

namespace {

// The embedded icon as straight RGBA pixels; an empty icon when it does not decode.
void decode_icon(kv::shell::WindowOptions& window) {
  const std::span<const unsigned char> png = embedded_window_icon();
  OIIO::Filesystem::IOMemReader reader(png.data(), png.size());
  std::unique_ptr<OIIO::ImageInput> input = OIIO::ImageInput::open("icon.png", nullptr, &reader);
  if (!input) return;
  const OIIO::ImageSpec& spec = input->spec();
  const int channels = spec.nchannels;
  if (spec.width <= 0 || spec.height <= 0 || channels < 1 || channels > 4) return;
  const size_t pixels = static_cast<size_t>(spec.width) * static_cast<size_t>(spec.height);
  std::vector<uint8_t> read(pixels * static_cast<size_t>(channels));
  if (!input->read_image(0, 0, 0, channels, OIIO::TypeDesc::UINT8, read.data())) return;
  std::vector<uint8_t> rgba(pixels * 4);
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* from = &read[i * static_cast<size_t>(channels)];
    uint8_t* to = &rgba[i * 4];
    const bool grey = channels < 3;
    to[0] = from[0];
    to[1] = grey ? from[0] : from[1];
    to[2] = grey ? from[0] : from[2];
    to[3] = channels == 4 ? from[3] : channels == 2 ? from[1] : 255;
  }
  window.icon_rgba = std::move(rgba);
  window.icon_width = spec.width;
  window.icon_height = spec.height;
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

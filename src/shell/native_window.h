#pragma once
// The native handles behind an SDL window, for creating its GPU surface.
#include <cstdint>
#include <string>

struct SDL_Window;

namespace kv::shell {

struct NativeWindowHandles {
  enum class Kind { Unsupported, X11, Wayland } kind = Kind::Unsupported;
  void* display = nullptr;          // Display* or wl_display*
  uint64_t x11_window = 0;          // Window
  void* wayland_surface = nullptr;  // wl_surface*
  std::string error;                // set when kind is Unsupported
};

NativeWindowHandles native_window_handles(SDL_Window* window);

}  // namespace kv::shell

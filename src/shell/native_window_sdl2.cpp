// Kept apart: the window-system headers that SDL_syswm.h pulls in define macros (Status, None,
// Bool) that clash with ordinary names elsewhere.
#include <SDL.h>
#include <SDL_syswm.h>
#undef None
#undef Status
#undef Bool

#include "shell/native_window.h"

namespace kv::shell {

// Either failure leaves kind at Unsupported with error filled in, so callers need only test kind.
// The handles still belong to SDL and end with the window.
NativeWindowHandles native_window_handles(SDL_Window* window) {
  NativeWindowHandles handles;
  SDL_SysWMinfo info;
  // SDL refuses the query unless the struct carries the version of the headers it was compiled
  // with.
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info)) {
    handles.error = std::string("The window system (") + (SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "none") + ") gives no handle: " + SDL_GetError();
    return handles;
  }
  switch (info.subsystem) {
    case SDL_SYSWM_X11:
      handles.kind = NativeWindowHandles::Kind::X11;
      handles.display = info.info.x11.display;
      handles.x11_window = static_cast<uint64_t>(info.info.x11.window);
      break;
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
    // Without Wayland in the SDL headers this case is gone, and such a window ends in the default
    // branch.
    case SDL_SYSWM_WAYLAND:
      handles.kind = NativeWindowHandles::Kind::Wayland;
      handles.display = info.info.wl.display;
      handles.wayland_surface = info.info.wl.surface;
      break;
#endif
    default:
      handles.error = "This window system is not supported (X11 or Wayland is needed).";
      break;
  }
  return handles;
}

}  // namespace kv::shell

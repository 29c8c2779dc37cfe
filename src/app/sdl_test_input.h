#pragma once
// Pieces of window tests on a private X server: finding a window by its title, key presses and
// pointer clicks delivered through SDL as a user's would be, and a script of steps run one a
// frame.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "app/app.h"

namespace kv::testing_support {

inline SDL_Window* window_titled(const char* title) {
  for (uint32_t id = 1; id < 64; ++id) {
    SDL_Window* window = SDL_GetWindowFromID(id);
    if (window != nullptr && std::string_view(SDL_GetWindowTitle(window)) == title) return window;
  }
  return nullptr;
}

// One key going down or up. The toolkit sees a press held over frames only when the two edges
// arrive in different frames; push_key sends both at once.
inline void push_key_edge(SDL_Window* window, SDL_Scancode scancode, SDL_Keycode sym, bool down,
                          uint16_t mod = KMOD_NONE) {
  SDL_Event event{};
  event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  event.key.windowID = SDL_GetWindowID(window);
  event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  event.key.keysym.scancode = scancode;
  event.key.keysym.sym = sym;
  event.key.keysym.mod = mod;
  SDL_PushEvent(&event);
}

inline void push_key(SDL_Window* window, SDL_Scancode scancode, SDL_Keycode sym, uint16_t mod = KMOD_NONE) {
  push_key_edge(window, scancode, sym, true, mod);
  push_key_edge(window, scancode, sym, false, mod);
}

// Typed text, as the keyboard's text input sends it.
inline void push_text(SDL_Window* window, const char* text) {
  SDL_Event event{};
  event.type = SDL_TEXTINPUT;
  event.text.windowID = SDL_GetWindowID(window);
  std::strncpy(event.text.text, text, sizeof event.text.text - 1);
  SDL_PushEvent(&event);
}

// The pointer moves there and the left button goes down for one frame (the toolkit then sees it
// come up again): a click, or a jump of a slider to that place.
inline void click_at(SDL_Window* window, ImVec2 at) {
  SDL_WarpMouseInWindow(window, static_cast<int>(at.x), static_cast<int>(at.y));
  SDL_Event event{};
  event.type = SDL_MOUSEBUTTONDOWN;
  event.button.windowID = SDL_GetWindowID(window);
  event.button.button = SDL_BUTTON_LEFT;
  event.button.state = SDL_PRESSED;
  event.button.clicks = 1;
  event.button.x = static_cast<int>(at.x);
  event.button.y = static_cast<int>(at.y);
  SDL_PushEvent(&event);
}

// One step of a window test's script: runs once, then the next step waits for a later frame.
struct Step {
  const char* name;
  std::function<bool(App&)> ready;  // wait until this holds (none: go at once)
  std::function<void(App&)> act;
};

// Runs the step at `next` when it is ready, and moves on.
inline void run_next_step(std::vector<Step>& steps, std::size_t& next, App& app) {
  if (next >= steps.size()) return;
  Step& step = steps[next];
  if (step.ready && !step.ready(app)) return;
  SCOPED_TRACE(step.name);
  step.act(app);
  ++next;
}

}  // namespace kv::testing_support

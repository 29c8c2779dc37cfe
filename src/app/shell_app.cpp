/*
 * Connects the App to the window shell. The creation context is turned into the App's own context
 * once. After that an SDL event watch records key presses into a mutex-guarded list, and each
 * frame's update drains that list into the UI state before it runs the frame update and the
 * optional hook. The watch holds a raw pointer to the list's owner, so it must be removed before
 * that owner goes.
 */
#include "app/shell_app.h"

#include <SDL.h>

#include <mutex>
#include <vector>

#include "app/app.h"
#include "app/frame_update.h"
#include "app/look.h"
#include "app/ui_output.h"
#include "audio/audio_input.h"

namespace kv {
namespace {

struct RawPress {
  uint32_t window_id = 0;
  ui::KeyPress press;
};

// Digits by their place on the main block; letters and "?" by what the layout gives.
ui::Key key_of(const SDL_Keysym& keysym) {
  switch (keysym.scancode) {
    case SDL_SCANCODE_UP: return ui::Key::Up;
    case SDL_SCANCODE_DOWN: return ui::Key::Down;
    case SDL_SCANCODE_LEFT: return ui::Key::Left;
    case SDL_SCANCODE_RIGHT: return ui::Key::Right;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return ui::Key::Enter;
    case SDL_SCANCODE_SPACE: return ui::Key::Space;
    case SDL_SCANCODE_DELETE: return ui::Key::Delete;
    case SDL_SCANCODE_BACKSPACE: return ui::Key::Backspace;
    case SDL_SCANCODE_ESCAPE: return ui::Key::Escape;
    case SDL_SCANCODE_0: return ui::Key::Digit0;
    default: break;
  }
  // Relies on SDL numbering scancodes 1 to 9 in a row, and on Digit1 to Digit9 being consecutive
  // too: SDL_SCANCODE_3 is 2 past SDL_SCANCODE_1, so it gives Digit1 + 2. SDL places 0 after 9,
  // which is why 0 has its own case above.
  if (keysym.scancode >= SDL_SCANCODE_1 && keysym.scancode <= SDL_SCANCODE_9) {
    return static_cast<ui::Key>(static_cast<int>(ui::Key::Digit1) + (keysym.scancode - SDL_SCANCODE_1));
  }
  switch (keysym.sym) {
    case SDLK_SLASH: return ui::Key::Slash;
    case SDLK_QUESTION: return ui::Key::Question;
    case SDLK_f: return ui::Key::F;
    case SDLK_o: return ui::Key::O;
    case SDLK_s: return ui::Key::S;
    case SDLK_t: return ui::Key::T;
    case SDLK_y: return ui::Key::Y;
    case SDLK_z: return ui::Key::Z;
    default: return ui::Key::Other;
  }
}

}  // namespace

// Sees every key event as SDL queues it, so a press and its release within one frame still
// count, in order, and auto-repeats are told apart. SDL may call it from the thread that
// pushes an event.
struct ShellApplication::KeyTap {
  std::mutex mutex;
  std::vector<RawPress> presses;  // guarded by mutex

  static int watch(void* self, SDL_Event* event) {
    // SDL ignores what an event watch returns, so the 1 drops or keeps nothing.
    if (event->type != SDL_KEYDOWN || event->key.repeat != 0) return 1;
    const SDL_Keysym& keysym = event->key.keysym;
    RawPress raw{event->key.windowID, {key_of(keysym), (keysym.mod & KMOD_CTRL) != 0, (keysym.mod & KMOD_SHIFT) != 0}};
    auto* tap = static_cast<KeyTap*>(self);
    std::lock_guard lock(tap->mutex);
    tap->presses.push_back(raw);
    return 1;
  }
};

AppContext app_context_from(shell::CreationContext& context) {
  AppContext app_context;
  app_context.store = context.store;
  app_context.store_notice = context.store_notice;
  app_context.gpu = context.gpu;
  app_context.gui_textures = context.textures;
  app_context.audio_starter = audio::start_audio_input;
  app_context.media_scanner = scan_all_media_folders;
  app_context.midi_ports = midi::system_midi_ports();
  if (context.gui != nullptr) app_context.finish_look = apply_look_in_background(context.gui);
  return app_context;
}

ShellApplication::ShellApplication(std::unique_ptr<App> app, std::string build_date)
    : app_(std::move(app)), tap_(std::make_unique<KeyTap>()) {
  ui_.build_date = std::move(build_date);
  // The watch gets the KeyTap's heap address, which stays the same for as long as tap_ owns it.
  SDL_AddEventWatch(&KeyTap::watch, tap_.get());
}

// The body runs before the members are destroyed, so the watch is gone before tap_ frees the mutex
// and list it uses.
ShellApplication::~ShellApplication() { SDL_DelEventWatch(&KeyTap::watch, tap_.get()); }

void ShellApplication::keys_pressed_this_frame() {
  std::vector<RawPress> raw;
  {
    // Only the swap happens under the lock, so a thread pushing events is not held up by the
    // window lookups below.
    std::lock_guard lock(tap_->mutex);
    raw.swap(tap_->presses);
  }
  for (const RawPress& press : raw) {
    // A press with no window, or whose window has closed since, has no title and goes to the main
    // keys.
    SDL_Window* window = press.window_id != 0 ? SDL_GetWindowFromID(press.window_id) : nullptr;
    const char* title = window != nullptr ? SDL_GetWindowTitle(window) : nullptr;
    const bool output = title != nullptr && std::string_view(title) == ui::kOutputTitle;
    (output ? ui_.output_keys : ui_.main_keys).push_back(press.press);
  }
}

void ShellApplication::update(shell::Frame& frame) {
  keys_pressed_this_frame();
  update_frame(*app_, ui_, frame);
  // The hook gets the index before the increment, so the first frame is 0.
  if (hook_) hook_(*app_, ui_, frame, frames_);
  ++frames_;
}

shell::SaveJob ShellApplication::save_job(platform::KvStore& store) { return app_->save_job(store); }

}  // namespace kv

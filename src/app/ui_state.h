#pragma once
// What the main window's UI keeps between two frames that is not part of the application's state:
// the key presses the shell delivered for this frame and a few layout measurements.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace kv::ui {

class FontListReader;

// The keys the main window and the output window react to.
enum class Key : std::uint8_t {
  Other,
  Up,
  Down,
  Left,
  Right,
  Enter,
  Space,
  Delete,
  Backspace,
  Digit0,
  Digit1,
  Digit2,
  Digit3,
  Digit4,
  Digit5,
  Digit6,
  Digit7,
  Digit8,
  Digit9,
  Slash,     // the "/" key; with Shift it is "?" on most layouts
  Question,  // a key that gives "?" by itself
  Escape,
  F,
  O,
  S,
  T,
  Y,
  Z,
};

// One key press (auto-repeats left out), with the modifiers held at that moment.
struct KeyPress {
  Key key = Key::Other;
  bool ctrl = false;
  bool shift = false;
};

// The My Media list's captions, and the same lower-cased for the search: made again only when the
// list has changed (App::media_generation).
struct MediaCaptions {
  std::uint64_t generation = ~std::uint64_t{0};
  std::vector<std::string> shown;
  std::vector<std::string> lowered;
};

struct UiState {
  // The presses of this frame, in arrival order, for the main window and for the output window.
  std::vector<KeyPress> main_keys;
  std::vector<KeyPress> output_keys;
  // Ctrl+F asked for the library's search field to take the keyboard focus.
  bool focus_library_search = false;
  // The library's scroll content height of the last frame, for sizing its area.
  float library_content_height = 0.0f;
  // The library's header row of the last frame, which wraps on a narrow window.
  float library_header_height = 0.0f;
  MediaCaptions media_captions;
  // The inspector's width as the user left it (0: not known yet).
  float inspector_width = 0.0f;
  // The day the program was built, "YYYY-MM-DD", for the Help menu.
  std::string build_date;
  // The refine texts of AI effects, by the toolkit id of their place in a chain; never saved.
  std::unordered_map<std::uint32_t, std::string> refine_texts;
  // The system fonts for the text clip editor, read once in the background.
  std::shared_ptr<FontListReader> fonts;
};

}  // namespace kv::ui

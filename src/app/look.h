#pragma once
// The program's look: the toolkit's dark style with accent-green selected items, and a UI font
// that shows the program's own punctuation and symbols and the scripts of user texts.
#include <functional>
#include <string>
#include <vector>

struct ImGuiContext;
struct ImFontAtlas;

namespace kv {
namespace text {
struct SystemFont;
}

// The accent green of live and selected states.
inline constexpr unsigned char kAccentGreen[3] = {64, 200, 140};

// Forces the dark style on `gui`, whatever the desktop prefers; the background of selected
// items is the accent green at 60 % opacity. Loads the UI font into the context's atlas (once per
// atlas) and builds it: the caller uploads the atlas texture again.
void apply_look(ImGuiContext* gui);
// The same, with the font atlas built on a "font-atlas" thread, so that the start goes on beside
// it (on this thread when none can start). Until the returned call, which waits for the build, has
// returned, nothing may use the context's atlas.
std::function<void()> apply_look_in_background(ImGuiContext* gui);

// load_ui_fonts with the system's fonts on a "font-atlas" thread (here when none can start); the
// returned call waits for it. The atlas is the thread's until then.
std::function<void()> load_ui_fonts_in_background(ImFontAtlas& atlas);

// What load_ui_fonts put into an atlas.
struct UiFonts {
  std::vector<std::string> merged;  // the fonts merged into the toolkit's own, in order
  int ranges = 0;                   // glyph ranges asked of them
  int glyphs = 0;                   // glyphs of the UI font after the build
  int atlas_width = 0;              // the atlas texture, in pixels
  int atlas_height = 0;
};

// The UI font in `atlas`: the toolkit's own font (Basic Latin and Latin-1, which keeps the
// layout) with the built-in font merged in for punctuation, arrows, symbols and the scripts it
// has, then for what it lacks the first installed of a few broad system fonts, of a few symbol
// fonts, and one for Chinese, Japanese and Korean. The symbol font also gives the signs beyond the
// 16-bit characters (ui::kWideSigns), under their stand-ins, and ✨ is drawn. A system font that
// does not build is left out. Builds the atlas; an atlas that holds the UI font already is only
// built.
UiFonts load_ui_fonts(ImFontAtlas& atlas, const std::vector<text::SystemFont>& fonts);

}  // namespace kv

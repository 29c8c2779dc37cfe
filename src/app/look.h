#pragma once
// The program's look: the toolkit's dark style with accent-green selected items.
struct ImGuiContext;

namespace kv {

// The accent green of live and selected states.
inline constexpr unsigned char kAccentGreen[3] = {64, 200, 140};

// Forces the dark style on `gui`, whatever the desktop prefers; the background of selected
// items is the accent green at 60 % opacity.
void apply_look(ImGuiContext* gui);

}  // namespace kv

#pragma once
// Colours and small drawing helpers shared by the main window's panels. UI thread only.
#include <imgui.h>

#include <cstdint>
#include <string_view>

#include "engine/gui_textures.h"

namespace kv::ui {

// Live or active states, selected dots, the product label.
inline constexpr ImU32 kAccentGreen = IM_COL32(64, 200, 140, 255);
// Errors and engine notices.
inline constexpr ImU32 kAlertRed = IM_COL32(255, 120, 100, 255);
// A MIDI learn waits.
inline constexpr ImU32 kLearnAmber = IM_COL32(240, 190, 80, 255);
// Inactive indicators.
inline constexpr ImU32 kIdleGrey = IM_COL32(90, 90, 90, 255);
inline constexpr ImU32 kFrameTimeGrey = IM_COL32(160, 160, 160, 255);
inline constexpr ImU32 kMeterBackground = IM_COL32(40, 40, 40, 255);
inline constexpr ImU32 kDotGrey = IM_COL32(60, 60, 60, 255);
inline constexpr ImU32 kBadgeText = IM_COL32(0, 0, 0, 255);
// The inspector's notice when there is no GPU renderer.
inline constexpr ImU32 kPureRed = IM_COL32(255, 0, 0, 255);

// A label in the toolkit's dimmed text style.
inline void weak_text(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

inline void coloured_text(ImU32 colour, std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

// The toolkit's id of a texture registered with the window shell's renderer.
inline ImTextureID texture_id(GuiTextureId id) { return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id)); }

// A vertical separator between items of one row (the toolkit has no such widget here).
void row_separator();

// Width of a button with this label in the current style.
float button_width(std::string_view label);

}  // namespace kv::ui

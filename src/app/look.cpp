#include "app/look.h"

#include <imgui.h>

namespace kv {

void apply_look(ImGuiContext* gui) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(gui);
  ImGui::StyleColorsDark();
  ImGui::GetStyle().Colors[ImGuiCol_Header] =
      ImVec4(kAccentGreen[0] / 255.0f, kAccentGreen[1] / 255.0f, kAccentGreen[2] / 255.0f, 153.0f / 255.0f);
  ImGui::SetCurrentContext(previous);
}

}  // namespace kv

/*
 * Measures and draws small layout pieces from ImGui's current style and cursor.
 */
#include "app/ui_common.h"

namespace kv::ui {

void row_separator() {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float height = ImGui::GetFrameHeight();
  ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x + 1.0f, at.y), ImVec2(at.x + 1.0f, at.y + height),
                                      ImGui::GetColorU32(ImGuiCol_Separator));
  ImGui::Dummy(ImVec2(2.0f, height));
}

float button_width(std::string_view label) {
  // The last argument leaves out text after "##", which ImGui does not show: "Add##1" measures as
  // "Add".
  const ImVec2 text = ImGui::CalcTextSize(label.data(), label.data() + label.size(), true);
  return text.x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

}  // namespace kv::ui

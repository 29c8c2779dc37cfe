#include "app/ui_widgets.h"

#include <algorithm>
#include <cmath>

#include "app/ui_common.h"

namespace kv::ui {
namespace {

int resize_string(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* text = static_cast<std::string*>(data->UserData);
    text->resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = text->data();
  }
  return 0;
}

// The longest start of `text` that fits `width` with an ellipsis after it, cut between characters.
std::string cut_to_width(std::string_view text, float width) {
  constexpr std::string_view kEllipsis = "\u2026";
  const float ellipsis = ImGui::CalcTextSize(kEllipsis.data(), kEllipsis.data() + kEllipsis.size()).x;
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the start of a UTF-8 character.
    do {
      --end;
    } while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80);
    if (ImGui::CalcTextSize(text.data(), text.data() + end).x + ellipsis <= width) break;
  }
  return std::string(text.substr(0, end)) + std::string(kEllipsis);
}

float clamp_finite(float value, float low, float high) {
  return std::isnan(value) ? low : std::clamp(value, low, high);
}

}  // namespace

bool input_string(const char* id, std::string& text, ImGuiInputTextFlags flags) {
  return ImGui::InputText(id, text.data(), text.capacity() + 1, flags | ImGuiInputTextFlags_CallbackResize,
                          resize_string, &text);
}

bool input_string_hint(const char* id, const char* hint, std::string& text, ImGuiInputTextFlags flags) {
  return ImGui::InputTextWithHint(id, hint, text.data(), text.capacity() + 1,
                                  flags | ImGuiInputTextFlags_CallbackResize, resize_string, &text);
}

bool input_multiline(const char* id, std::string& text, ImVec2 size, ImGuiInputTextFlags flags) {
  return ImGui::InputTextMultiline(id, text.data(), text.capacity() + 1, size,
                                   flags | ImGuiInputTextFlags_CallbackResize, resize_string, &text);
}

bool begin_property_grid(const char* id, float width) {
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(4.0f, 3.0f));
  const bool open = ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingFixedFit, ImVec2(width, 0.0f));
  if (!open) {
    ImGui::PopStyleVar();
    return false;
  }
  ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
  ImGui::TableSetupColumn("control", ImGuiTableColumnFlags_WidthStretch);
  return true;
}

void end_property_grid() {
  ImGui::EndTable();
  ImGui::PopStyleVar();
}

void property_row(std::string_view label) { property_row(label, {}); }

void property_row(std::string_view label, std::string_view hover) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label.data(), label.data() + label.size());
  if (!hover.empty() && ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(hover.data(), hover.data() + hover.size());
    ImGui::EndTooltip();
  }
  ImGui::TableSetColumnIndex(1);
  ImGui::SetNextItemWidth(-FLT_MIN);
}

void elided_text(std::string_view text, std::string_view hover, bool weak, float width) {
  if (width <= 0.0f) width = ImGui::GetContentRegionAvail().x;
  const bool fits = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x <= width;
  const std::string shown = fits ? std::string(text) : cut_to_width(text, width);
  if (weak) {
    weak_text(shown);
  } else {
    ImGui::TextUnformatted(shown.c_str());
  }
  if (!hover.empty() && ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 35.0f);
    ImGui::TextUnformatted(hover.data(), hover.data() + hover.size());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
}

void strong_text(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 255, 255, 255));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

void weak_wrapped(std::string_view text, bool small) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
  if (small) ImGui::SetWindowFontScale(0.85f);
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  if (small) ImGui::SetWindowFontScale(1.0f);
  ImGui::PopStyleColor();
}

bool range_slider(const char* id, float& value, float low, float high, const char* format, ImGuiSliderFlags flags) {
  value = clamp_finite(value, low, high);
  const bool changed = ImGui::SliderFloat(id, &value, low, high, format, flags | ImGuiSliderFlags_AlwaysClamp);
  value = clamp_finite(value, low, high);
  return changed;
}

bool whole_number_field(const char* id, std::uint32_t& value, std::uint32_t low, std::uint32_t high, float speed,
                        const char* format) {
  int shown = static_cast<int>(std::clamp(value, low, high));
  const bool changed = ImGui::DragInt(id, &shown, speed, static_cast<int>(low), static_cast<int>(high), format,
                                      ImGuiSliderFlags_AlwaysClamp);
  value = std::clamp(static_cast<std::uint32_t>(std::max(shown, 0)), low, high);
  return changed;
}

bool number_field(const char* id, float& value, float low, float high, float speed, const char* format) {
  value = clamp_finite(value, low, high);
  const bool changed = ImGui::DragFloat(id, &value, speed, low, high, format, ImGuiSliderFlags_AlwaysClamp);
  value = clamp_finite(value, low, high);
  return changed;
}

void probe_item(std::string_view name) {
  auto* probe = static_cast<ItemProbe*>(ImGui::GetIO().UserData);
  if (probe == nullptr) return;
  probe->items[std::string(name)] = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
}

void hover_text(std::string_view text, bool when_disabled) {
  if (ImGui::IsItemHovered(when_disabled ? ImGuiHoveredFlags_AllowWhenDisabled : ImGuiHoveredFlags_None)) {
    ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data());
  }
}

void spinner() {
  const float size = ImGui::GetTextLineHeight();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, ImGui::GetFrameHeight()));
  const ImVec2 centre(at.x + size * 0.5f, at.y + ImGui::GetFrameHeight() * 0.5f);
  const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(centre, size * 0.4f, start, start + 4.2f, 16);
  draw->PathStroke(kAccentGreen, 0, 2.0f);
}

}  // namespace kv::ui

/*
 * Wraps the toolkit's widgets for text, property grids and numbers so that they respect the limits
 * of their place. Labels are measured and cut by fit_text(), drawn, and then given a hover text
 * that can show the whole wording. Number widgets keep the caller's value inside its range, and
 * sliders draw their number beside the grab. When the IO's user data points to a probe, the
 * widgets also record what they drew and where; without one, this recording is skipped. Apart from
 * the probe, the functions share only the toolkit's current context, so they must be called inside
 * an open frame.
 */
#include "app/ui_widgets.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/ui_common.h"
#include "app/ui_icons.h"

namespace kv::ui {
namespace {

// The toolkit calls this when the edited text changes its length or outgrows the buffer. Resizing
// may move the string's storage, so the toolkit is handed the new address; without that it would
// go on writing to the old one.
int resize_string(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* text = static_cast<std::string*>(data->UserData);
    text->resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = text->data();
  }
  return 0;
}

// The share of a property grid's width that its labels may take, and the least they always get.
constexpr float kLabelShare = 0.4f;
// The minimum wins in narrow grids: a grid of 300 points gives labels up to 120, while one of 100
// would give 40 and is raised to 60.
constexpr float kLabelMinWidth = 60.0f;

// Null when nobody is recording. Any other use of the IO's user data would be misread as a probe
// here.
ItemProbe* current_probe() { return static_cast<ItemProbe*>(ImGui::GetIO().UserData); }

void show_hover(std::string_view text) {
  ImGui::BeginTooltip();
  // Wraps long hover texts at 35 times the font size, which is 560 points for a 16 point font.
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 35.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
  if (ItemProbe* probe = current_probe()) probe->hovers.emplace_back(text);
}

// A text as fitted, recorded for the probe, with its hover text.
void show_fitted(const FittedText& fitted, std::string_view text, std::string_view hover, bool weak = false) {
  if (weak) {
    weak_text(fitted.shown);
  } else {
    ImGui::TextUnformatted(fitted.shown.c_str());
  }
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Must follow the text directly, since the rectangle is that of the last item. The clip
  // rectangle tells how much of it can be seen.
  probe_text(text, fitted, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), draw->GetClipRectMin(),
             draw->GetClipRectMax());
  fitted_hover(fitted, text, hover);
}

// The whole text, then the caller's hover text, for a label that was cut.
std::string whole_then(const FittedText& fitted, std::string_view whole, std::string_view hover) {
  if (!fitted.cut) return std::string(hover);
  return hover.empty() ? std::string(whole) : std::string(whole) + "\n" + std::string(hover);
}

// The value's place on a slider of `width` from `min_x`: centred in the room beside the grab on
// the side with more of it, or over the middle when neither side holds it.
float slider_value_x(float min_x, float width, float fraction, float text_width) {
  // With a width of 200, padding of 4 and a grab of 12, the fraction 0.25 puts the grab at 48 to
  // 60. That leaves 44 on the left and 136 on the right, so a text 30 wide starts at 60 + 53 =
  // 113.
  const ImGuiStyle& style = ImGui::GetStyle();
  constexpr float kGrabPadding = 2.0f;  // the toolkit's own, between the frame and the grab
  const float track = width - 2.0f * kGrabPadding;
  const float grab = std::min(style.GrabMinSize, track);
  const float grab_left = min_x + kGrabPadding + fraction * (track - grab);
  const float grab_right = grab_left + grab;
  const float left_room = grab_left - (min_x + style.FramePadding.x);
  const float right_room = (min_x + width - style.FramePadding.x) - grab_right;
  // Equal room goes to the left side. If the text does not fit the larger side, it cannot fit the
  // smaller one either, and the last line centres it over the whole slider.
  if (left_room >= right_room && text_width <= left_room) return min_x + style.FramePadding.x + (left_room - text_width) / 2.0f;
  if (text_width <= right_room) return grab_right + (right_room - text_width) / 2.0f;
  return min_x + (width - text_width) / 2.0f;
}

// Where the grab stands, 0..1, as the toolkit places it (logarithmic ranges start above 0 here).
float slider_fraction(float value, float low, float high, bool logarithmic) {
  // An empty or reversed range would divide by zero or turn the scale round, so the grab is taken
  // to stand at the start.
  if (high <= low) return 0.0f;
  if (logarithmic && low > 0.0f) {
    // From 0.05 to 4 the value 1 lies at ln 20 / ln 80, about 0.68. The caller has already clamped
    // the value to the range, so the logarithm's argument is positive.
    return std::clamp(std::log(value / low) / std::log(high / low), 0.0f, 1.0f);
  }
  return std::clamp((value - low) / (high - low), 0.0f, 1.0f);
}

float clamp_finite(float value, float low, float high) {
  // std::clamp lets a value that is not a number through, so that becomes the lower limit;
  // infinities go to the nearer limit.
  return std::isnan(value) ? low : std::clamp(value, low, high);
}

}  // namespace

bool input_string(const char* id, std::string& text, ImGuiInputTextFlags flags) {
  // The size passed to the toolkit counts the closing zero, hence the extra one. When typing needs
  // more room, the added flag makes the toolkit call resize_string() with the string itself.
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

// On false the padding has already been popped, so end_property_grid() may be called only after
// true.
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
  // Undoes the cell padding pushed by begin_property_grid(), after the table that uses it has
  // ended.
  ImGui::PopStyleVar();
}

void property_row(std::string_view label) { property_row(label, {}); }

void property_row(std::string_view label, std::string_view hover) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::AlignTextToFramePadding();
  // The label column fits its labels, so a long label would squeeze the controls: labels are cut
  // to a share of the grid's width instead.
  const ImGuiTable* table = ImGui::GetCurrentTable();
  const float grid_width = table != nullptr ? table->WorkRect.GetWidth() : ImGui::GetContentRegionAvail().x;
  // Outside a table the remaining width of the line stands in for the grid's width.
  const float most = std::max(kLabelMinWidth, grid_width * kLabelShare);
  const FittedText fitted = fit_text(label, most);
  // Passing the combined text matters: fitted_hover() shows a hover text instead of the whole
  // label, so the label has to be part of it when it was cut.
  show_fitted(fitted, label, whole_then(fitted, label, hover));
  ImGui::TableSetColumnIndex(1);
  // The smallest negative width makes the control that follows reach to the right edge of its
  // column.
  ImGui::SetNextItemWidth(-FLT_MIN);
}

// Returns the text unchanged if it fits, or its longest fitting start plus an ellipsis. A font
// size of zero or less means the current one. The flag in the result tells callers whether the
// whole text still needs a hover.
FittedText fit_text(std::string_view text, float width, float font_size) {
  ImFont* font = ImGui::GetFont();
  const float size = font_size > 0.0f ? font_size : ImGui::GetFontSize();
  auto measure = [&](std::string_view part) {
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, part.data(), part.data() + part.size()).x;
  };
  if (measure(text) <= width) return {std::string(text), false};
  const std::string_view ellipsis = font_has_glyph(0x2026) ? "\u2026" : "...";
  // The ends of whole UTF-8 characters; the widest start that fits is found by halving.
  std::vector<std::size_t> ends;
  for (std::size_t i = 1; i <= text.size(); ++i) {
    // A cut is allowed only before a byte that does not continue a character. For "aéb", which
    // takes four bytes, the ends are 1, 3 and 4, so the two bytes of "é" stay together.
    if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ends.push_back(i);
  }
  // This may be negative in a very narrow place; then no start fits and the ellipsis stands alone,
  // even if it is wider than the place.
  const float room = width - measure(ellipsis);
  std::size_t low = 0, high = ends.size();  // ends[0, low) fit
  while (low < high) {
    // Halving relies on a longer start never being narrower than a shorter one. Sixty characters
    // need at most six measurements.
    const std::size_t mid = (low + high) / 2;
    if (measure(text.substr(0, ends[mid])) <= room) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  const std::size_t kept = low == 0 ? 0 : ends[low - 1];
  return {std::string(text.substr(0, kept)) + std::string(ellipsis), true};
}

// A given hover text takes precedence over the whole text, even when the text was cut; callers
// that want both join them first.
void fitted_hover(const FittedText& fitted, std::string_view whole, std::string_view hover) {
  if (!ImGui::IsItemHovered()) return;
  if (!hover.empty()) {
    show_hover(hover);
  } else if (fitted.cut) {
    show_hover(whole);
  }
}

void elided_text(std::string_view text, std::string_view hover, bool weak, float width) {
  // A width of zero or less means the rest of the line.
  if (width <= 0.0f) width = ImGui::GetContentRegionAvail().x;
  show_fitted(fit_text(text, width), text, hover, weak);
}

void wrapped_text(ImU32 colour, std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Recorded as not cut, since wrapping keeps every word.
  probe_text(text, {std::string(text), false}, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
             draw->GetClipRectMin(), draw->GetClipRectMax());
}

bool begin_fitted_combo(const char* id, std::string_view preview, std::string_view hover, ImGuiComboFlags flags) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // Place and width are read before the combo is drawn, because drawing it moves the cursor and
  // uses up a width set for the next item.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::CalcItemWidth();
  // The face shows its text from the left padding up to the arrow button.
  const float face_right = at.x + width - ImGui::GetFrameHeight();
  const FittedText fitted = fit_text(preview, face_right - at.x - style.FramePadding.x);
  const bool open = ImGui::BeginCombo(id, fitted.shown.c_str(), flags);
  const ImVec2 text_min(at.x + style.FramePadding.x, at.y + style.FramePadding.y);
  const ImVec2 text_size = ImGui::CalcTextSize(fitted.shown.c_str());
  probe_text(preview, fitted, text_min, ImVec2(text_min.x + text_size.x, text_min.y + text_size.y), at,
             ImVec2(face_right, at.y + ImGui::GetFrameHeight()));
  // While the list is open the current window is the popup, so the last item is no longer the
  // combo's face. The caller must end the combo when this function returns true.
  if (!open) {
    const std::string shown_hover = whole_then(fitted, preview, hover);
    if (!shown_hover.empty() && ImGui::IsItemHovered()) show_hover(shown_hover);
  }
  return open;
}

bool fitted_checkbox(const char* id, std::string_view label, bool& value, float right, std::string_view hover) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float text_left = at.x + ImGui::GetFrameHeight() + style.ItemInnerSpacing.x;
  const FittedText fitted = fit_text(label, std::max(0.0f, right - text_left));
  // The toolkit builds the id only from what follows "###", so the checkbox keeps its identity
  // when the label is cut differently. `right` is a screen coordinate, not a width.
  const bool changed = ImGui::Checkbox((fitted.shown + "###" + id).c_str(), &value);
  const ImVec2 text_size = ImGui::CalcTextSize(fitted.shown.c_str());
  const ImVec2 text_min(text_left, at.y + style.FramePadding.y);
  probe_text(label, fitted, text_min, ImVec2(text_left + text_size.x, text_min.y + text_size.y), at,
             ImVec2(right, at.y + ImGui::GetFrameHeight()));
  const std::string shown_hover = whole_then(fitted, label, hover);
  if (!shown_hover.empty() && ImGui::IsItemHovered()) show_hover(shown_hover);
  return changed;
}

void strong_text(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 255, 255, 255));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

void monospace_text(std::string_view text, float size, ImU32 colour) {
  ImFont* mono = nullptr;
  for (ImFont* font : ImGui::GetIO().Fonts->Fonts) {
    // Takes the first loaded font with "Mono" in its name; if there is none, the text is drawn in
    // the current font.
    if (font->ConfigData != nullptr && std::strstr(font->ConfigData->Name, "Mono") != nullptr) mono = font;
    if (mono != nullptr) break;
  }
  if (mono != nullptr) ImGui::PushFont(mono);
  // The scale is relative to the font just pushed, so this has to come after the push: 12 points
  // in a 16 point font gives 0.75. A size or colour of zero leaves that setting alone.
  if (size > 0.0f) ImGui::SetWindowFontScale(size / ImGui::GetFont()->FontSize);
  if (colour != 0) ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  if (colour != 0) ImGui::PopStyleColor();
  if (size > 0.0f) ImGui::SetWindowFontScale(1.0f);
  if (mono != nullptr) ImGui::PopFont();
}

void weak_wrapped(std::string_view text, bool small) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
  if (small) ImGui::SetWindowFontScale(0.85f);
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  // The scale returns to 1 and not to an earlier value, so a caller with its own window scale has
  // to set it again.
  if (small) ImGui::SetWindowFontScale(1.0f);
  ImGui::PopStyleColor();
}

bool range_slider(const char* id, float& value, float low, float high, const char* format, ImGuiSliderFlags flags) {
  // The caller's value is corrected even if nobody touches the slider. The return value reports
  // only what the toolkit's slider changed, not this correction.
  value = clamp_finite(value, low, high);
  flags |= ImGuiSliderFlags_AlwaysClamp;
  // A visible label is drawn after the slider, as the toolkit would place it, so that the slider's
  // own text colour only reaches its value.
  const char* label_end = ImGui::FindRenderedTextEnd(id);
  // A label such as "Speed" becomes "##Speed", which hides it from the toolkit and gives the
  // slider a different id. The check for typed input below must therefore use this id too.
  const std::string slider_id = label_end == id ? std::string(id) : std::string("##") + id;
  // The toolkit centres the value over the track, where the grab covers it as it passes: the value
  // is drawn here instead, beside the grab. While the value is typed in, the toolkit shows it.
  const bool draws_value =
      format != nullptr && format[0] != '\0' && !ImGui::TempInputIsActive(ImGui::GetID(slider_id.c_str()));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::CalcItemWidth();
  // The toolkit still draws its centred value, but fully transparent. The colour is popped right
  // after the slider, so the value drawn below has the normal one.
  if (draws_value) ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0, 0, 0, 0));
  const bool changed = ImGui::SliderFloat(slider_id.c_str(), &value, low, high, format, flags);
  if (draws_value) ImGui::PopStyleColor();
  value = clamp_finite(value, low, high);
  if (draws_value) {
    const ImVec2 frame_max = ImGui::GetItemRectMax();
    char text[64];
    // A text longer than the buffer is cut by snprintf. The format must take exactly one floating
    // point number.
    std::snprintf(text, sizeof text, format, static_cast<double>(value));
    const ImVec2 size = ImGui::CalcTextSize(text);
    const float fraction = slider_fraction(value, low, high, (flags & ImGuiSliderFlags_Logarithmic) != 0);
    const ImVec2 text_min(slider_value_x(at.x, width, fraction, size.x), at.y + (frame_max.y - at.y - size.y) / 2.0f);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Keeps a value that is wider than a narrow slider inside the frame, within the clipping
    // already in force.
    draw->PushClipRect(at, frame_max, true);
    draw->AddText(text_min, ImGui::GetColorU32(ImGuiCol_Text), text);
    draw->PopClipRect();
    if (ItemProbe* probe = current_probe()) {
      probe->items[std::string(id) + "/value"] = {text_min, ImVec2(text_min.x + size.x, text_min.y + size.y)};
    }
  }
  // With a visible label the label becomes the last item, so a hover check or menu after this call
  // refers to it. With an id starting in "##" it refers to the slider.
  if (label_end != id) {
    ImGui::SameLine(0.0f, ImGui::GetStyle().ItemInnerSpacing.x);
    ImGui::TextUnformatted(id, label_end);
  }
  return changed;
}

bool whole_number_field(const char* id, std::uint32_t& value, std::uint32_t low, std::uint32_t high, float speed,
                        const char* format) {
  int shown = static_cast<int>(std::clamp(value, low, high));
  const bool changed = ImGui::DragInt(id, &shown, speed, static_cast<int>(low), static_cast<int>(high), format,
                                      ImGuiSliderFlags_AlwaysClamp);
  // A negative number would wrap to a huge unsigned one, so it is raised to 0 before the
  // conversion. `high` has to fit in an int for the casts above.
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
  ItemProbe* probe = current_probe();
  if (probe == nullptr) return;
  // Records the item drawn last, so it must be called directly after it. A repeated name
  // overwrites the earlier entry.
  probe->items[std::string(name)] = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
}

void probe_text(std::string_view whole, const FittedText& fitted, ImVec2 min, ImVec2 max, ImVec2 visible_min,
                ImVec2 visible_max) {
  ItemProbe* probe = current_probe();
  if (probe == nullptr) return;
  probe->texts[std::string(whole)] = {fitted.shown, fitted.cut, {min, max}, {visible_min, visible_max}};
}

void hover_text(std::string_view text, bool when_disabled) {
  if (ImGui::IsItemHovered(when_disabled ? ImGuiHoveredFlags_AllowWhenDisabled : ImGuiHoveredFlags_None)) {
    // The length is passed along because a string view need not end in a zero, and the fixed
    // format keeps percent signs in the text from being read as formatting.
    ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data());
    if (ItemProbe* probe = current_probe()) probe->hovers.emplace_back(text);
  }
}

void spinner() {
  const float size = ImGui::GetTextLineHeight();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, ImGui::GetFrameHeight()));
  const ImVec2 centre(at.x + size * 0.5f, at.y + ImGui::GetFrameHeight() * 0.5f);
  // The angle comes from the clock alone, so no state is kept: at 6 radians a second a turn takes
  // about 1.05 seconds. The arc of 4.2 radians covers two thirds of the circle.
  const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(centre, size * 0.4f, start, start + 4.2f, 16);
  draw->PathStroke(kAccentGreen, 0, 2.0f);
}

}  // namespace kv::ui

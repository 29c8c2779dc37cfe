/*
 * Draws the property rows that edit a text clip in place, and loads the system font names those
 * rows offer. The editor is immediate-mode: it runs again for each frame, reads the clip's current
 * values and writes a change straight back into the clip. The font list comes from a background
 * thread that hands its result over through a one-shot channel, which the drop-down polls while it
 * is open. The same reader therefore has to be passed from frame to frame, since it holds the
 * pending channel and then the finished list or the failure.
 */
#include "app/ui_text_clip.h"

#include <imgui.h>

#include <algorithm>

#include "app/inspector_edits.h"
#include "app/ui_common.h"
#include "app/ui_widgets.h"
#include "platform/thread.h"

namespace kv::ui {
namespace {

constexpr float kComboWidth = 180.0f;
constexpr float kFontListHeight = 320.0f;

// As wide as the longest font name and a scroll bar, and at least as the drop-down.
float font_list_width(const std::vector<text::SystemFont>& fonts) {
  // The lower bound takes the popup's padding off both sides: with a padding of 8 it is 180 - 16 =
  // 164.
  float widest = 0.0f;
  for (const text::SystemFont& font : fonts) widest = std::max(widest, ImGui::CalcTextSize(font.name.c_str()).x);
  const ImGuiStyle& style = ImGui::GetStyle();
  return std::max(kComboWidth - 2.0f * style.WindowPadding.x, widest + style.ScrollbarSize + style.ItemSpacing.x);
}

void font_row(TextClip& clip, FontListReader& reader) {
  property_row("Font");
  ImGui::SetNextItemWidth(kComboWidth);
  // An empty font name stands for the built-in font, both in the label here and when a choice is
  // stored.
  const std::string shown = clip.font.empty() ? std::string("Built-in") : clip.font;
  // The list holds its own scroll area under "Built-in": the drop-down grows to hold it whole
  // rather than scroll around it.
  const bool open = begin_fitted_combo("##text_font", shown, {}, ImGuiComboFlags_HeightLargest);
  probe_item("text_font");
  if (!open) return;
  if (ImGui::Selectable("Built-in", clip.font.empty())) clip.font.clear();
  probe_item("text_font/Built-in");
  // Reached only with the drop-down open, so the first opening starts the search and later frames
  // pick up its result.
  const std::vector<text::SystemFont>* fonts = reader.fonts();
  if (fonts == nullptr) {
    weak_text(reader.failure() ? "Could not list the system fonts: " + *reader.failure()
                               : std::string("Looking for the system fonts..."));
  } else if (fonts->empty()) {
    weak_text("No fonts found in the system font folders");
  } else {
    // Short lists get just the height they need: at a line spacing of 17, 10 fonts take 174, while
    // 30 would take 514 and are capped at 320.
    const float height = std::min(kFontListHeight, ImGui::GetTextLineHeightWithSpacing() * static_cast<float>(fonts->size()) + 4.0f);
    bool picked = false;
    if (ImGui::BeginChild("text_font_list", ImVec2(font_list_width(*fonts), height))) {
      for (const text::SystemFont& font : *fonts) {
        if (ImGui::Selectable(font.name.c_str(), clip.font == font.name)) {
          clip.font = font.name;
          picked = true;
        }
        probe_item("text_font/" + font.name);
      }
    }
    // A child region must be ended even when BeginChild returns false, unlike a combo, which is
    // ended only when it opened.
    ImGui::EndChild();
    probe_item("text_font_list");
    // A pick inside the scroll area does not close the drop-down by itself.
    if (picked) ImGui::CloseCurrentPopup();
  }
  ImGui::EndCombo();
}

void motion_row(TextClip& clip) {
  property_row("Entrance");
  ImGui::SetNextItemWidth(kComboWidth);
  if (!begin_fitted_combo("##text_motion", display_name(clip.motion))) return;
  for (TextMotion motion : kAllTextMotions) {
    if (ImGui::Selectable(std::string(display_name(motion)).c_str(), clip.motion == motion)) clip.motion = motion;
  }
  ImGui::EndCombo();
}

void advance_row(TextClip& clip) {
  static constexpr const char* kHover =
      "How the next line arrives: with every trigger of the clip (press its cell or column again), on the beat "
      "clock, or on a timer.";
  property_row("Lines");
  // The group makes the drop-down and its number field one item, so the hover text at the end
  // covers both.
  ImGui::BeginGroup();
  ImGui::SetNextItemWidth(kComboWidth);
  // The drop-down shows the group's hover text itself, after its whole choice when that is cut.
  const bool open = begin_fitted_combo("##text_advance", display_name(clip.advance.kind), kHover);
  // Read before later items and EndGroup replace the last item; it keeps a second hover text from
  // appearing over the drop-down's own.
  const bool on_combo = ImGui::IsItemHovered();
  if (open) {
    for (LineAdvance::Kind kind : kAllLineAdvanceKinds) {
      if (ImGui::Selectable(std::string(display_name(kind)).c_str(), clip.advance.kind == kind)) {
        clip.advance = line_advance_choice(clip.advance, kind);
      }
    }
    ImGui::EndCombo();
  }
  if (clip.advance.kind == LineAdvance::Kind::Beats) {
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-FLT_MIN);
    whole_number_field("##advance_beats", clip.advance.beats, 1, 64, 0.25f, "%d beats");
  } else if (clip.advance.kind == LineAdvance::Kind::Seconds) {
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-FLT_MIN);
    number_field("##advance_seconds", clip.advance.seconds, 0.2f, 120.0f, 0.1f, "%.1f s");
  }
  ImGui::EndGroup();
  if (!on_combo) hover_text(kHover);
}

}  // namespace

const std::vector<text::SystemFont>* FontListReader::fonts() {
  // A finished list or a failure is final for this reader: neither starts another thread. The
  // returned pointer refers to the reader's own storage.
  if (fonts_) return &*fonts_;
  if (failure_) return nullptr;
  if (!pending_) {
    auto [sender, receiver] = OneShot<std::vector<text::SystemFont>>::make();
    // Shared ownership keeps the lambda copyable and the sender alive until the thread's work is
    // done.
    auto shared = std::make_shared<OneShot<std::vector<text::SystemFont>>::Sender>(std::move(sender));
    Status started = platform::spawn_named_thread(
        "font-list", [shared] { shared->send(text::system_fonts()); }, "failed to spawn font list thread");
    if (!started) {
      failure_ = started.error();
      return nullptr;
    }
    pending_ = std::move(receiver);
  }
  std::optional<std::vector<text::SystemFont>> received;
  switch (pending_->try_receive(received)) {
    case OneShot<std::vector<text::SystemFont>>::Receiver::Poll::Ready:
      // An empty list is a result too: the caller gets a pointer to an empty vector, whereas null
      // means still searching or failed.
      fonts_ = std::move(received);
      pending_.reset();
      return &*fonts_;
    case OneShot<std::vector<text::SystemFont>>::Receiver::Poll::Closed:
      failure_ = "the font list thread ended without a list";
      pending_.reset();
      return nullptr;
    // The channel stays in place, so the next call polls it again.
    case OneShot<std::vector<text::SystemFont>>::Receiver::Poll::Pending: break;
  }
  return nullptr;
}

// Returns whether the text field is being edited in this frame.
bool text_clip_editor(TextClip& clip, FontListReader& fonts) {
  property_row("Text");
  // One spare row beyond the text, and at least three: a count of 1 gives 3 rows, a count of 5
  // gives 6.
  const float rows = static_cast<float>(std::max<std::size_t>(3, text_line_count(clip.text) + 1));
  const ImVec2 size(-FLT_MIN, ImGui::GetTextLineHeight() * rows + ImGui::GetStyle().FramePadding.y * 2.0f);
  input_multiline("##text", clip.text, size);
  probe_item("text_clip_text");
  // Must be read before the next widget becomes the last item.
  const bool typing = ImGui::IsItemActive();
  if (clip.text.empty() && !typing) {
    // The toolkit's multi-line field has no hint of its own: draw it over the empty field.
    const ImVec2 at(ImGui::GetItemRectMin().x + ImGui::GetStyle().FramePadding.x,
                    ImGui::GetItemRectMin().y + ImGui::GetStyle().FramePadding.y);
    ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_TextDisabled), "One line per lyric");
  }
  hover_text("With \"All at once\" every line shows together; the other modes show one line at a time.");

  font_row(clip, fonts);

  property_row("Size");
  range_slider("##text_size", clip.size, 0.03f, 0.6f, "%.2f");
  hover_text("Line height as a share of the screen");

  property_row("Align");
  for (TextAlign align : kAllTextAligns) {
    // Left starts the row and the others continue it, so Left has to come first in the list.
    if (align != TextAlign::Left) ImGui::SameLine();
    const std::string label(display_name(align));
    // The explicit size keeps each choice as wide as its label; by default a selectable fills the
    // remaining width.
    if (ImGui::Selectable(label.c_str(), clip.align == align, 0, ImGui::CalcTextSize(label.c_str()))) clip.align = align;
  }

  property_row("Style");
  ImGui::Checkbox("Bold", &clip.bold);
  ImGui::SameLine();
  ImGui::Checkbox("Shadow", &clip.shadow);

  property_row("Outline");
  range_slider("##text_outline", clip.outline, 0.0f, 1.0f, "%.2f");

  motion_row(clip);
  advance_row(clip);
  return typing;
}

}  // namespace kv::ui

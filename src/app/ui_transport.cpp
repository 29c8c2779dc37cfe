/*
 * Draws the transport bar from left to right in one call per frame and applies its edits straight
 * to the app's clock and composition. The tempo field and the half and double buttons go through
 * one function that clamps the tempo and leaves an unchanged one alone; tapping and resyncing act
 * on the clock directly. The clock leads: its tempo is copied into the composition once the tempo
 * controls have run. Tooltips and learn menus belong to the item drawn just before them, so their
 * calls must directly follow that item.
 */
#include "app/ui_transport.h"

#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "app/ui_common.h"
#include "app/ui_menus.h"
#include "app/ui_midi_learn.h"
#include "app/ui_status.h"
#include "app/ui_widgets.h"

namespace kv::ui {
namespace {

using control::Target;
using control::TargetKind;

// The right-click MIDI learn menu of the item drawn last, for one unit target.
void learn_menu(App& app, TargetKind kind, const char* id) {
  // The span below points at this local, so it is valid only for the length of the call.
  const Target target = Target::unit(kind);
  midi_learn_context_menu(app, id, std::span<const Target>(&target, 1));
}

// Four dots 18 points apart fill 72 points: their centres lie at 9, 27, 45 and 63, and with a
// radius of 6 the last one ends at 69.
constexpr float kIndicatorWidth = 72.0f;
constexpr float kIndicatorHeight = 16.0f;
constexpr float kDotRadius = 6.0f;

// Alpha is scaled along with the colour, so a dimmed dot also turns more transparent: at 0.4 an
// alpha of 255 becomes 102. Clamping keeps a channel from spilling into its neighbour's bits.
ImU32 scaled(ImU32 colour, float k) {
  auto channel = [&](int shift) {
    const float value = static_cast<float>((colour >> shift) & 0xFF) * k;
    return static_cast<ImU32>(std::clamp(std::lround(value), 0L, 255L)) << shift;
  };
  return channel(IM_COL32_R_SHIFT) | channel(IM_COL32_G_SHIFT) | channel(IM_COL32_B_SHIFT) | channel(IM_COL32_A_SHIFT);
}

void beat_indicator(const App& app) {
  // Read before the button, which reserves the space and moves the cursor on.
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("beat_indicator", ImVec2(kIndicatorWidth, kIndicatorHeight), ImGuiButtonFlags_None);
  const std::array<ImU32, 4> colours = beat_dot_colours(app.clock.beat());
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float middle = min.y + kIndicatorHeight * 0.5f;
  for (int i = 0; i < 4; ++i) {
    draw->AddCircleFilled(ImVec2(min.x + 9.0f + 18.0f * static_cast<float>(i), middle), kDotRadius, colours[static_cast<size_t>(i)]);
  }
}

}  // namespace

std::array<ImU32, 4> beat_dot_colours(double beat) {
  std::array<ImU32, 4> colours{kDotGrey, kDotGrey, kDotGrey, kDotGrey};
  // A beat that is infinite or not a number has no dot, so all four stay grey.
  if (!std::isfinite(beat)) return colours;
  const double whole = std::floor(beat);
  const double fraction = beat - whole;
  // The remainder is taken before the conversion, so a huge count still fits. Beat 5.5 lights dot
  // 1 at 0.7 strength; beat -0.25 has the whole part -1, which gives -1 + 4 = 3, the last dot, at
  // 0.55.
  const long lit = static_cast<long>(std::fmod(whole, 4.0) + 4.0) % 4;  // before the anchor too
  const float k = static_cast<float>(0.4 + 0.6 * (1.0 - fraction));
  colours[static_cast<size_t>(lit)] = scaled(kAccentGreen, k);
  return colours;
}

// Both ends stop at the tempo limits: 30 halved gives 20 and not 15, and 300 doubled gives 400.
float halved_bpm(float bpm) { return clamp_bpm(bpm * 0.5f); }
float doubled_bpm(float bpm) { return clamp_bpm(bpm * 2.0f); }

void change_tempo(App& app, float bpm) {
  const float clamped = clamp_bpm(bpm);
  if (clamped != app.clock.bpm()) app.clock.set_bpm(clamped);
}

bool crossfader_shown(const App& app) {
  return std::any_of(app.composition.layers.begin(), app.composition.layers.end(),
                     [](const Layer& layer) { return layer.ab.has_value(); });
}

void update_badge(App& app) {
  std::optional<update::Available> newer = update::is_newer_version(app.update_settings);
  if (!newer) return;
  ImGui::SameLine();
  ImGui::PushStyleColor(ImGuiCol_Button, kAccentGreen);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kAccentGreen);
  ImGui::PushStyleColor(ImGuiCol_Text, kBadgeText);
  const bool clicked = ImGui::Button(("v" + newer->version + " available").c_str());
  // Popped before the tooltip, which would otherwise take on the badge's text colour. The count
  // matches the three pushes.
  ImGui::PopStyleColor(3);
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("Kavaleon %s was released on %s. Click to download it from %s.", newer->version.c_str(),
                      newer->published.c_str(), app.update_site.host().c_str());
  }
  if (clicked) open_download_page(app);
}

void transport_bar(App& app) {
  // The content region is measured from the window's corner, so the window's position is added to
  // get a screen coordinate for the status strip.
  const float right_edge = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  ImGui::PushStyleColor(ImGuiCol_Text, kAccentGreen);
  ImGui::TextUnformatted("KAVALEON");
  ImGui::PopStyleColor();
  update_badge(app);
  ImGui::SameLine();
  row_separator();

  ImGui::SameLine();
  ImGui::TextUnformatted("BPM");
  ImGui::SameLine();
  // The field edits a copy; the clock changes only through change_tempo(), which clamps typed
  // values as well.
  float bpm = app.clock.bpm();
  ImGui::SetNextItemWidth(64.0f);
  if (ImGui::DragFloat("##bpm", &bpm, 0.1f, BeatClock::kMinBpm, BeatClock::kMaxBpm, "%.1f")) change_tempo(app, bpm);
  ImGui::SameLine();
  if (ImGui::Button("Tap")) app.clock.tap();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Tap tempo (T)");
  learn_menu(app, TargetKind::Tap, "tap_learn");
  ImGui::SameLine();
  if (ImGui::Button("Resync")) app.clock.resync();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Make now the downbeat");
  learn_menu(app, TargetKind::Resync, "resync_learn");
  ImGui::SameLine();
  if (ImGui::Button("\u00bd")) change_tempo(app, halved_bpm(app.clock.bpm()));
  ImGui::SameLine();
  if (ImGui::Button("\u00d72")) change_tempo(app, doubled_bpm(app.clock.bpm()));
  ImGui::SameLine();
  beat_indicator(app);
  // Comes after all the tempo controls, so the composition takes up a drag, tap or button press in
  // the same frame.
  app.composition.bpm = app.clock.bpm();
  ImGui::SameLine();
  row_separator();

  ImGui::SameLine();
  ImGui::TextUnformatted("Master");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(110.0f);
  range_slider("##master", app.composition.master_opacity, 0.0f, 1.0f, "%.2f");
  learn_menu(app, TargetKind::MasterOpacity, "master_learn");
  if (crossfader_shown(app)) {
    ImGui::SameLine();
    row_separator();
    ImGui::SameLine();
    ImGui::TextUnformatted("A");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(110.0f);
    range_slider("##crossfader", app.composition.crossfader, 0.0f, 1.0f, "%.2f");
    if (ImGui::IsItemHovered()) {
      ImGui::SetTooltip("A/B crossfader: layers marked A fade out to the right, B to the left. Right-click for MIDI learn.");
    }
    learn_menu(app, TargetKind::Crossfader, "crossfader_learn");
    ImGui::SameLine();
    ImGui::TextUnformatted("B");
  }
  ImGui::SameLine();
  if (ImGui::Button("Stop all")) app.stop_all();
  learn_menu(app, TargetKind::StopAll, "stop_all_learn");
  ImGui::SameLine();
  status_strip(app, right_edge);
}

}  // namespace kv::ui

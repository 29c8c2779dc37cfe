/*
 * Draws the audio input window anew each frame and edits the application's audio configuration and
 * control map in place. Changes that cannot happen in the middle of drawing, restarting capture
 * and removing a mapping, are noted in an `AudioWindowRequests` that the row functions fill and
 * `audio_window` applies as its last step. The settings grid comes before the meters, so that a
 * restart asked for in this frame already blanks the levels and hides the old error. The mapping
 * rows work on references into the binding list, which therefore must not grow or shrink while
 * they are drawn.
 */
#include "app/ui_audio.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "app/ui_common.h"
#include "app/ui_widgets.h"
#include "audio/audio_levels.h"
#include "control/target.h"

namespace kv::ui {
namespace {

// The slider and the clamp in `gain_row` share these limits, so a stored gain can't lie outside
// what the slider is able to show.
constexpr float kGainMin = 0.1f;
constexpr float kGainMax = 8.0f;
constexpr float kAmountMax = 3.0f;
// The names take the lowest 14 of the 60 pixels, which leaves 46 for the bar: a level of 0.5 is
// drawn 23 pixels high.
constexpr float kMeterHeight = 60.0f;
constexpr float kMeterMargin = 4.0f;
constexpr float kMeterNameSpace = 14.0f;
constexpr float kMeterNameSize = 11.0f;
// The window test recognises the bars by the blend of `kMeterBar` over this colour; changing
// either one changes the pixels it looks for.
constexpr ImU32 kMeterWell = IM_COL32(35, 35, 35, 255);
constexpr ImU32 kMeterBar = IM_COL32(64, 200, 140, 204);  // accent green at 80 %
constexpr ImU32 kMeterName = IM_COL32(160, 160, 160, 255);
constexpr ImU32 kStrongText = IM_COL32(255, 255, 255, 255);

// The mapping table's band names: `control::AudioBand` in order, as the analysis names them.
const char* band_name(control::AudioBand band) { return audio::kBandNames[static_cast<std::size_t>(band)]; }

// A two-column settings grid with the window's spacing.
bool begin_grid(const char* id, int columns, ImVec2 spacing) {
  // Padding applies to both sides of a cell, so half the spacing on each side adds up to the whole
  // between neighbours: 10 by 6 becomes 5 by 3. The style stays pushed while the rows are laid
  // out, and `end_grid` pops it.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(spacing.x / 2.0f, spacing.y / 2.0f));
  const bool open = ImGui::BeginTable(id, columns, ImGuiTableFlags_SizingFixedFit);
  // When the table does not open, the caller must not call `end_grid`, so the style is popped here
  // to keep the stack balanced.
  if (!open) ImGui::PopStyleVar();
  return open;
}

void end_grid() {
  ImGui::EndTable();
  ImGui::PopStyleVar();
}

// An empty `config.device` stands for the system default. Picking an entry only stores the choice
// and asks for a restart, even if the same entry is picked again.
void device_row(App& app, AudioWindowRequests& requests) {
  audio::AudioConfig& config = app.audio_config;
  ImGui::SetNextItemWidth(300.0f);
  if (begin_fitted_combo("##audio_device", config.device ? *config.device : std::string("System default"))) {
    if (ImGui::Selectable("System default", !config.device)) {
      config.device.reset();
      requests.restart = true;
    }
    for (std::size_t i = 0; i < app.audio_devices.size(); ++i) {
      const std::string& name = app.audio_devices[i];
      // The index serves as the ID, so two devices with the same name remain separate entries.
      ImGui::PushID(static_cast<int>(i));
      // An empty optional equals no string, so with the system default chosen none of the named
      // devices is marked.
      if (ImGui::Selectable(name.c_str(), config.device == name)) {
        config.device = name;
        requests.restart = true;
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  // The list is replaced only after the loop over it has ended. The chosen device is left as it
  // is, even if the new list lacks it, and capture is not restarted.
  if (ImGui::Button("\u27F3##audio_rescan")) app.audio_devices = audio::list_audio_inputs();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Rescan audio devices");
}

void gain_row(App& app, AudioWindowRequests& requests) {
  float& gain = app.audio_config.gain;
  // A stored value outside the range is brought inside as soon as it is shown.
  const float shown = std::isfinite(gain) ? std::clamp(gain, kGainMin, kGainMax) : 1.0f;
  // NaN differs from everything, so a gain that is not finite also gets here and becomes 1. A
  // stored 20 becomes 8. On the next frame both values are equal, so the correction asks for just
  // one restart.
  if (shown != gain) {
    gain = shown;
    requests.restart = true;
  }
  if (range_slider("##audio_gain", gain, kGainMin, kGainMax, "%.2f")) requests.restart = true;
}

void settings_grid(App& app, AudioWindowRequests& requests) {
  if (!begin_grid("audio_cfg", 2, ImVec2(10.0f, 6.0f))) return;
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::TextUnformatted("Enabled");
  ImGui::TableNextColumn();
  // The switch only writes the flag and raises no request; starting capture is left to the
  // application's audio step.
  ImGui::Checkbox("Analyse the audio input", &app.audio_config.enabled);
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::TextUnformatted("Device");
  ImGui::TableNextColumn();
  device_row(app, requests);
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::TextUnformatted("Gain");
  ImGui::TableNextColumn();
  gain_row(app, requests);
  end_grid();
}

// Four columns, Level to High: a bar of the smoothed level, a white line at the normalised one.
void meters(const audio::BandLevels& smoothed, const audio::BandLevels& normalised) {
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // Drawing through the draw list does not move the layout cursor, so this reserves the meters'
  // space. The origin has to be read before it, as the cursor then moves below.
  ImGui::Dummy(ImVec2(width, kMeterHeight));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float column = width / 4.0f;
  const float bottom = origin.y + kMeterHeight - kMeterNameSpace;
  const float height = kMeterHeight - kMeterNameSpace;
  for (std::size_t band = 0; band < 4; ++band) {
    // Each bar is inset by 4 pixels on both sides of its column: with a width of 400, band 1 spans
    // 104 to 196 from the origin.
    const float left = origin.x + column * static_cast<float>(band) + kMeterMargin;
    const float right = origin.x + column * static_cast<float>(band + 1) - kMeterMargin;
    draw->AddRectFilled(ImVec2(left, origin.y), ImVec2(right, bottom), kMeterWell, 2.0f);
    const float level = std::clamp(smoothed[band], 0.0f, 1.0f);
    // Screen y grows downwards, so the bar rises by subtracting from the bottom edge. A level of 0
    // draws no bar and leaves just the well.
    if (level > 0.0f) draw->AddRectFilled(ImVec2(left, bottom - level * height), ImVec2(right, bottom), kMeterBar, 2.0f);
    // Clamped so that the line stays inside the well. Unlike the bar it is drawn at 0 too, along
    // the bottom edge.
    const float mark = bottom - std::clamp(normalised[band], 0.0f, 1.0f) * height;
    draw->AddLine(ImVec2(left, mark), ImVec2(right, mark), IM_COL32_WHITE, 1.0f);
    const char* name = audio::kBandNames[band];
    ImFont* font = ImGui::GetFont();
    const ImVec2 size = font->CalcTextSizeA(kMeterNameSize, FLT_MAX, 0.0f, name);
    const float centre = origin.x + column * (static_cast<float>(band) + 0.5f);
    draw->AddText(font, kMeterNameSize, ImVec2(centre - size.x / 2.0f, origin.y + kMeterHeight - size.y), kMeterName,
                  name);
  }
}

// One row of the mapping grid; the binding's index in the whole list is `index`.
void mapping_row(control::Binding& binding, control::AudioSource& source, std::size_t index,
                 const std::vector<control::Target>& targets, AudioWindowRequests& requests) {
  // Every row uses the same widget labels; the binding's index keeps their IDs apart.
  ImGui::PushID(static_cast<int>(index));
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::SetNextItemWidth(80.0f);
  if (begin_fitted_combo("##audio_band", band_name(source.band))) {
    for (control::AudioBand band : {control::AudioBand::Level, control::AudioBand::Bass, control::AudioBand::Mid,
                                    control::AudioBand::High}) {
      if (ImGui::Selectable(band_name(band), source.band == band)) source.band = band;
    }
    ImGui::EndCombo();
  }
  ImGui::TableNextColumn();
  // Runs on each draw, before the slider: 5 becomes 3, a negative amount 0, and NaN or infinity 1.
  // The amount belongs to the mapping and not to capture, so no restart is requested.
  source.amount = std::isfinite(source.amount) ? std::clamp(source.amount, 0.0f, kAmountMax) : 1.0f;
  range_slider("amount", source.amount, 0.0f, kAmountMax, "%.2f");
  ImGui::TableNextColumn();
  ImGui::SetNextItemWidth(200.0f);
  // The label comes from the binding itself, so a target that is not among `targets` is still
  // shown. No entry is then marked, and the target stays until another one is picked.
  if (begin_fitted_combo("##audio_target", control::target_label(binding.target))) {
    for (std::size_t t = 0; t < targets.size(); ++t) {
      ImGui::PushID(static_cast<int>(t));
      if (ImGui::Selectable(control::target_label(targets[t]).c_str(), binding.target == targets[t])) {
        binding.target = targets[t];
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::TableNextColumn();
  // Only noted here: the caller is still walking the list, and `binding` and `source` refer into
  // it.
  if (ImGui::Button("Remove")) requests.remove = index;
  ImGui::PopID();
}

// The rows of the audio bindings; how many were drawn.
std::size_t mappings_grid(App& app, AudioWindowRequests& requests) {
  // Built anew on each draw, so the choices follow the composition's current layers and columns.
  const std::vector<control::Target> targets =
      control::audio_targets(app.composition.layers.size(), static_cast<std::size_t>(app.composition.columns));
  std::size_t rows = 0;
  if (!begin_grid("audio_bindings", 4, ImVec2(10.0f, 4.0f))) return rows;
  std::vector<control::Binding>& bindings = app.control_map.bindings;
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    auto* source = std::get_if<control::AudioSource>(&bindings[i].source);
    // Bindings from other sources are skipped but still counted in `i`: in a list of a MIDI and
    // then an audio binding, the only row drawn has index 1, which is what a removal needs.
    if (source == nullptr) continue;
    mapping_row(bindings[i], *source, i, targets, requests);
    ++rows;
  }
  end_grid();
  return rows;
}

}  // namespace

control::Binding new_audio_mapping() {
  return {control::AudioSource{control::AudioBand::Bass, 1.0f}, control::Target::unit(control::TargetKind::MasterOpacity)};
}

void apply_audio_window_requests(App& app, const AudioWindowRequests& requests) {
  // An index past the end is ignored, as erasing there would be undefined.
  if (requests.remove && *requests.remove < app.control_map.bindings.size()) {
    app.control_map.bindings.erase(app.control_map.bindings.begin() + static_cast<std::ptrdiff_t>(*requests.remove));
  }
  // Drops the running input and clears its error; a later audio step opens capture with the new
  // settings.
  if (requests.restart) app.restart_audio_input();
}

void audio_window(App& app) {
  AudioWindowRequests requests;
  ImGui::TextWrapped(
      "Listen to the room or the DJ mix and let the sound drive the visuals: map bass, mids or highs to any "
      "parameter, and AI shaders can read the levels directly.");
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  settings_grid(app, requests);
  // Once a restart is requested the error belongs to the previous settings, so it is no longer
  // shown.
  if (!requests.restart && app.audio_error) coloured_text(kAlertRed, *app.audio_error);
  // Without a running input (or once it is dropped below) every level reads 0.
  const bool running = app.audio_input && !requests.restart;
  meters(running ? app.audio_input->smoothed_levels() : audio::BandLevels{},
         running ? app.audio_input->levels() : audio::BandLevels{});

  ImGui::Separator();
  coloured_text(kStrongText, "Audio mappings");
  const std::size_t rows = mappings_grid(app, requests);
  // Position 0 wraps at the right edge of the content area; the pop below has to match this push.
  ImGui::PushTextWrapPos(0.0f);
  if (rows == 0) weak_text("Nothing mapped yet. Try Bass -> Master opacity, or High -> a layer's clip knob.");
  // Appending may move the list's storage, so it waits until the rows are drawn. The new mapping
  // goes to the end, which keeps an index noted for removal valid, and its row appears on the next
  // frame.
  if (ImGui::Button("+ Add mapping")) app.control_map.bindings.push_back(new_audio_mapping());
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  weak_text(
      "Buttons mapped to audio fire when the band crosses the middle (e.g. Bass -> Trigger column, for a "
      "kick-driven clip switch). Tip: the levels auto-adjust to the room, so quiet and loud sources both fill the "
      "meters.");
  ImGui::PopTextWrapPos();
  apply_audio_window_requests(app, requests);
}

}  // namespace kv::ui

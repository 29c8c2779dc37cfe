/*
 * Draws the Art-Net settings panel in immediate mode: artnet_window runs through the sections from
 * top to bottom each frame, and the widgets write edits straight into app.artnet_config. The
 * wording and sizing helpers after the anonymous namespace make no ImGui calls, so their results
 * depend only on what is passed in. What the receiver has heard comes from its shared state, which
 * input_status reads and draws while holding that state's mutex. The patch sheet on screen and the
 * copied text are both built from patch_rows.
 */
#include "app/ui_artnet.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "app/app.h"
#include "app/ui_common.h"
#include "app/ui_widgets.h"
#include "artnet/dmx_patch.h"
#include "artnet/artnet_packet.h"

namespace kv::ui {
namespace {

constexpr float kComboWidth = 260.0f;
constexpr float kAddressFontSize = 18.0f;
constexpr float kMeterNumberSize = 9.0f;
constexpr float kMeterHeight = 46.0f;
// Height of the strip under the bars that holds the channel numbers, measured up from the bottom
// of the meter. Of the 46 points in kMeterHeight, 34 are left for the bars.
constexpr float kMeterBaseline = 12.0f;
constexpr float kPatchSheetMaxHeight = 260.0f;
constexpr ImU32 kMeterValue = IM_COL32(64, 200, 140, 204);
constexpr ImU32 kMeterBlockDark = IM_COL32(30, 30, 30, 255);
constexpr ImU32 kMeterBlockLight = IM_COL32(38, 38, 38, 255);
constexpr ImU32 kMeterNumber = IM_COL32(160, 160, 160, 255);

const char* const kPatchModeHover =
    "Full: triggers, blend, effects and transform per layer plus a composition block.\n"
    "RGB: five channels per layer (dimmer, speed, red, green, blue) and nothing else, so each layer patches "
    "like an RGB fixture and the desk can run colour chases across them.";
const char* const kPatchSizeHover =
    "How many layers the patch covers. 0 follows the show (the patch grows when you add a layer). A fixed number "
    "keeps the fixture the same size on the desk whatever the show has; extra desk layers do nothing, extra show "
    "layers stay on mouse and MIDI.";

// A stored 0 means "as many as the show has". With 3 show layers, a setting of 0 gives 3 and a
// setting of 6 gives 6.
std::size_t patched_layer_count(const artnet::ArtNetConfig& config, std::size_t show_layers) {
  return config.patched_layers == 0 ? show_layers : config.patched_layers;
}

std::vector<std::string> show_layer_names(const Composition& composition) {
  std::vector<std::string> names;
  for (const Layer& layer : composition.layers) names.push_back(layer.name);
  return names;
}

// The layer count passed along can be smaller or larger than the number of names, because a fixed
// patch size ignores how many layers the show has.
std::vector<artnet::PatchRow> patch_rows(const App& app) {
  const artnet::ArtNetConfig& config = app.artnet_config;
  const std::vector<std::string> names = artnet::patched_layer_names(
      show_layer_names(app.composition), patched_layer_count(config, app.composition.layers.size()));
  return artnet::dmx_patch_sheet(config.start_address, config.mode, names);
}

std::string interface_item_text(const artnet::NetInterface& entry) {
  return entry.name + " \u00b7 " + entry.address.to_string();
}

// A whole-number drag value over a u16 field, kept inside its range.
bool drag_u16(const char* id, std::uint16_t& value, int low, int high) {
  // DragInt edits an int, so the field is widened into a local copy and narrowed again afterwards.
  int v = std::clamp<int>(value, low, high);
  // A speed of 0.25 means four pixels of mouse travel per step. AlwaysClamp also holds values
  // typed in by keyboard to the range.
  const bool changed = ImGui::DragInt(id, &v, 0.25f, low, high, "%d", ImGuiSliderFlags_AlwaysClamp);
  // Stored even when nothing was dragged, so merely drawing the field corrects a value outside the
  // range: a start address of 0 becomes 1. The return value reports only user edits, not that
  // correction.
  value = static_cast<std::uint16_t>(std::clamp(v, low, high));
  return changed;
}

// Starts a new row and leaves the cursor in the second column, so the widget drawn next by the
// caller lands beside its label. Needs an open table with at least two columns.
void label_cell(const char* label) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label);
  ImGui::TableSetColumnIndex(1);
}

// The layout drop-down's two entries.
void patch_mode_combo(artnet::PatchMode& chosen) {
  for (artnet::PatchMode mode : {artnet::PatchMode::Full, artnet::PatchMode::Rgb}) {
    const std::string name(artnet::patch_mode_name(mode));
    if (ImGui::Selectable(name.c_str(), chosen == mode)) chosen = mode;
  }
}

void patch_mode_row(artnet::ArtNetConfig& config) {
  ImGui::SetNextItemWidth(kComboWidth);
  // EndCombo may be called only when the combo is open, hence the early return.
  if (!begin_fitted_combo("##artnet_mode", artnet::patch_mode_name(config.mode), kPatchModeHover)) return;
  patch_mode_combo(config.mode);
  ImGui::EndCombo();
}

void patched_layers_field(App& app) {
  ImGui::SetNextItemWidth(80.0f);
  drag_u16("##artnet_layers", app.artnet_config.patched_layers, 0, 64);
  // IsItemHovered asks about the last item drawn, so this has to stay directly after the drag
  // field and before the text beside it.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kPatchSizeHover);
  ImGui::SameLine();
  // Built after the drag, so the channel count already reflects a change made in this frame.
  weak_text(patch_size_text(app.artnet_config, app.composition.layers.size()));
}

// The network drop-down's entries: "All networks", then each listed interface.
void artnet_interface_combo(std::optional<artnet::Ipv4Address>& chosen,
                            const std::vector<artnet::NetInterface>& interfaces) {
  // An empty optional stands for listening on all networks; there is no separate flag for it.
  if (ImGui::Selectable("All networks", !chosen.has_value())) chosen.reset();
  for (std::size_t i = 0; i < interfaces.size(); ++i) {
    const artnet::NetInterface& entry = interfaces[i];
    // The index keeps ImGui ids apart even if two entries have the same text.
    ImGui::PushID(static_cast<int>(i));
    // Only the address is stored, not the position in the list, so a rescan that reorders the
    // interfaces leaves the choice intact. An empty choice compares unequal to every address.
    if (ImGui::Selectable(interface_item_text(entry).c_str(), chosen == entry.address)) chosen = entry.address;
    ImGui::PopID();
  }
}

void artnet_interface_row(App& app) {
  std::optional<artnet::Ipv4Address>& chosen = app.artnet_config.interface;
  ImGui::SetNextItemWidth(kComboWidth);
  const std::string current = interface_choice_text(chosen, app.net_interfaces);
  if (begin_fitted_combo("##artnet_iface", current)) {
    artnet_interface_combo(chosen, app.net_interfaces);
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  // Replaces the whole list, after the drop-down has finished walking it. The send hint drawn
  // later in the same frame uses the new list.
  if (ImGui::Button("\u27f3")) app.net_interfaces = artnet::list_ipv4_interfaces();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Rescan network interfaces");
}

void settings_grid(App& app) {
  artnet::ArtNetConfig& config = app.artnet_config;
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(5.0f, 3.0f));
  if (ImGui::BeginTable("artnet_cfg", 2, ImGuiTableFlags_SizingFixedFit)) {
    label_cell("Enabled");
    const std::string listen = "Listen on UDP " + std::to_string(artnet::kArtNetPort);
    ImGui::Checkbox(listen.c_str(), &config.enabled);
    label_cell("Universe");
    ImGui::SetNextItemWidth(120.0f);
    // 32767 is the largest 15-bit value, which universe_parts_text shows as net 127, subnet 15,
    // universe 15.
    drag_u16("##artnet_universe", config.universe, 0, 32767);
    ImGui::SameLine();
    weak_text(universe_parts_text(config.universe));
    label_cell("Start address");
    ImGui::SetNextItemWidth(120.0f);
    drag_u16("##artnet_start", config.start_address, 1, 512);
    label_cell("Patch");
    patch_mode_row(config);
    label_cell("Layers");
    patched_layers_field(app);
    label_cell("Network");
    artnet_interface_row(app);
    ImGui::EndTable();
  }
  // Outside the if because the style was pushed whether or not the table opened; EndTable belongs
  // inside it.
  ImGui::PopStyleVar();
}

// One interface's address, its Copy button and its details, cut before `right` (a screen x).
void send_address_row(const artnet::NetInterface& entry, float right) {
  const std::string address = entry.address.to_string();
  // Scopes the Copy button's id to this address, since the button has the same label in each row.
  ImGui::PushID(address.c_str());
  monospace_text(address, kAddressFontSize, kAccentGreen);
  ImGui::SameLine();
  if (ImGui::SmallButton("Copy")) ImGui::SetClipboardText(address.c_str());
  ImGui::SameLine();
  std::string detail = entry.name + " \u00b7 netmask " + entry.netmask.to_string();
  if (entry.broadcast) detail += " \u00b7 broadcast " + entry.broadcast->to_string();
  elided_text(detail, {}, true, std::max(1.0f, right - ImGui::GetCursorScreenPos().x));
  ImGui::PopID();
}

// The send hint in a frame with an inner margin of 6 points, across the available width.
void artnet_send_hint(App& app) {
  constexpr float kMargin = 6.0f;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  // The frame's height is known only once its text has been laid out, yet the fill must lie
  // underneath. The text therefore goes into channel 1 first, the background into channel 0
  // afterwards, and ChannelsMerge puts channel 0 at the back.
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(top_left.x + kMargin, top_left.y + kMargin));
  ImGui::BeginGroup();
  // The cursor already sits one margin in, so taking off two margins ends the text one margin
  // before the right edge: with a width of 300, text runs from 6 to 294.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 2.0f * kMargin);
  strong_text("On the lighting desk, send Art-Net to:");
  const std::vector<artnet::NetInterface> shown = send_hint_interfaces(app.artnet_config.interface, app.net_interfaces);
  if (shown.empty()) ImGui::TextUnformatted("No network connection found. Connect to the lighting network, then rescan.");
  for (const artnet::NetInterface& entry : shown) send_address_row(entry, top_left.x + width - kMargin);
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
  ImGui::TextWrapped("Unicast to that address or broadcast on its subnet, UDP port %u, universe %u. Art-Net "
                     "discovery (ArtPoll) is answered automatically.",
                     static_cast<unsigned>(artnet::kArtNetPort), static_cast<unsigned>(app.artnet_config.universe));
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  // After EndGroup the last item is the whole group, so this is the lower edge of everything
  // written inside it.
  const float bottom = ImGui::GetItemRectMax().y + kMargin;
  draw->ChannelsSetCurrent(0);
  const ImGuiStyle& style = ImGui::GetStyle();
  draw->AddRectFilled(top_left, ImVec2(top_left.x + width, bottom), ImGui::GetColorU32(ImGuiCol_FrameBg), style.FrameRounding);
  draw->AddRect(top_left, ImVec2(top_left.x + width, bottom), ImGui::GetColorU32(ImGuiCol_Border), style.FrameRounding);
  draw->ChannelsMerge();
  // The draw list does not move the layout cursor. Moving it to the frame's bottom and submitting
  // an empty item makes the next section start below the frame.
  ImGui::SetCursorScreenPos(ImVec2(top_left.x, bottom));
  ImGui::Dummy(ImVec2(width, 0.0f));
}

// Draws one bar per channel from shared.frame. The caller must hold shared.mutex. Here c is the
// length of the leading block and p the length of a layer's block; both must match the values in
// dmx_meter_bars, which decides how many bars there are.
void artnet_dmx_meter(const App& app, const artnet::ArtNetShared& shared) {
  const artnet::ArtNetConfig& config = app.artnet_config;
  const std::size_t c = config.mode == artnet::PatchMode::Rgb ? 1 : 8;
  const std::size_t p = config.mode == artnet::PatchMode::Rgb ? 5 : 8;
  const std::size_t n = dmx_meter_bars(config.start_address, config.mode,
                                       patched_layer_count(config, app.composition.layers.size()));
  const std::uint16_t start = artnet::effective_start(config.start_address);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  // Reserves the space first, because the rectangles and numbers below bypass ImGui's layout.
  ImGui::Dummy(ImVec2(width, kMeterHeight));
  const float bottom = min.y + kMeterHeight;
  const float baseline = bottom - kMeterBaseline;
  // The lower limit of 1 avoids dividing by zero when there are no bars.
  const float w = width / static_cast<float>(std::max<std::size_t>(n, 1));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImFont* font = ImGui::GetFont();
  for (std::size_t k = 0; k < n; ++k) {
    const float left = min.x + static_cast<float>(k) * w;
    // Shades alternate per layer block after a light leading block: in Full mode bars 0-7 are
    // light, 8-15 dark, 16-23 light. Testing k >= c first keeps the unsigned subtraction from
    // wrapping.
    const bool dark = k >= c && ((k - c) / p) % 2 == 0;
    draw->AddRectFilled(ImVec2(left, min.y), ImVec2(left + w - 1.0f, baseline), dark ? kMeterBlockDark : kMeterBlockLight);
    // DMX channels count from 1 and the frame from 0: start 10 with k = 3 is channel 13, read at
    // index 12. The bar count stops at channel 512, so the index does not pass 511.
    const float v = static_cast<float>(shared.frame[start - 1 + k]) / 255.0f;
    // Screen y grows downwards, so the bar's top is the baseline minus its height. A level of 128
    // gives v of about 0.5 and fills half of the block; a level of 0 draws nothing.
    if (v > 0.0f) draw->AddRectFilled(ImVec2(left, baseline - v * (baseline - min.y)), ImVec2(left + w - 1.0f, baseline), kMeterValue);
    if (k % p == 0) {
      const std::string number = std::to_string(start + k);
      const float height = font->CalcTextSizeA(kMeterNumberSize, FLT_MAX, 0.0f, number.c_str()).y;
      draw->AddText(font, kMeterNumberSize, ImVec2(left, bottom - height), kMeterNumber, number.c_str());
    }
  }
}

void input_status(App& app) {
  if (!app.artnet_rx) {
    ImGui::TextUnformatted("Input is off.");
    return;
  }
  const artnet::ArtNetShared& shared = app.artnet_rx->shared();
  // Held until the function returns, meter included, so the status line, counters and levels
  // describe the same moment. Code called from here must not lock this mutex again.
  std::lock_guard lock(shared.mutex);
  // One time is shared by the status line and the list of seen universes, so both judge age from
  // the same instant.
  const artnet::Clock::time_point now = artnet::Clock::now();
  const InputStatusLine line = input_status_line(shared, now);
  switch (line.tone) {
    case InputStatusLine::Tone::Error: wrapped_text(kAlertRed, line.text); break;
    case InputStatusLine::Tone::Waiting: ImGui::TextUnformatted(line.text.c_str()); break;
    case InputStatusLine::Tone::Receiving: coloured_text(kAccentGreen, line.text); break;
  }
  const std::string seen = seen_universes_text(artnet::seen_universe_numbers(shared, now));
  if (!seen.empty()) weak_text(seen);
  if (shared.notice) weak_wrapped(*shared.notice);
  if (shared.poll_count > 0) weak_text("Answered " + std::to_string(shared.poll_count) + " ArtPoll discovery requests");
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  artnet_dmx_meter(app, shared);
}

// The patch sheet: channel, label and meaning of each row. The meanings take what the channels
// and labels leave of the width; longer ones are cut.
void patch_sheet_grid(const std::vector<artnet::PatchRow>& rows) {
  if (!ImGui::BeginTable("patch_sheet", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) return;
  ImGui::TableSetupColumn("channel", ImGuiTableColumnFlags_WidthFixed);
  ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
  ImGui::TableSetupColumn("meaning", ImGuiTableColumnFlags_WidthStretch);
  for (const artnet::PatchRow& row : rows) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    monospace_text(std::to_string(row.channel));
    ImGui::TableSetColumnIndex(1);
    ImGui::TextUnformatted(row.label.c_str());
    ImGui::TableSetColumnIndex(2);
    elided_text(row.meaning, {}, true);
  }
  ImGui::EndTable();
}

void patch_sheet_section(const App& app, const std::vector<artnet::PatchRow>& rows) {
  strong_text("Patch sheet");
  ImGui::SameLine();
  // The part after ## is not displayed; it only makes the button's id distinct.
  if (ImGui::SmallButton("Copy##patch_sheet")) ImGui::SetClipboardText(artnet_patch_text(app).c_str());
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Copy as text for your lighting designer");
  const float row_height = ImGui::GetTextLineHeight() + 2.0f * ImGui::GetStyle().CellPadding.y;
  // The list is as tall as its rows until it reaches the cap, then scrolls. With rows of 17
  // points, 15 rows need 259 and fit, while 16 would need 276 and are held to 260.
  const float height = std::min(kPatchSheetMaxHeight, row_height * static_cast<float>(rows.size()) + 4.0f);
  ImGui::BeginChild("patch_sheet_scroll", ImVec2(0.0f, height), false);
  patch_sheet_grid(rows);
  // Called whatever BeginChild returned, unlike the table and combo calls, which are closed only
  // if they opened.
  ImGui::EndChild();
}

}  // namespace

// Splits the number into its bit fields: the low four bits are the universe, the next four the
// subnet, and the rest the net. For example 291 (0x123) reads as net 1, subnet 2, universe 3.
std::string universe_parts_text(std::uint16_t universe) {
  return "net " + std::to_string(universe >> 8) + " \u00b7 subnet " + std::to_string((universe >> 4) & 15) +
         " \u00b7 universe " + std::to_string(universe & 15);
}

// The fixed form also gives the show's layer count, so the user can compare it with the patched
// size.
std::string patch_size_text(const artnet::ArtNetConfig& config, std::size_t show_layers) {
  if (config.patched_layers > 0) {
    return "fixed: " + std::to_string(artnet::patch_channel_count(config.mode, config.patched_layers)) +
           " channels (" + std::to_string(show_layers) + " in the show)";
  }
  return "follows the show (" + std::to_string(show_layers) +
         " now): " + std::to_string(artnet::patch_channel_count(config.mode, show_layers)) + " channels";
}

std::string interface_choice_text(const std::optional<artnet::Ipv4Address>& chosen,
                                  const std::vector<artnet::NetInterface>& interfaces) {
  if (!chosen) return "All networks";
  if (std::optional<artnet::NetInterface> found = artnet::find_interface_by_address(interfaces, *chosen)) {
    return interface_item_text(*found);
  }
  // A chosen address that is not in the list is still shown and kept, rather than falling back to
  // all networks.
  return chosen->to_string() + " (not connected)";
}

std::vector<artnet::NetInterface> send_hint_interfaces(const std::optional<artnet::Ipv4Address>& chosen,
                                                       const std::vector<artnet::NetInterface>& interfaces) {
  std::vector<artnet::NetInterface> shown;
  for (const artnet::NetInterface& entry : interfaces) {
    // With a choice, only that address matches, so the result is empty when its interface is gone
    // and the hint shows its "no network" message. Without one, loopback addresses (127.x.x.x) are
    // left out, as a desk on another machine cannot reach them; an explicitly chosen loopback
    // address is still listed.
    if (chosen ? entry.address == *chosen : entry.address.octets[0] != 127) shown.push_back(entry);
  }
  return shown;
}

// Reads several fields of the shared state, so the caller must hold its mutex. The order sets the
// priority: an error hides any reception, and "waiting" applies only until a first packet is
// recorded. After that the tone stays Receiving, and the growing age shows a silent desk.
InputStatusLine input_status_line(const artnet::ArtNetShared& shared, artnet::Clock::time_point now) {
  if (shared.error) return {InputStatusLine::Tone::Error, *shared.error};
  if (!shared.last_packet) return {InputStatusLine::Tone::Waiting, "Listening, waiting for DMX on this universe..."};
  const std::string from = shared.last_source ? " from " + shared.last_source->address.to_string() : "";
  const double ago = std::chrono::duration<double>(now - *shared.last_packet).count();
  char text[160];
  // snprintf cuts text that does not fit and still terminates it.
  std::snprintf(text, sizeof(text), "Receiving%s \u00b7 %llu frames \u00b7 last %.1fs ago", from.c_str(),
                static_cast<unsigned long long>(shared.frame_count), ago);
  return {InputStatusLine::Tone::Receiving, text};
}

std::string seen_universes_text(const std::vector<std::uint16_t>& universes) {
  // The empty string tells input_status to draw no line. Universes 1 and 4 would give "[1, 4]".
  if (universes.empty()) return {};
  std::string list;
  for (std::size_t i = 0; i < universes.size(); ++i) {
    if (i > 0) list += ", ";
    list += std::to_string(universes[i]);
  }
  return "Also seen on the network: universes [" + list + "]";
}

std::size_t dmx_meter_bars(std::uint16_t start_address, artnet::PatchMode mode, std::size_t patched_layers) {
  const std::size_t c = mode == artnet::PatchMode::Rgb ? 1 : 8;
  const std::size_t p = mode == artnet::PatchMode::Rgb ? 5 : 8;
  // Channels left up to and including 512: an effective start of 1 leaves 512, and 500 leaves 13.
  const std::size_t room = 513u - artnet::effective_start(start_address);
  // At most four layers are shown, which keeps the bars readable. From start 1, Full mode with 2
  // layers gives 8 + 16 = 24 bars, and Rgb with 10 layers gives 1 + 20 = 21.
  return std::min(room, c + std::min<std::size_t>(patched_layers, 4) * p);
}

std::string artnet_patch_text(const App& app) {
  const artnet::ArtNetConfig& config = app.artnet_config;
  return artnet::patch_copy_text(config.mode, config.universe, config.start_address, patch_rows(app));
}

// Draws into the ImGui window that is current and opens none itself, so it must be called between
// that window's Begin and End.
void artnet_window(App& app) {
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(
      "Control Kavaleon from a lighting console over Art-Net. Faders take over only when they move, so the desk and "
      "the mouse can share control.");
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  // Comes first so that the sections below already use the values edited in this frame.
  settings_grid(app);
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  artnet_send_hint(app);
  ImGui::Separator();
  input_status(app);
  ImGui::Separator();
  // The rows are rebuilt each frame, so renamed layers and changed settings show up without any
  // cache to refresh.
  patch_sheet_section(app, patch_rows(app));
}

}  // namespace kv::ui

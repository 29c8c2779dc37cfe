/*
 * Turns DMX frames into changes of the show, and builds the patch sheet that describes the same
 * channels. Each frame is compared with the one kept in the apply state: faders act when their
 * value moves, the clock and stop channels on an upward crossing, and triggers through a debounce
 * that needs two equal frames. The composition block runs first, then the layer blocks, and at the
 * end the frame becomes the previous one. The row tables and the apply functions share their
 * channel offsets by position alone, so a change to one needs the same change in the other.
 */
#include "artnet/dmx_patch.h"

#include <algorithm>
#include <array>

namespace kv::artnet {
namespace {

constexpr std::uint16_t kLastChannel = 512;
constexpr std::uint8_t kCrossing = 128;

struct RowSpec {
  std::string_view label;
  std::string_view meaning;
};

// Row k describes channel start + k, so the order here must match the offsets s + 1 to s + 6 used
// in apply_full_composition.
constexpr std::array<RowSpec, 8> kFullComposition = {{
    {"Master dimmer", "0-255 = 0-100%"},
    {"Column trigger", "N = fire column N, 0 = none"},
    {"Tap tempo", "cross 128 upward = tap"},
    {"Resync beat", "cross 128 upward = downbeat"},
    {"Stop all clips", "cross 128 upward = stop"},
    {"Master effect 1 amount", "0-255 = 0-100%"},
    {"BPM", "value + 40 (1-255 = 41-295), 0 = ignore"},
    {"(reserved)", ""},
}};

// Row k describes the layer's base channel + k, as read in apply_full_layers.
constexpr std::array<RowSpec, 8> kFullLayer = {{
    {"Opacity", "0-255 = 0-100%"},
    {"Clip trigger", "N = play clip in column N, 0 = stop"},
    {"Clip speed", "64 = 1x, 128 = 2x, 255 \u2248 4x"},
    {"Blend mode", "0 Normal, 32 Add, 64 Multiply, 96 Screen, 128 Overlay, 160 Difference, 192 Lighten, 224 Darken"},
    {"Effect 1 amount", "0-255 = 0-100%"},
    {"Effect 2 amount", "0-255 = 0-100%"},
    {"Scale", "64 = 100%, 128 = 200%"},
    {"Rotation", "0 = -180\u00b0, 128 = 0\u00b0, 255 = +180\u00b0"},
}};

constexpr std::array<RowSpec, 5> kRgbLayer = {{
    {"Dimmer", "0-255 = 0-100%"},
    {"Speed", "64 = 1x, 128 = 2x, 255 \u2248 4x (playing clip)"},
    {"Red", "0-255 (playing clip's colour)"},
    {"Green", "0-255"},
    {"Blue", "0-255"},
}};

float unit(std::uint8_t v) { return static_cast<float>(v) / 255.0f; }

// The playing index may point past the cells or at an empty one; both give null, as does a layer
// that plays nothing.
Clip* playing_clip(Layer& layer) {
  if (!layer.playing || *layer.playing >= layer.clips.size()) return nullptr;
  std::optional<Clip>& cell = layer.clips[static_cast<std::size_t>(*layer.playing)];
  return cell ? &*cell : nullptr;
}

// Reads the channels of one frame against the previous one.
class FrameReader {
 public:
  FrameReader(std::span<const std::uint8_t> frame, const std::vector<std::uint8_t>& previous, std::uint16_t start)
      : frame_(frame), previous_(previous), start_(start) {}

  bool present(std::uint32_t channel) const {
    // The test for 0 comes first because channel - 1 would wrap. The channel must be in both
    // frames, so channels added by a longer frame can act from the frame after it.
    return channel >= 1 && channel - 1 < frame_.size() && channel - 1 < previous_.size();
  }
  bool changed(std::uint32_t channel) const { return present(channel) && value(channel) != before(channel); }
  // No bounds check here or in before(): callers test present() first.
  std::uint8_t value(std::uint32_t channel) const { return frame_[channel - 1]; }
  std::uint8_t before(std::uint32_t channel) const { return previous_[channel - 1]; }
  bool crossed_up(std::uint32_t channel) const {
    return present(channel) && before(channel) < kCrossing && value(channel) >= kCrossing;
  }
  std::uint16_t start() const { return start_; }

 private:
  std::span<const std::uint8_t> frame_;
  // Refers to the apply state's own vector, so that vector must not change while the reader is in
  // use.
  const std::vector<std::uint8_t>& previous_;
  std::uint16_t start_;
};

// Runs the debounce of a present trigger channel; the value to act on, when it fires.
std::optional<std::uint8_t> debounce(DmxApplyState& state, const FrameReader& reader, std::uint32_t channel) {
  const auto key = static_cast<std::uint16_t>(channel - reader.start());
  auto [it, added] = state.debounce.try_emplace(key);
  TriggerDebounce& d = it->second;
  // Seeding with the previous frame's value makes a trigger held since priming count as already
  // fired.
  if (added) d = {reader.before(channel), reader.before(channel), 0};
  const std::uint8_t v = reader.value(channel);
  if (v == d.fired) {
    // Returning to the fired value breaks the run. After 3 has fired, the frames 5, 3, 5 do not
    // fire 5, since its count restarts at 1.
    d.repeats = 0;
    return std::nullopt;
  }
  if (v == d.pending) {
    if (d.repeats < 255) d.repeats += 1;
    // The first frame with a new value set the count to 1, so the second one fires. The frames 5,
    // 4, 4 fire 4 and skip 5, which a fader passed on its way.
    if (d.repeats >= 2) {
      d.fired = v;
      d.repeats = 0;
      return v;
    }
    return std::nullopt;
  }
  d.pending = v;
  d.repeats = 1;
  return std::nullopt;
}

std::size_t layers_in_patch(const Composition& composition, std::uint16_t patched_layers) {
  return patched_layers == 0 ? composition.layers.size()
                             : std::min<std::size_t>(composition.layers.size(), patched_layers);
}

void apply_rgb(const FrameReader& reader, std::size_t layers, Composition& composition) {
  const std::uint32_t s = reader.start();
  // A block is entered when its first channel is at most 512; present() drops the rest of a cut
  // block. From start 500, layer 2 begins at 511 and is entered, while layer 3 would begin at 516
  // and ends the loop.
  for (std::size_t i = 0; i < layers && s + 1 + 5 * i <= kLastChannel; ++i) {
    const auto base = static_cast<std::uint32_t>(s + 1 + 5 * i);
    Layer& layer = composition.layers[i];
    if (reader.changed(base)) layer.opacity = unit(reader.value(base));
    Clip* clip = playing_clip(layer);
    // The dimmer above belongs to the layer and works without a clip; speed and colour need one
    // that is playing.
    if (clip == nullptr) continue;
    if (reader.changed(base + 1)) clip->speed = static_cast<float>(reader.value(base + 1)) / 64.0f;
    for (std::uint32_t c = 0; c < 3; ++c) {
      if (reader.changed(base + 2 + c)) clip->color[c] = unit(reader.value(base + 2 + c));
    }
  }
}

void apply_full_composition(DmxApplyState& state, const FrameReader& reader, Composition& composition,
                            DmxTempo& tempo) {
  const std::uint32_t s = reader.start();
  // Tests present(), not changed(): the second frame of a held value shows no change, yet the
  // debounce has to count it.
  if (reader.present(s + 1)) {
    if (std::optional<std::uint8_t> v = debounce(state, reader, s + 1)) {
      // Value 3 fires column index 2. A 0 or a number past the columns does nothing here but still
      // counts as fired, so sending 0 for two frames lets the same column fire again.
      if (*v >= 1 && *v <= composition.columns) composition.trigger_column(*v - 1u);
    }
  }
  if (reader.crossed_up(s + 2)) tempo.tap();
  if (reader.crossed_up(s + 3)) tempo.resync();
  if (reader.crossed_up(s + 4)) {
    // Stops every layer of the show, also those outside a fixed patch.
    for (Layer& layer : composition.layers) layer.stop();
  }
  if (reader.changed(s + 5) && !composition.master_effects.empty()) {
    composition.master_effects.front().amount = unit(reader.value(s + 5));
  }
  if (reader.changed(s + 6) && reader.value(s + 6) != 0) {
    const float target = std::clamp(static_cast<float>(reader.value(s + 6)) + 40.0f, 20.0f, 400.0f);
    // A target equal to the current tempo is skipped: 80 gives 120, which leaves a clock at 120
    // alone.
    if (target != tempo.bpm()) tempo.set_bpm(target);
  }
}

void apply_full_layers(DmxApplyState& state, const FrameReader& reader, std::size_t layers, Composition& composition) {
  const std::uint32_t s = reader.start();
  for (std::size_t i = 0; i < layers && s + 8 + 8 * i <= kLastChannel; ++i) {
    const auto base = static_cast<std::uint32_t>(s + 8 + 8 * i);
    Layer& layer = composition.layers[i];
    if (reader.changed(base)) layer.opacity = unit(reader.value(base));
    // The trigger is handled before the speed below, so a speed change in the same frame goes to
    // the newly started clip.
    if (reader.present(base + 1)) {
      if (std::optional<std::uint8_t> v = debounce(state, reader, base + 1)) {
        if (*v == 0) {
          layer.stop();
        } else if (*v <= layer.clips.size() && layer.clips[*v - 1u].has_value()) {
          layer.trigger(*v - 1u);
        }
      }
    }
    if (reader.changed(base + 2)) {
      // Without a playing clip the move is lost: the frame is stored as previous anyway, so a clip
      // started later keeps its own speed.
      if (Clip* clip = playing_clip(layer)) clip->speed = static_cast<float>(reader.value(base + 2)) / 64.0f;
    }
    // The division gives 0 to 7 (31 is 0, 32 is 1, 255 is 7), so kAllBlendModes needs at least
    // eight entries in the order of the patch sheet.
    if (reader.changed(base + 3)) layer.blend = kAllBlendModes[reader.value(base + 3) / 32];
    if (reader.changed(base + 4) && !layer.effects.empty()) layer.effects[0].amount = unit(reader.value(base + 4));
    if (reader.changed(base + 5) && layer.effects.size() >= 2) layer.effects[1].amount = unit(reader.value(base + 5));
    if (reader.changed(base + 6)) {
      // The floor keeps the scale above zero when the channel is at 0.
      layer.transform.scale = std::max(static_cast<float>(reader.value(base + 6)) / 64.0f, 0.01f);
    }
    if (reader.changed(base + 7)) {
      // Dividing by 127 makes 255 exactly +180. Value 1 is then already -180 and value 0 about
      // -181.4, which the clamp below brings back to -180.
      const float degrees = (static_cast<float>(reader.value(base + 7)) - 128.0f) / 127.0f * 180.0f;
      layer.transform.rotation = std::clamp(degrees, -180.0f, 180.0f);
    }
  }
}

void add_row(std::vector<PatchRow>& rows, std::string label, std::uint32_t channel, std::string_view meaning) {
  rows.push_back({std::move(label), static_cast<std::uint16_t>(channel), std::string(meaning)});
}

// One block of rows per layer name from channel `first`, up to channel 512.
template <std::size_t N>
void add_layer_rows(std::vector<PatchRow>& rows, const std::vector<std::string>& names, std::uint32_t first,
                    const std::array<RowSpec, N>& block) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t k = 0; k < N; ++k) {
      const auto channel = static_cast<std::uint32_t>(first + N * i + k);
      // Channels rise from row to row, so the first one past 512 ends the whole list, not just
      // this block.
      if (channel > kLastChannel) return;
      add_row(rows, names[i] + ": " + std::string(block[k].label), channel, block[k].meaning);
    }
  }
}

}  // namespace

std::uint16_t effective_start(std::uint16_t start_address) {
  return std::clamp<std::uint16_t>(start_address, 1, kLastChannel);
}

void apply_dmx_frame(DmxApplyState& state, std::span<const std::uint8_t> frame, std::uint16_t start_address,
                     PatchMode mode, std::uint16_t patched_layers, Composition& composition, DmxTempo& tempo) {
  const std::uint16_t s = effective_start(start_address);
  // Priming stores the frame without acting on it, so parked faders do not overwrite the show.
  if (!state.primed) {
    state.previous.assign(frame.begin(), frame.end());
    state.primed = true;
    state.debounce.clear();
    return;
  }
  const FrameReader reader(frame, state.previous, s);
  if (reader.changed(s)) composition.master_opacity = unit(reader.value(s));
  const std::size_t layers = layers_in_patch(composition, patched_layers);
  if (mode == PatchMode::Rgb) {
    apply_rgb(reader, layers, composition);
  } else {
    // The composition goes first, so a clip trigger that fires in the same frame as a column
    // trigger or stop-all has the last word on its layer.
    apply_full_composition(state, reader, composition, tempo);
    apply_full_layers(state, reader, layers, composition);
  }
  // Has to come last, because the reader compares against this vector.
  state.previous.assign(frame.begin(), frame.end());
}

std::vector<PatchRow> dmx_patch_sheet(std::uint16_t start_address, PatchMode mode,
                                      const std::vector<std::string>& layer_names) {
  const std::uint32_t s = effective_start(start_address);
  std::vector<PatchRow> rows;
  if (mode == PatchMode::Rgb) {
    add_row(rows, "Comp: Master dimmer", s, "0-255 = 0-100%");
    add_layer_rows(rows, layer_names, s + 1, kRgbLayer);
    return rows;
  }
  // No stop at 512 here: start 510 lists channels 510 to 517.
  for (std::size_t k = 0; k < kFullComposition.size(); ++k) {
    add_row(rows, "Comp: " + std::string(kFullComposition[k].label), static_cast<std::uint32_t>(s + k),
            kFullComposition[k].meaning);
  }
  add_layer_rows(rows, layer_names, s + 8, kFullLayer);
  return rows;
}

std::vector<std::string> patched_layer_names(const std::vector<std::string>& show_names, std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    names.push_back(i < show_names.size() ? show_names[i] : "Layer " + std::to_string(i + 1) + " (not in show)");
  }
  return names;
}

std::vector<std::string> patch_sheet_text(const std::vector<PatchRow>& rows) {
  std::vector<std::string> lines;
  for (const PatchRow& row : rows) lines.push_back(std::to_string(row.channel) + "\t" + row.label + "\t" + row.meaning);
  return lines;
}

std::string_view patch_mode_name(PatchMode mode) {
  return mode == PatchMode::Rgb ? "RGB (master + dimmer, speed, RGB per layer)" : "Full (8 + 8 per layer)";
}

std::size_t patch_channel_count(PatchMode mode, std::size_t layers) {
  // Not cut at 512: 64 layers in the Full layout give 520.
  return mode == PatchMode::Rgb ? 1 + 5 * layers : 8 + 8 * layers;
}

std::string patch_copy_text(PatchMode mode, std::uint16_t universe, std::uint16_t start_address,
                            const std::vector<PatchRow>& rows) {
  std::string text = "Kavaleon DMX patch (" + std::string(patch_mode_name(mode)) + ") - universe " +
                     std::to_string(universe) + ", start " + std::to_string(start_address) +
                     "\nCh\tFunction\tValues\n";
  const std::vector<std::string> lines = patch_sheet_text(rows);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Line breaks go between rows, so the text ends without one.
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

}  // namespace kv::artnet

#pragma once
// The DMX patch: which channel of the received universe drives which control of the show, in
// the Full and RGB layouts, applied frame by frame on the UI thread; and the patch sheet that is
// handed to the lighting designer.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "artnet/artnet_config.h"
#include "model/composition.h"

namespace kv::artnet {

// The beat clock as the tap, resync and tempo channels drive it.
class DmxTempo {
 public:
  virtual ~DmxTempo() = default;
  virtual float bpm() const = 0;
  virtual void tap() = 0;
  virtual void resync() = 0;
  // Changes the tempo so that the beat count carries on.
  virtual void set_bpm(float bpm) = 0;
};

// A trigger channel's debounce: a new value acts on the second consecutive frame that carries
// it, once.
struct TriggerDebounce {
  std::uint8_t fired = 0;    // the value that last acted
  std::uint8_t pending = 0;  // the candidate
  std::uint8_t repeats = 0;  // consecutive frames showing the candidate, up to 255
};

struct DmxApplyState {
  std::vector<std::uint8_t> previous;  // the frame applied last
  bool primed = false;
  std::map<std::uint16_t, TriggerDebounce> debounce;  // by channel offset from the start address

  // After a receiver start or a change of universe, start address or layout: the next frame
  // only primes.
  void reset() {
    primed = false;
    debounce.clear();
  }
};

// The start address as the patch uses it: 0 is 1, above 512 is 512.
std::uint16_t effective_start(std::uint16_t start_address);

// Applies one frame: only channels that changed since the previous frame act, triggers are
// debounced, and the first frame after a reset only primes. The patch covers `patched_layers`
// layers of the show (0: all of them); layers past a fixed patch stay on mouse and MIDI.
void apply_dmx_frame(DmxApplyState& state, std::span<const std::uint8_t> frame, std::uint16_t start_address,
                     PatchMode mode, std::uint16_t patched_layers, Composition& composition, DmxTempo& tempo);

struct PatchRow {
  std::string label;
  std::uint16_t channel = 0;
  std::string meaning;
  bool operator==(const PatchRow&) const = default;
};

// One block of layer rows per name, up to channel 512 (the Full composition block is always
// listed whole).
std::vector<PatchRow> dmx_patch_sheet(std::uint16_t start_address, PatchMode mode,
                                      const std::vector<std::string>& layer_names);

// The names of the patched layers: the show's, then "Layer {} (not in show)".
std::vector<std::string> patched_layer_names(const std::vector<std::string>& show_names, std::size_t count);

// "{channel}\t{label}\t{meaning}" per row.
std::vector<std::string> patch_sheet_text(const std::vector<PatchRow>& rows);

// The layout's name as the window's combo shows it.
std::string_view patch_mode_name(PatchMode mode);

// Channels the patch takes for that many layers: 8 + 8 per layer, or 1 + 5 per layer.
std::size_t patch_channel_count(PatchMode mode, std::size_t layers);

// The patch sheet as the window copies it: a title line, the column titles, then the rows.
std::string patch_copy_text(PatchMode mode, std::uint16_t universe, std::uint16_t start_address,
                            const std::vector<PatchRow>& rows);

}  // namespace kv::artnet

// The frame update's Art-Net step: the receiver follows the settings, and the DMX frames it
// took are applied to the show by the patch.
#include "app/app.h"

namespace kv {
namespace {

// The beat clock as the DMX tap, resync and tempo channels drive it.
class ClockTempo final : public artnet::DmxTempo {
 public:
  explicit ClockTempo(BeatClock& clock) : clock_(clock) {}
  float bpm() const override { return clock_.bpm(); }
  void tap() override { clock_.tap(); }
  void resync() override { clock_.resync(); }
  void set_bpm(float bpm) override { clock_.set_bpm(clamp_bpm(bpm)); }

 private:
  BeatClock& clock_;
};

DmxApplied applied_from(const artnet::ArtNetConfig& config) {
  return {config.universe, config.start_address, config.mode};
}

}  // namespace

void App::update_artnet() {
  const artnet::ArtNetConfig& config = artnet_config;
  if (!artnet_rx) {
    if (!config.enabled) return;
    Result<artnet::ArtNetReceiver> started = artnet::ArtNetReceiver::start(config.universe, config.interface, artnet_listen_);
    if (!started) {
      // Switched off, so the next attempt is the user's.
      status = started.error();
      artnet_config.enabled = false;
      return;
    }
    artnet_rx.emplace(std::move(*started));
    artnet_started_interface = config.interface;
    artnet_applied = applied_from(config);
    dmx_state.reset();
  } else if (!config.enabled) {
    artnet_rx.reset();  // the handle's end stops the thread
    return;
  }

  if (config.interface != artnet_started_interface) {
    Result<artnet::ArtNetReceiver> restarted =
        artnet::ArtNetReceiver::start(config.universe, config.interface, artnet_listen_);
    if (!restarted) {
      status = restarted.error();
      artnet_rx.reset();
      artnet_config.enabled = false;
      return;
    }
    *artnet_rx = std::move(*restarted);  // the old thread is told to stop
    artnet_started_interface = config.interface;
  }

  if (applied_from(config) != artnet_applied) {
    artnet_rx->set_universe(config.universe);
    artnet_applied = applied_from(config);
    dmx_state.reset();
  }

  ClockTempo tempo(clock);
  for (const artnet::DmxFrame& frame : artnet_rx->take_frames()) {
    artnet::apply_dmx_frame(dmx_state, frame, config.start_address, config.mode, config.patched_layers, composition,
                            tempo);
  }
}

}  // namespace kv

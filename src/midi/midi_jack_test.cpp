// MIDI input through RtMidi's JACK API against a private JACK server (dummy backend), with a
// controller made of a virtual output port: messages arrive as events, and a port that goes
// away and comes back is found again by a rescan.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "midi/jack_fixture.h"
#include "midi/midi_input.h"

namespace kv::midi {
namespace {

using control::MidiEvent;
using control::MidiKind;
using namespace std::chrono_literals;

// The control that makes sure a connection is live; its repeats may still come in later.
constexpr MidiKind kWarmUp = MidiKind::cc(15, 127);

// Waits (at most 5 s) for `count` events other than warm-up repeats.
std::vector<MidiEvent> wait_for_events(MidiInputs& inputs, std::size_t count) {
  std::vector<MidiEvent> events;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (events.size() < count && std::chrono::steady_clock::now() < deadline) {
    for (MidiEvent& event : inputs.take_events()) {
      if (event.kind != kWarmUp) events.push_back(std::move(event));
    }
    std::this_thread::sleep_for(2ms);
  }
  return events;
}

// Sends a control change until it arrives, so that the connection is known to be live, and
// returns it.
std::vector<MidiEvent> warm_up(testing::VirtualController& controller, MidiInputs& inputs, std::uint8_t value) {
  std::vector<MidiEvent> events;
  const Status live = controller.send_until({0xBF, 127, value}, [&] {
    for (MidiEvent& event : inputs.take_events()) events.push_back(std::move(event));
    return !events.empty();
  });
  EXPECT_TRUE(live) << live.error();
  return events;
}

std::unique_ptr<testing::VirtualController> controller(const std::string& client) {
  Result<std::unique_ptr<testing::VirtualController>> made = testing::VirtualController::open(client, "out");
  EXPECT_TRUE(made) << made.error();
  return made ? std::move(*made) : nullptr;
}

TEST(MidiJack, WithoutAnyMidiServiceTheInputsSaySo) {
  // No server has this name, and without a sound card the ALSA sequencer cannot be opened.
  const char* old = std::getenv("JACK_DEFAULT_SERVER");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("JACK_DEFAULT_SERVER", "kv_no_such_server", 1);
  MidiInputs inputs(system_midi_ports());
  if (saved) {
    ::setenv("JACK_DEFAULT_SERVER", saved->c_str(), 1);
  } else {
    ::unsetenv("JACK_DEFAULT_SERVER");
  }
  if (std::filesystem::exists("/dev/snd/seq")) GTEST_SKIP() << "this machine has an ALSA sequencer";
  EXPECT_EQ(inputs.connection_count(), 0u);
  ASSERT_TRUE(inputs.error());
  EXPECT_NE(inputs.error()->find("MIDI input is not available here"), std::string::npos) << *inputs.error();
  EXPECT_NE(inputs.error()->find("ALSA"), std::string::npos) << *inputs.error();
  EXPECT_NE(inputs.error()->find("JACK"), std::string::npos) << *inputs.error();
}

TEST(MidiJack, ControllerMessagesArriveAndAReturningPortIsFoundByRescan) {
  std::string why;
  auto server = testing::JackServer::start("ports", &why);
  if (!server) GTEST_SKIP() << "No JACK server for the MIDI test: " << why;

  auto knobs = controller("kv-knobs");
  ASSERT_TRUE(knobs);
  MidiInputs inputs(system_midi_ports());
  ASSERT_EQ(inputs.connection_names(), std::vector<std::string>{knobs->port_name()})
      << inputs.error().value_or("no error");
  EXPECT_FALSE(inputs.error());
  const std::vector<MidiEvent> first = warm_up(*knobs, inputs, 1);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front(), (MidiEvent{knobs->port_name(), 1.0f / 127.0f, kWarmUp}));

  ASSERT_TRUE(knobs->send({0xB0, 7, 127}));
  ASSERT_TRUE(knobs->send({0xF8}));  // clock: not an event
  ASSERT_TRUE(knobs->send({0x99, 36, 100}));
  ASSERT_TRUE(knobs->send({0x89, 36, 0}));
  const std::vector<MidiEvent> events = wait_for_events(inputs, 3);
  EXPECT_EQ(events, (std::vector<MidiEvent>{{knobs->port_name(), 1.0f, MidiKind::cc(0, 7)},
                                            {knobs->port_name(), 1.0f, MidiKind::note(9, 36)},
                                            {knobs->port_name(), 0.0f, MidiKind::note(9, 36)}}));

  // A second controller appears: only a rescan opens it.
  auto pads = controller("kv-pads");
  ASSERT_TRUE(pads);
  EXPECT_EQ(inputs.connection_count(), 1u);
  inputs.rescan();
  EXPECT_EQ(inputs.connection_names(), (std::vector<std::string>{knobs->port_name(), pads->port_name()}));

  // Unplugged with a rescan while it is away, then plugged back.
  const std::string knobs_name = knobs->port_name();
  knobs.reset();
  inputs.rescan();
  EXPECT_EQ(inputs.connection_names(), std::vector<std::string>{pads->port_name()});
  knobs = controller("kv-knobs");
  inputs.rescan();
  EXPECT_EQ(inputs.connection_names(), (std::vector<std::string>{pads->port_name(), knobs_name}));
  warm_up(*knobs, inputs, 2);
  ASSERT_TRUE(knobs->send({0xB0, 7, 0}));
  EXPECT_EQ(wait_for_events(inputs, 1), (std::vector<MidiEvent>{{knobs_name, 0.0f, MidiKind::cc(0, 7)}}));

  // Unplugged and plugged back between two rescans: the connection is made anew.
  pads.reset();
  pads = controller("kv-pads");
  inputs.rescan();
  EXPECT_EQ(inputs.connection_names(), (std::vector<std::string>{pads->port_name(), knobs_name}));
  warm_up(*pads, inputs, 3);
  ASSERT_TRUE(pads->send({0x90, 40, 1}));
  EXPECT_EQ(wait_for_events(inputs, 1), (std::vector<MidiEvent>{{pads->port_name(), 1.0f, MidiKind::note(0, 40)}}));
  EXPECT_FALSE(inputs.error()) << *inputs.error();
}

}  // namespace
}  // namespace kv::midi

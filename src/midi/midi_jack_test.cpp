// MIDI input through RtMidi's JACK API against a private JACK server (dummy backend), with a
// controller made of a virtual output port: messages arrive as events, and a port that goes
// away and comes back, or a server that stops and starts again, is found again by a rescan.
#include <gtest/gtest.h>

#include <algorithm>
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

// Sends the message again every 20 ms until `expected` is among the events (at most 10 s):
// a new connection is routed from a later JACK cycle on, and a loaded machine can make a
// client miss a cycle and its messages. Other events (earlier repeats) are passed over.
bool arrives(testing::VirtualController& controller, MidiInputs& inputs, const std::vector<std::uint8_t>& bytes,
             const MidiEvent& expected) {
  const Status arrived = controller.send_until(bytes, [&] {
    const std::vector<MidiEvent> events = inputs.take_events();
    return std::find(events.begin(), events.end(), expected) != events.end();
  });
  EXPECT_TRUE(arrived) << "expected " << control::midi_control_text(expected.kind) << " = " << expected.value
                       << " from " << expected.port;
  return static_cast<bool>(arrived);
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
  const std::string knobs_name = knobs->port_name();
  EXPECT_TRUE(arrives(*knobs, inputs, {0xB0, 7, 127}, {knobs_name, 1.0f, MidiKind::cc(0, 7)}));
  EXPECT_TRUE(arrives(*knobs, inputs, {0x99, 36, 100}, {knobs_name, 1.0f, MidiKind::note(9, 36)}));
  EXPECT_TRUE(arrives(*knobs, inputs, {0x89, 36, 0}, {knobs_name, 0.0f, MidiKind::note(9, 36)}));
  EXPECT_TRUE(arrives(*knobs, inputs, {0x90, 36, 0}, {knobs_name, 0.0f, MidiKind::note(0, 36)})) << "velocity 0";

  // A second controller appears: only a rescan opens it.
  auto pads = controller("kv-pads");
  ASSERT_TRUE(pads);
  EXPECT_EQ(inputs.connection_count(), 1u);
  inputs.rescan();
  EXPECT_EQ(inputs.connection_names(), (std::vector<std::string>{knobs->port_name(), pads->port_name()}));

  // Unplugged with a rescan while it is away, then plugged back.
  knobs.reset();
  inputs.rescan();
  EXPECT_EQ(inputs.connection_names(), std::vector<std::string>{pads->port_name()});
  knobs = controller("kv-knobs");
  inputs.rescan();
  EXPECT_EQ(inputs.connection_names(), (std::vector<std::string>{pads->port_name(), knobs_name}));
  EXPECT_TRUE(arrives(*knobs, inputs, {0xB0, 7, 0}, {knobs_name, 0.0f, MidiKind::cc(0, 7)}));

  // Unplugged and plugged back between two rescans: the connection is made anew.
  pads.reset();
  pads = controller("kv-pads");
  inputs.rescan();
  EXPECT_EQ(inputs.connection_names(), (std::vector<std::string>{pads->port_name(), knobs_name}));
  EXPECT_TRUE(arrives(*pads, inputs, {0x90, 40, 1}, {pads->port_name(), 1.0f, MidiKind::note(0, 40)}));
  EXPECT_FALSE(inputs.error()) << *inputs.error();
}

TEST(MidiJack, RescanAfterTheServerStoppedOrRestartedReopensTheControllers) {
  std::string why;
  auto server = testing::JackServer::start("restart", &why);
  if (!server) GTEST_SKIP() << "No JACK server for the MIDI test: " << why;
  auto knobs = controller("kv-knobs");
  auto pads = controller("kv-pads");
  ASSERT_TRUE(knobs && pads);
  const std::string knobs_name = knobs->port_name();
  const std::string pads_name = pads->port_name();
  MidiInputs inputs(system_midi_ports());
  ASSERT_EQ(inputs.connection_names(), (std::vector<std::string>{knobs_name, pads_name}))
      << inputs.error().value_or("no error");
  EXPECT_TRUE(arrives(*knobs, inputs, {0xB0, 1, 127}, {knobs_name, 1.0f, MidiKind::cc(0, 1)}));

  // The server stops, and its controllers with it: a rescan finds no service and keeps nothing.
  server->stop();
  knobs.reset();
  pads.reset();
  inputs.rescan();
  EXPECT_EQ(inputs.connection_count(), 0u);
  ASSERT_TRUE(inputs.error());
  EXPECT_NE(inputs.error()->find("MIDI input is not available here"), std::string::npos) << *inputs.error();

  // Started again, with a controller on it: the next rescan opens it, and it drives events.
  ASSERT_TRUE(server->restart());
  knobs = controller("kv-knobs");
  ASSERT_TRUE(knobs);
  inputs.rescan();
  ASSERT_EQ(inputs.connection_names(), std::vector<std::string>{knobs_name}) << inputs.error().value_or("no error");
  EXPECT_FALSE(inputs.error());
  EXPECT_TRUE(arrives(*knobs, inputs, {0xB0, 1, 0}, {knobs_name, 0.0f, MidiKind::cc(0, 1)}));

  // Stopped and started again between two rescans: the connection to the old server is let go,
  // and a controller that comes back under the same name is live again.
  server->stop();
  knobs.reset();
  ASSERT_TRUE(server->restart());
  inputs.rescan();
  EXPECT_EQ(inputs.connection_count(), 0u);
  EXPECT_FALSE(inputs.error()) << *inputs.error();
  knobs = controller("kv-knobs");
  ASSERT_TRUE(knobs);
  inputs.rescan();
  ASSERT_EQ(inputs.connection_names(), std::vector<std::string>{knobs_name}) << inputs.error().value_or("no error");
  EXPECT_TRUE(arrives(*knobs, inputs, {0x90, 36, 100}, {knobs_name, 1.0f, MidiKind::note(0, 36)}));
}

}  // namespace
}  // namespace kv::midi

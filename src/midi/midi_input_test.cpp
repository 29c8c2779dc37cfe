// MIDI messages parsed into events, and the input connections kept in line with the ports of
// a stand-in MIDI service.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "midi/fake_ports.h"
#include "midi/midi_input.h"

namespace kv::midi {
namespace {

using control::MidiEvent;
using control::MidiKind;
using testing::FakePorts;

// Runs each row through the parser under the port name "X" and compares the whole optional, so a
// row fails both when an expected event is absent and when an unexpected one comes back.
TEST(MidiMessages, EveryKindParses) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<MidiEvent> event;
  };
  // The high half of the first byte picks the kind and the low half the channel: 0xB3, 1, 64 is a
  // control change on channel 3 with the value 64 / 127, about 0.504. Notes carry just 1 or 0, so
  // velocities 100 and 1 both give 1.0. In the last row the first byte is 7, whose high half is 0
  // and matches no kind.
  const std::vector<Case> cases = {
      {"control change", {0xB0, 7, 127}, MidiEvent{"X", 1.0f, MidiKind::cc(0, 7)}},
      {"control change at the middle counts as pressed", {0xB3, 1, 64}, MidiEvent{"X", 64.0f / 127.0f, MidiKind::cc(3, 1)}},
      {"two-byte control change", {0xB0, 7}, MidiEvent{"X", 0.0f, MidiKind::cc(0, 7)}},
      {"note on", {0x99, 36, 100}, MidiEvent{"X", 1.0f, MidiKind::note(9, 36)}},
      {"note on, velocity 0, is a note off", {0x90, 60, 0}, MidiEvent{"X", 0.0f, MidiKind::note(0, 60)}},
      {"two-byte note on", {0x90, 60}, MidiEvent{"X", 0.0f, MidiKind::note(0, 60)}},
      {"note off with a velocity", {0x85, 60, 90}, MidiEvent{"X", 0.0f, MidiKind::note(5, 60)}},
      {"channel 16", {0x9F, 1, 1}, MidiEvent{"X", 1.0f, MidiKind::note(15, 1)}},
      {"one byte (clock)", {0xF8}, std::nullopt},
      {"one byte (active sensing)", {0xFE}, std::nullopt},
      {"nothing", {}, std::nullopt},
      {"pitch bend", {0xE0, 0, 64}, std::nullopt},
      {"program change", {0xC0, 5}, std::nullopt},
      {"poly pressure", {0xA0, 60, 10}, std::nullopt},
      {"channel pressure", {0xD0, 10}, std::nullopt},
      {"system exclusive", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, std::nullopt},
      {"running-status data bytes", {7, 100}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_midi_message(c.bytes, "X"), c.event);
  }
}

// Connections are matched by name alone, so both nameless ports turn into "MIDI device" and the
// second finds that name already connected.
TEST(MidiInputs, OpensEveryPortOnceUnderItsName) {
  FakePorts ports;
  ports.plug("Pads");
  ports.plug(std::nullopt);
  ports.plug("Busy", "device is busy");
  ports.plug(std::nullopt);
  ports.plug("Knobs");
  ports.plug("Bad", "no");
  MidiInputs inputs(ports.service());
  EXPECT_EQ(inputs.connection_names(), (std::vector<std::string>{"Pads", "MIDI device", "Knobs"}))
      << "a second unnamed port is skipped";
  // Both refusals write to the same error field, Busy first and Bad after it, so the later text is
  // what remains.
  EXPECT_EQ(inputs.error(), "Can't open Bad: no") << "the last failure of the rescan";

  // Three messages go in and two events come out, because 0xF8 alone is too short to parse. The
  // events keep the order of sending, not the order of the ports.
  ports.send("Knobs", {0xB0, 7, 127});
  ports.send("Pads", {0xF8});
  ports.send("MIDI device", {0x90, 36, 1});
  EXPECT_EQ(inputs.take_events(), (std::vector<MidiEvent>{{"Knobs", 1.0f, MidiKind::cc(0, 7)},
                                                          {"MIDI device", 1.0f, MidiKind::note(0, 36)}}));
  EXPECT_TRUE(inputs.take_events().empty());

  // The three open ports are closed and opened again, and the two refused ones are retried because
  // they hold no connection.
  inputs.rescan();
  EXPECT_EQ(inputs.error(), "Can't open Bad: no") << "the same failure again";
  EXPECT_EQ(inputs.connection_count(), 3u) << "a rescan without new ports opens nothing new";
  ports.allow("Busy");
  ports.allow("Bad");
  // Names connected before the rescan are reopened first, so Busy lands behind Knobs although it
  // was plugged in ahead of it.
  inputs.rescan();
  EXPECT_FALSE(inputs.error()) << "a rescan clears the error";
  EXPECT_EQ(inputs.connection_names(), (std::vector<std::string>{"Pads", "MIDI device", "Knobs", "Busy", "Bad"}));
}

// A port unplugged and plugged back in (with or without a rescan while it was away) is live
// again after a rescan, and the connections keep their order.
TEST(MidiInputs, RescanDropsGonePortsAndReopensByName) {
  FakePorts ports;
  for (const char* name : {"A", "B", "C"}) ports.plug(name);
  MidiInputs inputs(ports.service());
  ASSERT_EQ(inputs.connection_count(), 3u);

  ports.unplug("B");
  inputs.rescan();
  EXPECT_EQ(inputs.connection_names(), (std::vector<std::string>{"A", "C"}));
  ports.plug("B", std::nullopt, 0);  // back, listed first now
  // The listing is now B, A, C, but A and C were connected before and come first, so B goes to the
  // end.
  inputs.rescan();
  EXPECT_EQ(inputs.connection_names(), (std::vector<std::string>{"A", "C", "B"}));
  EXPECT_TRUE(ports.send("B", {0xB0, 1, 0}));
  EXPECT_EQ(inputs.take_events().size(), 1u);

  // Away and back between two rescans: the dead connection is made anew.
  ports.break_connection("C");
  EXPECT_FALSE(ports.send("C", {0xB0, 1, 0}));
  // C is still listed, and the rescan has no need to notice the broken connection, since it closes
  // and reopens them all.
  inputs.rescan();
  EXPECT_EQ(inputs.connection_names(), (std::vector<std::string>{"A", "C", "B"}));
  EXPECT_TRUE(ports.send("C", {0xB0, 1, 0}));
  EXPECT_EQ(inputs.take_events().size(), 1u);
  EXPECT_EQ(ports.open_count(), 3u) << "each port held once";

  ports.set_unreachable("MIDI input is not available here");
  // The connections are closed before the ports are listed, so a failed listing leaves none
  // behind.
  inputs.rescan();
  EXPECT_EQ(inputs.connection_count(), 0u);
  EXPECT_EQ(inputs.error(), "MIDI input is not available here");
}

TEST(MidiInputs, WhatArrivesAfterADrainWaitsAndDroppingClosesThePorts) {
  FakePorts ports;
  ports.plug("A");
  auto inputs = std::make_unique<MidiInputs>(ports.service());
  ports.send("A", {0xB0, 1, 10});
  std::vector<MidiEvent> first = inputs->take_events();
  // The first drain has already emptied the channel, so this message cannot appear in `first`.
  ports.send("A", {0xB0, 1, 20});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(inputs->take_events().size(), 1u) << "what arrives after a drain waits for the next";
  // `ports` outlives the inputs and can still count open ports after their destructor has run.
  inputs.reset();
  EXPECT_EQ(ports.open_count(), 0u) << "dropping the inputs closes the ports";
}

}  // namespace
}  // namespace kv::midi

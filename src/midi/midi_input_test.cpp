// MIDI messages parsed into events, and the input connections kept in line with the ports of
// a stand-in MIDI service.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "midi/midi_input.h"

namespace kv::midi {
namespace {

using control::MidiEvent;
using control::MidiKind;

TEST(MidiMessages, EveryKindParses) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<MidiEvent> event;
  };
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

// A MIDI service whose ports the test plugs and unplugs; it records what was opened.
struct FakePorts {
  struct Port {
    Port(std::optional<std::string> name, std::optional<std::string> refuse = std::nullopt)
        : name(std::move(name)), refuse(std::move(refuse)) {}
    std::optional<std::string> name;
    std::optional<std::string> refuse;  // the error opening it gives
  };
  std::vector<Port> ports;
  std::map<std::string, MessageCallback> open;  // by port name, while open
  std::vector<std::string> opened;              // every opening, in order
  std::optional<std::string> unreachable;

  void send(const std::string& port, std::vector<std::uint8_t> bytes) {
    auto it = open.find(port);
    if (it != open.end()) it->second(bytes);
  }
};

class FakeConnection final : public MidiConnection {
 public:
  FakeConnection(FakePorts& ports, std::string name) : ports_(ports), name_(std::move(name)) {}
  ~FakeConnection() override { ports_.open.erase(name_); }

 private:
  FakePorts& ports_;
  std::string name_;
};

class FakeService final : public MidiPortService {
 public:
  explicit FakeService(FakePorts& ports) : ports_(ports) {}
  Result<std::vector<std::optional<std::string>>> list_ports() override {
    if (ports_.unreachable) return fail(*ports_.unreachable);
    std::vector<std::optional<std::string>> names;
    for (const FakePorts::Port& port : ports_.ports) names.push_back(port.name);
    return names;
  }
  Result<std::unique_ptr<MidiConnection>> open_port(std::size_t index, const std::string& name,
                                                    const std::string& connection_name,
                                                    MessageCallback callback) override {
    EXPECT_EQ(connection_name, kConnectionName);
    if (index >= ports_.ports.size()) return fail("gone");
    EXPECT_EQ(ports_.ports[index].name.value_or(kUnnamedPort), name);
    if (ports_.ports[index].refuse) return fail(*ports_.ports[index].refuse);
    EXPECT_EQ(ports_.open.count(name), 0u) << "a port is never held twice";
    ports_.open[name] = std::move(callback);
    ports_.opened.push_back(name);
    return std::unique_ptr<MidiConnection>(std::make_unique<FakeConnection>(ports_, name));
  }

 private:
  FakePorts& ports_;
};

TEST(MidiInputs, OpensEveryPortOnceUnderItsName) {
  FakePorts ports;
  ports.ports = {{"Pads"}, {std::nullopt}, {"Busy", "device is busy"}, {std::nullopt}, {"Knobs"}, {"Bad", "no"}};
  MidiInputs inputs(std::make_unique<FakeService>(ports));
  EXPECT_EQ(inputs.connection_names(), (std::vector<std::string>{"Pads", "MIDI device", "Knobs"}))
      << "a second unnamed port is skipped";
  EXPECT_EQ(inputs.error(), "Can't open Bad: no") << "the last failure of the rescan";

  ports.send("Knobs", {0xB0, 7, 127});
  ports.send("Pads", {0xF8});
  ports.send("MIDI device", {0x90, 36, 1});
  EXPECT_EQ(inputs.take_events(), (std::vector<MidiEvent>{{"Knobs", 1.0f, MidiKind::cc(0, 7)},
                                                          {"MIDI device", 1.0f, MidiKind::note(0, 36)}}));
  EXPECT_TRUE(inputs.take_events().empty());

  ports.ports[2].refuse.reset();
  ports.ports[5].refuse.reset();
  inputs.rescan();
  EXPECT_FALSE(inputs.error()) << "a rescan clears the error";
  EXPECT_EQ(inputs.connection_names(), (std::vector<std::string>{"Pads", "MIDI device", "Knobs", "Busy", "Bad"}));
}

// A port unplugged and plugged back in (with or without a rescan while it was away) is live
// again after a rescan, and the connections keep their order.
TEST(MidiInputs, RescanDropsGonePortsAndReopensByName) {
  FakePorts ports;
  ports.ports = {{"A"}, {"B"}, {"C"}};
  MidiInputs inputs(std::make_unique<FakeService>(ports));
  ASSERT_EQ(inputs.connection_count(), 3u);

  ports.ports.erase(ports.ports.begin() + 1);  // B unplugged
  ports.open.erase("B");                       // and its connection is dead
  inputs.rescan();
  EXPECT_EQ(inputs.connection_names(), (std::vector<std::string>{"A", "C"}));
  ports.ports.insert(ports.ports.begin(), FakePorts::Port("B"));  // back, listed first now
  inputs.rescan();
  EXPECT_EQ(inputs.connection_names(), (std::vector<std::string>{"A", "C", "B"}));
  ports.send("B", {0xB0, 1, 0});
  EXPECT_EQ(inputs.take_events().size(), 1u);

  // Away and back between two rescans: the dead connection is opened anew.
  ports.open.erase("C");
  inputs.rescan();
  EXPECT_EQ(inputs.connection_names(), (std::vector<std::string>{"A", "C", "B"}));
  ports.send("C", {0xB0, 1, 0});
  EXPECT_EQ(inputs.take_events().size(), 1u);

  ports.unreachable = "MIDI input is not available here";
  inputs.rescan();
  EXPECT_EQ(inputs.connection_count(), 0u);
  EXPECT_EQ(inputs.error(), "MIDI input is not available here");
}

TEST(MidiInputs, ClosingStopsDeliveryAndMessagesAfterTheDrainWait) {
  FakePorts ports;
  ports.ports = {{"A"}};
  auto inputs = std::make_unique<MidiInputs>(std::make_unique<FakeService>(ports));
  ports.send("A", {0xB0, 1, 10});
  std::vector<MidiEvent> first = inputs->take_events();
  ports.send("A", {0xB0, 1, 20});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(inputs->take_events().size(), 1u) << "what arrives after a drain waits for the next";
  inputs.reset();
  EXPECT_TRUE(ports.open.empty()) << "dropping the inputs closes the ports";
}

}  // namespace
}  // namespace kv::midi

#pragma once
// MIDI input: every input port of the machine opened under one connection name, its note and
// control-change messages parsed on the MIDI service's thread and handed to the UI thread over
// an unbounded channel that the frame update drains.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "control/midi_event.h"
#include "platform/channel.h"
#include "platform/result.h"

namespace kv::midi {

// The name under which every input port is opened.
inline constexpr const char* kConnectionName = "kavaleon-in";
// The name given to a port whose own name cannot be read.
inline constexpr const char* kUnnamedPort = "MIDI device";

// One MIDI message: note on (velocity 0 counts as note off), note off and control change
// become events; everything else (shorter than 2 bytes, other channel messages, system and
// SysEx messages, a data byte where a status byte belongs) gives none. A 2-byte note on or
// control change has the value 0.
std::optional<control::MidiEvent> parse_midi_message(std::span<const std::uint8_t> bytes, const std::string& port);

// Called on the MIDI service's thread with each message of an open port.
using MessageCallback = std::function<void(std::span<const std::uint8_t>)>;

// An open input connection; destroying it closes the port, after which its callback is no
// longer called.
class MidiConnection {
 public:
  virtual ~MidiConnection() = default;
};

// The platform's MIDI input ports.
class MidiPortService {
 public:
  virtual ~MidiPortService() = default;
  // The input ports present now, in the service's order; none for a port whose name cannot be
  // read. An error when the service itself cannot be reached.
  virtual Result<std::vector<std::optional<std::string>>> list_ports() = 0;
  // Opens port `index` of the last listing, which should carry `name` (a service finds the
  // port again by name when the list has changed since), under `connection_name`.
  virtual Result<std::unique_ptr<MidiConnection>> open_port(std::size_t index, const std::string& name,
                                                            const std::string& connection_name,
                                                            MessageCallback callback) = 0;
};

// The system's MIDI ports through RtMidi (library kv_midi_rtmidi): every API compiled into it
// that can be reached here (the ALSA sequencer, JACK), each tried at run time.
std::unique_ptr<MidiPortService> system_midi_ports();

// The open input ports and the channel their messages come through. UI thread only; the
// callbacks only send on the channel.
class MidiInputs {
 public:
  // Opens every port present now (a rescan); without a service there are never any ports.
  explicit MidiInputs(std::unique_ptr<MidiPortService> service);
  ~MidiInputs();
  MidiInputs(const MidiInputs&) = delete;
  MidiInputs& operator=(const MidiInputs&) = delete;

  // Clears the error and brings the connections in line with the ports present: every
  // connection is closed before the ports are listed, those whose port is still there are
  // opened again by name in their order (a port unplugged and plugged back in, or one whose
  // MIDI server stopped and started again, is thus live again), and ports not yet open are
  // opened after them in the service's order. A port that fails to open leaves
  // "Can't open {}: {}" as the error and the others are still tried; when the service cannot be
  // reached at all, its error is kept and no connection is left.
  void rescan();

  // Every event that arrived before this call, oldest first.
  std::vector<control::MidiEvent> take_events() { return events_.take_all(); }

  // The names of the open connections, in their order.
  std::vector<std::string> connection_names() const;
  std::size_t connection_count() const { return connections_.size(); }
  const std::optional<std::string>& error() const { return error_; }

 private:
  struct Connection {
    std::string name;
    std::unique_ptr<MidiConnection> handle;
  };
  // Opens the port under its name with a callback that sends its events; none after an error.
  std::unique_ptr<MidiConnection> open(std::size_t index, const std::string& name);

  std::unique_ptr<MidiPortService> service_;
  ResultChannel<control::MidiEvent> events_;
  std::vector<Connection> connections_;
  std::optional<std::string> error_;
};

}  // namespace kv::midi

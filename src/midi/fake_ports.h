#pragma once
// For tests: a MIDI service whose ports the test plugs in and unplugs, and whose open ports it
// plays messages into, on the test's own thread.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "midi/midi_input.h"

namespace kv::midi::testing {

class FakePorts {
 public:
  FakePorts();
  // A service over these ports; it may outlive this object.
  std::unique_ptr<MidiPortService> service() const;

  // Adds a port at the end of the listing (or at `position`); none is a port without a
  // readable name; `refuse` is the error that opening it gives.
  void plug(std::optional<std::string> name, std::optional<std::string> refuse = std::nullopt,
            std::optional<std::size_t> position = std::nullopt);
  // Takes the port out of the listing, and its connection no longer hears anything.
  void unplug(const std::string& name);
  // The open connection of the port stops hearing it (the port went and came back).
  void break_connection(const std::string& name);
  // Lets a refused port open from now on.
  void allow(const std::string& name);
  // The next listing fails with this text (none: it works again).
  void set_unreachable(std::optional<std::string> why);
  // Delivers the bytes to the port's open connection; false when none hears the port.
  bool send(const std::string& port, std::vector<std::uint8_t> bytes) const;
  bool is_open(const std::string& port) const;
  std::size_t open_count() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kv::midi::testing

#include "midi/midi_input.h"

#include <algorithm>

namespace kv::midi {

std::optional<control::MidiEvent> parse_midi_message(std::span<const std::uint8_t> bytes, const std::string& port) {
  if (bytes.size() < 2) return std::nullopt;
  const std::uint8_t status = bytes[0];
  const auto channel = static_cast<std::uint8_t>(status & 0x0F);
  const std::uint8_t number = bytes[1] & 0x7F;
  const std::uint8_t data = bytes.size() >= 3 ? bytes[2] & 0x7F : 0;
  switch (status & 0xF0) {
    case 0x80:
      return control::MidiEvent{port, 0.0f, control::MidiKind::note(channel, number)};
    case 0x90:
      return control::MidiEvent{port, data > 0 ? 1.0f : 0.0f, control::MidiKind::note(channel, number)};
    case 0xB0:
      return control::MidiEvent{port, static_cast<float>(data) / 127.0f, control::MidiKind::cc(channel, number)};
    default:
      return std::nullopt;
  }
}

namespace {

// The callback of every open port, on the MIDI service's thread: the message as an event of
// `port`, sent to the UI (dropped once it is gone); messages that are no event are ignored.
void on_midi_message(std::span<const std::uint8_t> bytes, const ResultChannel<control::MidiEvent>::Sender& sender,
                     const std::string& port) {
  if (std::optional<control::MidiEvent> event = parse_midi_message(bytes, port)) sender.send(std::move(*event));
}

}  // namespace

MidiInputs::MidiInputs(std::unique_ptr<MidiPortService> service) : service_(std::move(service)) { rescan(); }

MidiInputs::~MidiInputs() {
  connections_.clear();  // the ports close before the channel goes
}

std::vector<std::string> MidiInputs::connection_names() const {
  std::vector<std::string> names;
  for (const Connection& connection : connections_) names.push_back(connection.name);
  return names;
}

std::unique_ptr<MidiConnection> MidiInputs::open(std::size_t index, const std::string& name) {
  MessageCallback callback = [sender = events_.sender(), port = name](std::span<const std::uint8_t> bytes) {
    on_midi_message(bytes, sender, port);
  };
  Result<std::unique_ptr<MidiConnection>> opened = service_->open_port(index, name, kConnectionName, std::move(callback));
  if (!opened) {
    error_ = "Can't open " + name + ": " + opened.error();
    return nullptr;
  }
  return std::move(*opened);
}

void MidiInputs::rescan() {
  error_.reset();
  if (!service_) return;
  // Every connection is closed before the ports are listed, and those whose port is still there
  // are opened again below (so none is ever held twice). Closing comes first because listing
  // opens a client of the MIDI service: once a JACK server has stopped, the first new client
  // makes the JACK library clean up the old server's clients, and closing one of those
  // afterwards crashes.
  const std::vector<std::string> previous = connection_names();
  connections_.clear();
  Result<std::vector<std::optional<std::string>>> listed = service_->list_ports();
  if (!listed) {
    error_ = listed.error();  // whatever was open went with the service
    return;
  }
  std::vector<std::string> names;
  for (const std::optional<std::string>& name : *listed) names.push_back(name.value_or(kUnnamedPort));
  auto index_of = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
  };

  std::vector<std::string> kept;
  for (const std::string& name : previous) {
    if (index_of(name) < names.size()) kept.push_back(name);
  }
  for (const std::string& name : kept) {
    if (std::unique_ptr<MidiConnection> handle = open(index_of(name), name)) {
      connections_.push_back({name, std::move(handle)});
    }
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool listed_already = std::any_of(connections_.begin(), connections_.end(),
                                            [&](const Connection& c) { return c.name == names[i]; }) ||
                                std::find(kept.begin(), kept.end(), names[i]) != kept.end();
    if (listed_already) continue;
    if (std::unique_ptr<MidiConnection> handle = open(i, names[i])) connections_.push_back({names[i], std::move(handle)});
  }
}

}  // namespace kv::midi

// The system's MIDI input ports through RtMidi. Each API compiled into the library is tried
// when the ports are listed: on a machine without the ALSA sequencer (no sound card) or
// without a JACK server that API fails with a message and the others still work.
#include <rtmidi/RtMidi.h>

#include <string>

#include "midi/midi_input.h"

namespace kv::midi {
namespace {

// RtMidi reports problems through this callback instead of printing or throwing once it is
// set; the last text is kept.
void keep_error(RtMidiError::Type type, const std::string& text, void* data) {
  if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING) {
    static_cast<std::optional<std::string>*>(data)->emplace("warning: " + text);
  } else {
    static_cast<std::optional<std::string>*>(data)->emplace(text);
  }
}

// An input object of one API with its error text; none (and `why`) when the API fails.
struct Input {
  std::unique_ptr<RtMidiIn> in;
  std::unique_ptr<std::optional<std::string>> error = std::make_unique<std::optional<std::string>>();
};

std::optional<Input> make_input(RtMidi::Api api, const std::string& client_name, std::string& why) {
  Input input;
  try {
    input.in = std::make_unique<RtMidiIn>(api, client_name);
  } catch (const RtMidiError& error) {
    why = error.getMessage();
    return std::nullopt;
  }
  input.in->setErrorCallback(keep_error, input.error.get());
  return input;
}

std::string api_name(RtMidi::Api api) {
  switch (api) {
    case RtMidi::LINUX_ALSA: return "ALSA sequencer";
    case RtMidi::UNIX_JACK: return "JACK";
    default: return RtMidi::getApiDisplayName(api);
  }
}

void deliver(double /*stamp*/, std::vector<unsigned char>* message, void* data) {
  if (message == nullptr) return;
  (*static_cast<MessageCallback*>(data))(std::span<const std::uint8_t>(message->data(), message->size()));
}

class RtMidiConnection final : public MidiConnection {
 public:
  RtMidiConnection(std::unique_ptr<MessageCallback> callback, Input input)
      : callback_(std::move(callback)), input_(std::move(input)) {}
  ~RtMidiConnection() override {
    input_.in->closePort();  // no callback runs after this
    input_.in.reset();
  }

 private:
  std::unique_ptr<MessageCallback> callback_;  // outlives the input object
  Input input_;
};

class RtMidiPorts final : public MidiPortService {
 public:
  Result<std::vector<std::optional<std::string>>> list_ports() override {
    ports_.clear();
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    std::string failures;
    bool reached = false;
    for (RtMidi::Api api : apis) {
      if (api == RtMidi::RTMIDI_DUMMY || api == RtMidi::UNSPECIFIED) continue;
      std::string why;
      std::optional<Input> input = make_input(api, kConnectionName, why);
      const unsigned count = input ? input->in->getPortCount() : 0;
      if (input && *input->error) why = **input->error;
      if (!input || (count == 0 && *input->error)) {
        failures += (failures.empty() ? "" : "; ") + api_name(api) + ": " + why;
        continue;
      }
      reached = true;
      for (unsigned i = 0; i < count; ++i) {
        input->error->reset();
        std::string name = input->in->getPortName(i);
        if (*input->error || name.empty()) {
          ports_.push_back({api, std::nullopt});
        } else {
          ports_.push_back({api, std::move(name)});
        }
      }
    }
    if (!reached) return fail("MIDI input is not available here (" + failures + ")");
    std::vector<std::optional<std::string>> names;
    for (const Port& port : ports_) names.push_back(port.name);
    return names;
  }

  Result<std::unique_ptr<MidiConnection>> open_port(std::size_t index, const std::string& name,
                                                    const std::string& connection_name,
                                                    MessageCallback callback) override {
    if (index >= ports_.size()) return fail("the port is not listed");
    std::string why;
    std::optional<Input> input = make_input(ports_[index].api, connection_name, why);
    if (!input) return fail(why);
    // The service's own numbering may have moved since the listing: find the port by name.
    const unsigned count = input->in->getPortCount();
    std::optional<unsigned> found;
    for (unsigned i = 0; i < count && !found; ++i) {
      const std::string listed = input->in->getPortName(i);
      if ((listed.empty() ? std::string(kUnnamedPort) : listed) == name) found = i;
    }
    if (!found) return fail("the port has gone");
    auto held = std::make_unique<MessageCallback>(std::move(callback));
    input->error->reset();
    input->in->setCallback(deliver, held.get());
    input->in->ignoreTypes(false, false, false);  // every message reaches the parser
    input->in->openPort(*found, connection_name);
    if (*input->error || !input->in->isPortOpen()) {
      return fail(input->error->value_or("the port did not open"));
    }
    return std::unique_ptr<MidiConnection>(std::make_unique<RtMidiConnection>(std::move(held), std::move(*input)));
  }

 private:
  struct Port {
    RtMidi::Api api;
    std::optional<std::string> name;
  };
  std::vector<Port> ports_;  // the last listing
};

}  // namespace

std::unique_ptr<MidiPortService> system_midi_ports() { return std::make_unique<RtMidiPorts>(); }

}  // namespace kv::midi

/*
 * Keeps a port listing and a map of open connections in one State, which FakePorts, the services
 * it hands out and their connections share through shared_ptr. A service's open_port checks the
 * request against the listing and stores the caller's callback in the map. From then on send finds
 * that callback by port name and runs it before returning. Destroying the connection takes its
 * entry out again. No lock guards the state, so its users must stay on one thread.
 */
#include "midi/fake_ports.h"

#include <algorithm>

namespace kv::midi::testing {

struct FakePorts::State {
  struct Port {
    std::optional<std::string> name;
    std::optional<std::string> refuse;
  };
  std::vector<Port> ports;
  struct Open {
    std::uint64_t id;  // which connection made it
    MessageCallback callback;
  };
  std::map<std::string, Open> open;  // by port name, while open and hearing
  // Counts up and is not reused, so a stale connection can be told from a newer one on the same
  // name.
  std::uint64_t next_id = 1;
  std::optional<std::string> unreachable;
};

namespace {

class FakeConnection final : public MidiConnection {
 public:
  FakeConnection(std::shared_ptr<FakePorts::State> state, std::string name, std::uint64_t id)
      : state_(std::move(state)), name_(std::move(name)), id_(id) {}
  ~FakeConnection() override {
    auto it = state_->open.find(name_);
    // The id check matters after a break: if connection 1 is broken and the port is opened again
    // as 2, destroying 1 must leave the entry of 2.
    if (it != state_->open.end() && it->second.id == id_) state_->open.erase(it);
  }

 private:
  std::shared_ptr<FakePorts::State> state_;
  std::string name_;
  std::uint64_t id_;
};

class FakeService final : public MidiPortService {
 public:
  explicit FakeService(std::shared_ptr<FakePorts::State> state) : state_(std::move(state)) {}

  Result<std::vector<std::optional<std::string>>> list_ports() override {
    if (state_->unreachable) return fail(*state_->unreachable);
    std::vector<std::optional<std::string>> names;
    for (const FakePorts::State::Port& port : state_->ports) names.push_back(port.name);
    return names;
  }

  Result<std::unique_ptr<MidiConnection>> open_port(std::size_t index, const std::string& name,
                                                    const std::string& connection_name,
                                                    MessageCallback callback) override {
    if (connection_name != kConnectionName) return fail("wrong connection name " + connection_name);
    // The index may come from an older listing: with A and B listed, unplugging A makes index 1
    // for B fail here.
    if (index >= state_->ports.size() || state_->ports[index].name.value_or(kUnnamedPort) != name) {
      return fail("the port has gone");
    }
    if (state_->ports[index].refuse) return fail(*state_->ports[index].refuse);
    // The map has one entry per name, so of two ports with equal names only one can be open at a
    // time.
    if (state_->open.count(name) != 0) return fail("the port is open already");
    const std::uint64_t id = state_->next_id++;
    state_->open.emplace(name, FakePorts::State::Open{id, std::move(callback)});
    return std::unique_ptr<MidiConnection>(std::make_unique<FakeConnection>(state_, name, id));
  }

 private:
  std::shared_ptr<FakePorts::State> state_;
};

}  // namespace

FakePorts::FakePorts() : state_(std::make_shared<State>()) {}

std::unique_ptr<MidiPortService> FakePorts::service() const { return std::make_unique<FakeService>(state_); }

void FakePorts::plug(std::optional<std::string> name, std::optional<std::string> refuse,
                     std::optional<std::size_t> position) {
  // A position past the end is clamped: 5 with two ports listed inserts at 2.
  const std::size_t at = std::min(position.value_or(state_->ports.size()), state_->ports.size());
  state_->ports.insert(state_->ports.begin() + static_cast<std::ptrdiff_t>(at), {std::move(name), std::move(refuse)});
}

void FakePorts::unplug(const std::string& name) {
  // Takes out every port of that name; unnamed ports go by kUnnamedPort.
  std::erase_if(state_->ports, [&](const State::Port& port) { return port.name.value_or(kUnnamedPort) == name; });
  break_connection(name);
}

// The connection object stays with its owner, and the port, if still listed, can be opened again.
void FakePorts::break_connection(const std::string& name) { state_->open.erase(name); }

void FakePorts::allow(const std::string& name) {
  for (State::Port& port : state_->ports) {
    if (port.name.value_or(kUnnamedPort) == name) port.refuse.reset();
  }
}

// Only list_ports looks at this; open connections go on hearing.
void FakePorts::set_unreachable(std::optional<std::string> why) { state_->unreachable = std::move(why); }

bool FakePorts::send(const std::string& port, std::vector<std::uint8_t> bytes) const {
  auto it = state_->open.find(port);
  if (it == state_->open.end()) return false;
  it->second.callback(bytes);
  return true;
}

bool FakePorts::is_open(const std::string& port) const { return state_->open.count(port) != 0; }

std::size_t FakePorts::open_count() const { return state_->open.size(); }

}  // namespace kv::midi::testing

// Art-Net over a real network: the test makes two network namespaces of its own joined by a
// veth pair (10.77.x.0/24, with a second sender address on 10.78.x.0/24), runs the program's
// receiver and DMX patch in one and a console of its own in the other, and removes both
// namespaces at the end. Nothing is sent on the machine's own interfaces.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/app.h"
#include "artnet/artnet_packet.h"
#include "platform/process.h"
#include "platform/secret_store.h"
#include "platform/test_dir.h"
#include "platform/test_wait.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

Result<platform::ProcessOutput> ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  return platform::run_process(argv, kv::testing::kPatience);
}

std::string run_ip(const std::vector<std::string>& args) {
  Result<platform::ProcessOutput> out = ip(args);
  if (!out) return out.error();
  if (out->exit_code != 0) return out->stderr_text.empty() ? "exit code " + std::to_string(out->exit_code) : out->stderr_text;
  return {};
}

// The two namespaces and the thread's way back to the network it started in.
class Namespaces {
 public:
  explicit Namespaces(int subnet) : subnet_(subnet) {
    const std::string tag = "kv-artnet-" + std::to_string(::getpid());
    receiver_ = tag + "-rx";
    sender_ = tag + "-tx";
    original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  }
  ~Namespaces() {
    if (original_ >= 0) {
      ::setns(original_, CLONE_NEWNET);
      ::close(original_);
    }
    for (const std::string& name : created_) run_ip({"netns", "delete", name});
  }

  // Empty when the namespaces may be made here, else why not.
  std::string add_namespaces() {
    if (original_ < 0) return "cannot open this thread's network namespace";
    remove_leftovers();
    for (const std::string& name : {receiver_, sender_}) {
      if (std::string e = run_ip({"netns", "add", name}); !e.empty()) return "ip netns add: " + e;
      created_.push_back(name);
    }
    return {};
  }
  // Empty on success, else the step that failed.
  std::string connect() {
    const std::string a = "10.77." + std::to_string(subnet_) + ".1/24";
    const std::string b = "10.77." + std::to_string(subnet_) + ".2/24";
    const std::string b2 = "10.78." + std::to_string(subnet_) + ".2/24";
    const std::vector<std::vector<std::string>> steps = {
        // The pair is made inside the receiver's namespace, its peer moved straight into the
        // sender's: it never exists on the machine's own network.
        {"-n", receiver_, "link", "add", "kva", "type", "veth", "peer", "name", "kvb", "netns", sender_},
        {"-n", receiver_, "addr", "add", a, "broadcast", "+", "dev", "kva"},
        {"-n", sender_, "addr", "add", b, "broadcast", "+", "dev", "kvb"},
        {"-n", sender_, "addr", "add", b2, "dev", "kvb"},
        {"-n", receiver_, "link", "set", "lo", "up"},
        {"-n", sender_, "link", "set", "lo", "up"},
        {"-n", receiver_, "link", "set", "kva", "up"},
        {"-n", sender_, "link", "set", "kvb", "up"},
        {"-n", receiver_, "route", "add", "10.78." + std::to_string(subnet_) + ".0/24", "dev", "kva"},
    };
    for (const auto& step : steps) {
      if (std::string e = run_ip(step); !e.empty()) return "ip " + step[2] + " " + step[3] + ": " + e;
    }
    return {};
  }
  // Moves the calling thread (and the threads it starts from now on) into a namespace.
  bool enter(const std::string& name) {
    const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return ok;
  }
  const std::string& receiver() const { return receiver_; }
  // Namespaces of an earlier run of this test that was killed before it could remove them.
  static void remove_leftovers() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", error)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("kv-artnet-", 0) != 0) continue;
      const std::string pid = name.substr(10, name.find('-', 10) - 10);
      if (!std::filesystem::exists("/proc/" + pid)) run_ip({"netns", "delete", name});
    }
  }
  const std::string& sender() const { return sender_; }
  artnet::Ipv4Address address(int net, int host) const {
    return {{10, static_cast<std::uint8_t>(net), static_cast<std::uint8_t>(subnet_), static_cast<std::uint8_t>(host)}};
  }

 private:
  int subnet_;
  std::string receiver_;
  std::string sender_;
  int original_ = -1;
  std::vector<std::string> created_;
};

// A console socket, made in the sender's namespace.
class Console {
 public:
  Console(artnet::Ipv4Address local, std::uint16_t port) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    timeval timeout{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    const sockaddr_in address = to_sockaddr(local, port);
    bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~Console() { ::close(fd_); }
  bool bound() const { return bound_; }
  bool send(artnet::Ipv4Address to, std::span<const std::uint8_t> bytes) const {
    const sockaddr_in address = to_sockaddr(to, artnet::kArtNetPort);
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) ==
           static_cast<ssize_t>(bytes.size());
  }
  std::optional<Bytes> receive() const {
    Bytes buffer(2048);
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
  }

 private:
  static sockaddr_in to_sockaddr(artnet::Ipv4Address address, std::uint16_t port) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    std::memcpy(&out.sin_addr.s_addr, address.octets.data(), 4);
    return out;
  }
  int fd_;
  bool bound_ = false;
};

// Runs the frame update's Art-Net step until `done` holds (at most 10 s).
bool pump_until(App& app, const std::function<bool(const artnet::ArtNetShared&)>& done) {
  for (int i = 0; i < 1000; ++i) {
    app.update_artnet();
    if (!app.artnet_rx) return false;
    bool finished = false;
    {
      std::lock_guard lock(app.artnet_rx->shared().mutex);
      finished = done(app.artnet_rx->shared());
    }
    if (finished) {
      app.update_artnet();
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::uint64_t counter(App& app, std::uint64_t artnet::ArtNetShared::*field) {
  std::lock_guard lock(app.artnet_rx->shared().mutex);
  return app.artnet_rx->shared().*field;
}

TEST(ArtNetNetwork, ConsoleInAnotherNamespaceDrivesTheShow) {
  if (!platform::find_on_path("ip")) GTEST_SKIP() << "SKIPPED: the real-network Art-Net test needs the ip tool (iproute2)";
  Namespaces net(static_cast<int>(::getpid() % 250));
  if (std::string why = net.add_namespaces(); !why.empty()) {
    GTEST_SKIP() << "SKIPPED: network namespaces are not available here (" << why
                 << "); the real-network Art-Net test needs root or CAP_NET_ADMIN and CAP_SYS_ADMIN";
  }
  const std::string wiring = net.connect();
  ASSERT_TRUE(wiring.empty()) << wiring;
  const artnet::Ipv4Address rx = net.address(77, 1);
  const artnet::Ipv4Address broadcast = net.address(77, 255);

  ASSERT_TRUE(net.enter(net.sender()));
  Console console(net.address(77, 2), artnet::kArtNetPort);
  Console stranger(net.address(78, 2), 6455);  // a sender outside the receiver's subnet
  ASSERT_TRUE(console.bound() && stranger.bound());
  ASSERT_TRUE(net.enter(net.receiver()));

  AppContext context;
  context.secrets = std::make_unique<platform::MemorySecretStore>();
  const std::filesystem::path scratch = testing::fresh_test_dir("kv", "artnet_netns");
  context.settings_backup_dir = scratch / "unreadable";
  std::unique_ptr<App> app = App::create(std::move(context));  // listens on UDP 6454 of every network
  app->artnet_config.enabled = true;
  app->artnet_config.universe = 261;
  ASSERT_TRUE(pump_until(*app, [](const artnet::ArtNetShared& s) { return s.bound_port.has_value() || s.error; }));
  {
    std::lock_guard lock(app->artnet_rx->shared().mutex);
    ASSERT_FALSE(app->artnet_rx->shared().error) << *app->artnet_rx->shared().error;
  }

  // Discovery, broadcast on the console's subnet: the reply comes to port 6454 with the
  // receiver's address on that network.
  ASSERT_TRUE(console.send(broadcast, artnet::make_poll_packet()));
  std::optional<Bytes> reply = console.receive();
  ASSERT_TRUE(reply) << "no ArtPollReply";
  ASSERT_EQ(reply->size(), 239u);
  const artnet::PollReply expected =
      artnet::build_poll_reply(rx, 261, "#0001 [0000] Kavaleon listening on universe 261");
  EXPECT_EQ(*reply, Bytes(expected.begin(), expected.end()));
  EXPECT_EQ(Bytes(reply->begin(), reply->begin() + 10), (Bytes{'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x21}));
  EXPECT_EQ(Bytes(reply->begin() + 10, reply->begin() + 16), (Bytes{10, 77, rx.octets[2], 1, 0x36, 0x19}));
  EXPECT_EQ((*reply)[18], 1) << "net of universe 261";
  EXPECT_EQ((*reply)[190], 5) << "universe of 261";
  EXPECT_EQ(Bytes(reply->begin() + 207, reply->begin() + 211), Bytes(rx.octets.begin(), rx.octets.end()));

  // Full patch, start 1: master opacity, layer 0's blend, the tempo and a column trigger.
  Composition& show = app->composition;
  std::array<std::uint8_t, 512> channels{};
  auto send = [&](const Console& from, artnet::Ipv4Address to) {
    const std::uint64_t frames = counter(*app, &artnet::ArtNetShared::frame_count);
    const std::uint64_t ignored = counter(*app, &artnet::ArtNetShared::ignored_count);
    EXPECT_TRUE(from.send(to, artnet::make_dmx_packet(261, channels)));
    return pump_until(*app, [&](const artnet::ArtNetShared& s) {
      return s.frame_count > frames || s.ignored_count > ignored;
    });
  };
  ASSERT_TRUE(send(console, rx));  // primes
  channels[0] = 128;
  channels[1] = 2;     // column 2
  channels[6] = 100;   // 140 BPM
  channels[11] = 64;   // layer 0: Multiply
  ASSERT_TRUE(send(console, rx));
  EXPECT_FALSE(show.layers[0].playing == 1u) << "a trigger acts on its second frame";
  ASSERT_TRUE(send(console, broadcast));
  EXPECT_NEAR(show.master_opacity, 128.0f / 255.0f, 1e-6);
  EXPECT_EQ(show.layers[0].blend, BlendMode::Multiply);
  EXPECT_EQ(app->clock.bpm(), 140.0f);
  EXPECT_EQ(show.layers[0].playing, 1u);
  EXPECT_EQ(show.layers[1].playing, 1u);
  {
    std::lock_guard lock(app->artnet_rx->shared().mutex);
    ASSERT_TRUE(app->artnet_rx->shared().last_source);
    EXPECT_EQ(app->artnet_rx->shared().last_source->address, net.address(77, 2));
  }

  // RGB patch: the change primes again, then master, layer 0's dimmer and its clip's red.
  app->artnet_config.mode = artnet::PatchMode::Rgb;
  channels = {};
  ASSERT_TRUE(send(console, rx));
  channels[0] = 51;
  channels[1] = 102;
  channels[3] = 51;
  channels[4] = 102;
  ASSERT_TRUE(send(console, rx));
  EXPECT_NEAR(show.master_opacity, 0.2f, 1e-6);
  EXPECT_NEAR(show.layers[0].opacity, 0.4f, 1e-6);
  ASSERT_TRUE(show.layers[0].clips[1]);
  EXPECT_NEAR(show.layers[0].clips[1]->color[0], 0.2f, 1e-6);
  EXPECT_NEAR(show.layers[0].clips[1]->color[1], 0.4f, 1e-6);
  EXPECT_EQ(show.layers[0].clips[1]->color[2], 1.0f) << "blue did not move";

  // The receiver's own network chosen: a sender from another subnet is no longer heard.
  channels[0] = 255;
  ASSERT_TRUE(send(stranger, rx));
  EXPECT_EQ(show.master_opacity, 1.0f) << "heard on every network";
  app->artnet_config.interface = rx;
  app->update_artnet();
  ASSERT_TRUE(pump_until(*app, [](const artnet::ArtNetShared& s) { return s.bound_port.has_value(); }));
  channels[0] = 0;
  ASSERT_TRUE(send(stranger, rx));
  EXPECT_EQ(counter(*app, &artnet::ArtNetShared::frame_count), 0u);
  EXPECT_EQ(counter(*app, &artnet::ArtNetShared::ignored_count), 1u);
  EXPECT_EQ(show.master_opacity, 1.0f);
  ASSERT_TRUE(console.send(rx, artnet::make_poll_packet()));
  reply = console.receive();
  ASSERT_TRUE(reply) << "no reply on the chosen network";
  EXPECT_EQ(Bytes(reply->begin() + 10, reply->begin() + 14), Bytes(rx.octets.begin(), rx.octets.end()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply->data() + 108)),
            "#0001 [0000] Kavaleon listening on universe 261");
  app.reset();
  std::filesystem::remove_all(scratch);
}

}  // namespace
}  // namespace kv

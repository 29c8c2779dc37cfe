// MIDI latency: a control change sent by a controller on a private JACK server (dummy backend,
// 256 frames at 48 kHz) until the frame whose MIDI step applied it to the composition, with
// frames paced at 60 Hz and the message sent at a random moment of a frame; then the same with
// the composition polled without pause (the MIDI service's own part); and one frame's MIDI
// step over a storm of 5000 waiting messages. Median and 99th percentile.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/app.h"
#include "midi/fake_ports.h"
#include "midi/jack_fixture.h"
#include "platform/secret_store.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kSamples = 300;
constexpr auto kFrame = std::chrono::microseconds(16667);

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// `sent`: how many messages the samples came from (a message lost on the way gives none).
void report(const char* what, std::vector<double> values, std::size_t sent) {
  if (values.empty()) {
    std::printf("%s: no samples\n", what);
    return;
  }
  std::sort(values.begin(), values.end());
  const double median = values[values.size() / 2];
  const double p99 = values[std::min(values.size() - 1, values.size() * 99 / 100)];
  std::printf("%s: median %.3f ms, p99 %.3f ms (%zu samples of %zu)\n", what, median, p99, values.size(), sent);
}

std::unique_ptr<kv::App> make_app(std::unique_ptr<kv::midi::MidiPortService> ports) {
  kv::AppContext context;
  context.secrets = std::make_unique<kv::platform::MemorySecretStore>();
  context.settings_backup_dir = std::filesystem::temp_directory_path() / ("kv_midi_bench_" + std::to_string(::getpid()));
  context.midi_ports = std::move(ports);
  std::unique_ptr<kv::App> app = kv::App::create(std::move(context));
  app->control_map.bindings = {{kv::control::MidiKind::cc(0, 7),
                                kv::control::Target::unit(kv::control::TargetKind::MasterOpacity)}};
  return app;
}

}  // namespace

using kv::App;

int main() {
  std::string why;
  auto server = kv::midi::testing::JackServer::start("bench", &why);
  if (!server) {
    std::printf("midi_bench: skipped, no JACK server: %s\n", why.c_str());
    return 0;
  }
  auto made = kv::midi::testing::VirtualController::open("kv-bench", "out");
  if (!made) {
    std::printf("midi_bench: %s\n", made.error().c_str());
    return 1;
  }
  kv::midi::testing::VirtualController& controller = **made;
  std::unique_ptr<App> app = make_app(kv::midi::system_midi_ports());
  if (app->midi_inputs->connection_count() != 1) {
    std::printf("midi_bench: the controller's port did not open: %s\n", app->midi_inputs->error().value_or("").c_str());
    return 1;
  }
  const kv::Status live = controller.send_until({0xB0, 7, 127}, [&] {
    app->step_midi();
    return app->composition.master_opacity == 1.0f && app->last_midi.has_value();
  });
  if (!live) {
    std::printf("midi_bench: %s\n", live.error().c_str());
    return 1;
  }
  std::this_thread::sleep_for(100ms);  // the repeats of the warm-up
  app->step_midi();

  std::mt19937 random(7);
  std::uniform_int_distribution<int> offset_us(0, static_cast<int>(kFrame.count()) - 1);
  auto value_of = [](int i) { return static_cast<std::uint8_t>(1 + i % 126); };

  // Frames at 60 Hz; the message goes out at a random moment between two frames.
  std::vector<double> paced;
  Clock::time_point frame_start = Clock::now();
  for (int i = 0; i < kSamples; ++i) {
    const std::uint8_t value = value_of(i);
    std::this_thread::sleep_until(frame_start + std::chrono::microseconds(offset_us(random)));
    const Clock::time_point sent = Clock::now();
    if (!controller.send({0xB0, 7, value})) return 1;
    for (int frames = 0; frames < 60; ++frames) {
      frame_start += kFrame;
      std::this_thread::sleep_until(frame_start);
      app->step_midi();
      if (app->composition.master_opacity == static_cast<float>(value) / 127.0f) {
        paced.push_back(ms(Clock::now() - sent));
        break;
      }
    }
  }
  report("MIDI message to the composition, 60 Hz frames", paced, kSamples);

  // The composition polled without pause: what the MIDI service and the channel add.
  std::vector<double> polled;
  for (int i = 0; i < kSamples; ++i) {
    const std::uint8_t value = value_of(i + 1);
    std::this_thread::sleep_for(std::chrono::microseconds(offset_us(random) / 4));
    const Clock::time_point sent = Clock::now();
    if (!controller.send({0xB0, 7, value})) return 1;
    while (Clock::now() - sent < 1s) {
      app->step_midi();
      if (app->composition.master_opacity == static_cast<float>(value) / 127.0f) {
        polled.push_back(ms(Clock::now() - sent));
        break;
      }
    }
  }
  report("MIDI message to the composition, polled", polled, kSamples);

  // One frame's MIDI step over 5000 waiting messages on four controls and two bindings more.
  kv::midi::testing::FakePorts ports;
  ports.plug("storm");
  std::unique_ptr<App> stormy = make_app(ports.service());
  stormy->control_map.bindings.push_back(
      {kv::control::MidiKind::cc(0, 8), kv::control::Target::of_layer(kv::control::TargetKind::LayerOpacity, 0)});
  stormy->control_map.bindings.push_back(
      {kv::control::MidiKind::note(0, 36), kv::control::Target::of_layer(kv::control::TargetKind::LayerBypass, 0)});
  std::vector<double> storm;
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 5000; ++i) {
      ports.send("storm", {static_cast<std::uint8_t>(i % 4 == 3 ? 0x90 : 0xB0), static_cast<std::uint8_t>(i % 4 == 3 ? 36 : 6 + i % 4),
                           static_cast<std::uint8_t>(i % 128)});
    }
    const Clock::time_point start = Clock::now();
    stormy->step_midi();
    storm.push_back(ms(Clock::now() - start));
  }
  report("one MIDI step over 5000 waiting messages", storm, storm.size());
  return 0;
}

// Latency of DMX input: from an ArtDmx datagram sent on 127.0.0.1 to the value applied by the
// frame update that follows, with frames every 16.7 ms (a 60 Hz display) and with a frame loop
// that never waits; also the receiver thread's part alone (sent to queued). Median and 99th
// percentile of 400 packets each, sent at random points of the frame.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/app.h"
#include "artnet/test_console.h"
#include "platform/secret_store.h"
#include "platform/thread.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPackets = 400;

// Takes its own copy so the sort leaves the caller's sample order alone, then picks the nearest
// rank without interpolating: with 400 values, p = 0.5 gives index 200 and p = 0.99 gives 395.51,
// cut to 395. The list must not be empty, because size() - 1 would wrap around; report() checks
// that first.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[index];
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Samples {
  std::vector<double> queued;   // sent -> taken by the receiver thread
  std::vector<double> applied;  // sent -> applied by the frame update
};

// Runs a sender thread against the frame loop on the calling thread, with one packet in flight at
// a time. The sender publishes the value it awaits, and the frame loop sets it back to -1 once
// that value has been applied.
Samples measure(kv::App& app, std::chrono::microseconds frame_period) {
  std::uint16_t port = 0;
  // Updates until the receiver has published the port it bound. The lock lasts for one pass of the
  // loop body, so it is not held during the next update.
  while (port == 0) {
    app.update_artnet();
    std::lock_guard lock(app.artnet_rx->shared().mutex);
    port = app.artnet_rx->shared().bound_port.value_or(0);
  }
  kv::artnet::testing::LoopbackConsole console;
  std::array<std::uint8_t, 512> channels{};
  // -1 means no packet is outstanding; otherwise it holds the channel value, 1 to 254, that the
  // frame loop must see.
  std::atomic<int> awaited{-1};
  std::atomic<bool> done{false};
  std::vector<Clock::time_point> sent(kPackets);
  Samples samples;

  auto sender = kv::platform::start_named_thread(
      "artnet-bench-tx",
      [&] {
        std::mt19937 random(7);
        // Up to 17 ms, slightly more than a 60 Hz frame, so sends fall anywhere in it. The fixed
        // seed repeats the same waits in both runs.
        std::uniform_int_distribution<int> jitter(0, 17000);
        console.send(port, kv::artnet::make_dmx_packet(0, channels));  // primes the patch
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (int i = 0; i < kPackets; ++i) {
          std::this_thread::sleep_for(std::chrono::microseconds(jitter(random)));
          // Consecutive packets always differ and none carries the primer's 0 (i = 253 gives 254,
          // i = 254 gives 1), so a value left from an earlier packet cannot pass for the new one.
          channels[0] = static_cast<std::uint8_t>(1 + i % 254);
          awaited = channels[0];
          sent[i] = Clock::now();
          console.send(port, kv::artnet::make_dmx_packet(0, channels));
          while (awaited.load() >= 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        done = true;
      },
      "failed to start the bench sender");
  if (!sender) {
    std::fprintf(stderr, "%s\n", sender.error().c_str());
    return samples;
  }
  int index = 0;
  Clock::time_point next_frame = Clock::now();
  while (!done) {
    if (frame_period.count() > 0) {
      // Deadlines step from the previous deadline, not from the current time, so the time spent in
      // an update does not stretch the period.
      next_frame += frame_period;
      std::this_thread::sleep_until(next_frame);
    }
    app.update_artnet();
    const int want = awaited.load();
    if (want < 0) continue;
    // Scales the opacity back to a byte; rounding absorbs float error, as 128 / 255 is about
    // 0.50196 and returns to 128.
    if (static_cast<int>(std::lround(app.composition.master_opacity * 255.0f)) == want) {
      const Clock::time_point now = Clock::now();
      Clock::time_point queued;
      {
        std::lock_guard lock(app.artnet_rx->shared().mutex);
        queued = app.artnet_rx->shared().last_packet.value_or(now);
      }
      samples.applied.push_back(ms(now - sent[index]));
      samples.queued.push_back(ms(queued - sent[index]));
      ++index;
      // Releases the sender, so it comes after the reads of this packet's times: the next packet
      // may replace last_packet.
      awaited = -1;
    }
  }
  // The thread uses this function's locals by reference, so it must end before they do.
  sender->join();
  return samples;
}

void report(const char* what, const std::vector<double>& values) {
  if (values.empty()) return;
  std::printf("  %-44s median %7.3f ms   p99 %7.3f ms   (%zu packets)\n", what, percentile(values, 0.5),
              percentile(values, 0.99), values.size());
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path aside = fs::temp_directory_path() / ("kv_artnet_bench_" + std::to_string(::getpid()));
  kv::AppContext context;
  context.secrets = std::make_unique<kv::platform::MemorySecretStore>();
  context.settings_backup_dir = aside;
  context.artnet_listen = kv::artnet::testing::loopback_listen();
  std::unique_ptr<kv::App> app = kv::App::create(std::move(context));
  app->artnet_config.enabled = true;
  app->update_artnet();
  if (!app->artnet_rx) {
    std::fprintf(stderr, "artnet_bench: the receiver did not start: %s\n", app->status.c_str());
    return 1;
  }
  std::printf("Art-Net DMX latency on 127.0.0.1 (sent -> applied to the show)\n");
  const Samples sixty = measure(*app, std::chrono::microseconds(16667));
  report("receiver thread (sent -> queued)", sixty.queued);
  report("60 Hz frames (sent -> applied next frame)", sixty.applied);
  app->dmx_state.reset();
  const Samples busy = measure(*app, std::chrono::microseconds(0));
  report("frame loop without waits (sent -> applied)", busy.applied);
  // The app goes first, so the folder is removed only after its user is gone.
  app.reset();
  fs::remove_all(aside);
  return 0;
}

// The local model runtime on the tests' tiny random-weight model: load time, generation speed
// and the peak resident memory during a load. Figures of the runtime's own cost, not of a real
// model.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "local_ai/local_runtime.h"
#include "local_ai/tiny_model.h"
#include "platform/test_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
  // Decoding threads wait for each other at every step, so on a machine that is busy with other
  // work the figures swing wildly; the benchmark keeps to four CPUs, which the runtime then uses.
  kv::testing::keep_to_cpus(4);
  kv::testing::ScratchDir dir("local-ai-bench", "tiny");
  const auto model = dir.path() / "tiny.gguf";
  kv::testing::TinyModelShape shape;
  shape.layers = 4;
  shape.embedding = 128;
  shape.feed_forward = 256;
  if (auto written = kv::testing::write_tiny_model(kv::testing::tiny_model_vocabulary(), model, shape); !written) {
    std::fprintf(stderr, "%s\n", written.error().c_str());
    return 1;
  }
  const std::vector<kv::ChatMessage> chat{{"system", "You write WGSL shaders."}, {"user", "A slow purple tunnel."}};
  const long rss_before = peak_rss_kib();

  // First call: runtime start and model load, plus one token.
  auto start = Clock::now();
  auto first = kv::local_generate(model, chat, 1, {});
  const double load_ms = millis(Clock::now() - start);
  if (!first) {
    std::fprintf(stderr, "%s\n", first.error().c_str());
    return 1;
  }
  const long rss_after_load = peak_rss_kib();

  constexpr size_t kTokens = 256;
  // Each run stops at a time limit. The decoding threads wait for each other at every step: on a
  // loaded machine a run can take a hundred times longer, and the tokens of the first seconds
  // give its rate as well.
  constexpr auto kRunLimit = std::chrono::seconds(20);
  double best_rate = 0.0, sum_rate = 0.0;
  constexpr int kRuns = 3;
  int stopped_runs = 0;
  for (int run = 0; run < kRuns; ++run) {
    size_t made = 0;
    bool stopped = false;
    start = Clock::now();
    const auto until = start + kRunLimit;
    auto reply = kv::local_generate(model, chat, kTokens, [&](size_t i) {
      made = i + 1;
      stopped = Clock::now() >= until;
      return !stopped;
    });
    const double ms = millis(Clock::now() - start);
    if (!reply && !stopped) {
      std::fprintf(stderr, "%s\n", reply.error().c_str());
      return 1;
    }
    stopped_runs += stopped ? 1 : 0;
    const double rate = double(std::max<size_t>(made, 1)) / (ms / 1000.0);
    best_rate = std::max(best_rate, rate);
    sum_rate += rate;
  }
  std::printf("local model runtime, tiny model (%u layers, %u wide, %s, %u threads)\n", shape.layers,
              shape.embedding, kv::local_runtime_state().vulkan ? "Vulkan" : "CPU", kv::generation_threads());
  std::printf("  start and load: %.1f ms\n", load_ms);
  std::printf("  generation: %.0f tokens/s mean, %.0f best (%zu tokens a run, prompt included)\n", sum_rate / kRuns,
              best_rate, kTokens);
  if (stopped_runs > 0) {
    std::printf("  %d of %d runs stopped at the limit of %lld s a run (a busy machine)\n", stopped_runs, kRuns,
                static_cast<long long>(kRunLimit.count()));
  }
  std::printf("  peak RSS: %.1f MiB before, %.1f MiB after the load (model file %.1f MiB)\n", rss_before / 1024.0,
              rss_after_load / 1024.0, double(std::filesystem::file_size(model)) / (1024.0 * 1024.0));
  return 0;
}

// Frame times of the whole main window at 1480 x 900 on a private X server: the starter
// composition and a 16 x 16 grid of clips (every cell a different generator clip with its own
// thumbnail, one layer playing the starter's clip), taking turns, 600 frames each after a
// warm-up, reported as median and 99th percentile.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <unistd.h>

#include "app/app.h"
#include "app/cell_actions.h"
#include "bench_window.h"
#include "engine/engine.h"
#include "app/shell_app.h"
#include "shell/shell.h"

namespace {

constexpr size_t kWarmupFrames = 30;
constexpr size_t kGridWarmupFrames = 150;  // the engine renders 4 thumbnails a frame
constexpr size_t kMeasuredFrames = 600;
constexpr size_t kBlockFrames = 60;       // frames of one case before the other takes its turn
constexpr size_t kBlockSettleFrames = 5;  // the first frames after a switch are not counted
constexpr size_t kGridSize = 16;

// 16 layers by 16 columns, every cell holding a clip; layer 0 plays column 0, which holds the
// clip the starter plays, so that the two cases render the same picture.
kv::Composition full_grid() {
  kv::Composition c = kv::default_composition();
  const kv::Clip playing = *c.layers[0].clips[0];
  c.layers.clear();
  c.columns = kGridSize;
  for (size_t i = 0; i < kGridSize; ++i) kv::add_layer(c);
  for (size_t l = 0; l < kGridSize; ++l) {
    for (size_t col = 0; col < kGridSize; ++col) {
      const kv::Generator g = kv::kAllGenerators[(l + col) % kv::kGeneratorCount];
      kv::Clip clip = kv::generator_clip(g);
      clip.param_a = static_cast<float>(col) / static_cast<float>(kGridSize);
      clip.color = {1.0f, static_cast<float>(l) / static_cast<float>(kGridSize), 0.5f};
      c.layers[l].clips[col] = std::move(clip);
    }
  }
  c.layers[0].clips[0] = playing;
  c.layers[0].trigger(0);
  return c;
}

// One case's samples: frame intervals and the update alone.
struct Samples {
  std::vector<double> frame_ms;
  std::vector<double> update_ms;
  std::vector<uint64_t> frame_index;  // the shell's frame number of each frame interval
  std::vector<double> interval_update_ms;  // the update inside each frame interval
  std::vector<double> cpu_ms;              // the UI thread's processor time in each frame interval
};

// The processor time this thread has used, in milliseconds.
double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Times the application's own part of each frame (the update), apart from the shell's drawing,
// into the samples of the case being measured (none during a warm-up).
class TimedApp final : public kv::shell::Application {
 public:
  TimedApp(std::unique_ptr<kv::ShellApplication> inner, Samples** measuring, double* last_update_ms)
      : inner_(std::move(inner)), measuring_(measuring), last_update_ms_(last_update_ms) {}
  void update(kv::shell::Frame& frame) override {
    Samples* samples = *measuring_;
    const auto start = std::chrono::steady_clock::now();
    inner_->update(frame);
    *last_update_ms_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (samples != nullptr) samples->update_ms.push_back(*last_update_ms_);
  }
  kv::shell::SaveJob save_job(kv::platform::KvStore& store) override { return inner_->save_job(store); }

 private:
  std::unique_ptr<kv::ShellApplication> inner_;
  Samples** measuring_;
  double* last_update_ms_;
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[index];
}

}  // namespace

int main() {
  Samples starter;
  Samples grid;
  Samples* measuring = nullptr;
  double last_update_ms = 0.0;
  double last_cpu = 0.0;
  // After the warm-ups the two cases take turns in blocks of frames, so that a change of the
  // machine's load weighs on both alike; the first frames of a block are not counted.
  const kv::Composition grid_show = full_grid();
  kv::Composition starter_show;
  bool on_grid = false;
  size_t block_start = 0;
  std::chrono::steady_clock::time_point last;
  auto hook = [&](kv::App& app, kv::ui::UiState&, kv::shell::Frame& frame, uint64_t index) {
    const auto now = std::chrono::steady_clock::now();
    const double cpu = thread_cpu_ms();
    if (measuring != nullptr) {
      measuring->cpu_ms.push_back(cpu - last_cpu);
      measuring->frame_ms.push_back(std::chrono::duration<double, std::milli>(now - last).count());
      measuring->frame_index.push_back(index);
      measuring->interval_update_ms.push_back(last_update_ms);
    }
    last = now;
    last_cpu = cpu;
    const size_t frame_index = static_cast<size_t>(index);
    auto show = [&](bool grid_case) {
      app.composition = grid_case ? grid_show : starter_show;
      app.selection = kv::GridCell{0, 0};
      if (app.engine) app.engine->sync_composition(app.composition);
      on_grid = grid_case;
      block_start = frame_index;
    };
    if (frame_index == 0) starter_show = app.composition;
    if (frame_index == kWarmupFrames) show(true);  // the grid's thumbnails are made now
    // The measured frames come once the engine has built its pipelines.
    if (frame_index < kWarmupFrames + kGridWarmupFrames || (app.engine && !app.engine->pipeline_builds_idle())) return;
    const size_t in_block = frame_index - block_start;
    if (in_block >= kBlockFrames) {
      if (starter.frame_ms.size() >= kMeasuredFrames && grid.frame_ms.size() >= kMeasuredFrames) {
        measuring = nullptr;
        frame.close();
        return;
      }
      show(!on_grid);
    }
    measuring = frame_index - block_start >= kBlockSettleFrames ? (on_grid ? &grid : &starter) : nullptr;
  };
  auto timed = [&](std::unique_ptr<kv::ShellApplication> app) -> std::unique_ptr<kv::shell::Application> {
    return std::make_unique<TimedApp>(std::move(app), &measuring, &last_update_ms);
  };
  const uint64_t max_frames = 4 * (kWarmupFrames + kGridWarmupFrames + 2 * kMeasuredFrames);
  auto ran = kv::bench::run_main_window("ui_bench", max_frames, hook, timed);
  if (ran && !*ran) return 0;
  if (!ran || starter.frame_ms.empty() || grid.frame_ms.empty()) {
    std::fprintf(stderr, "ui_bench: %s\n", ran ? "no frames" : ran.error().c_str());
    return 1;
  }
  auto report = [](const char* name, const Samples& samples) {
    std::printf("ui_bench: %s: %zu frames of the main window at 1480x900: median %.2f ms, 99th percentile %.2f ms\n",
                name, samples.frame_ms.size(), percentile(samples.frame_ms, 0.5), percentile(samples.frame_ms, 0.99));
    std::printf("ui_bench: %s: the update alone (events, engine frame, panels): median %.2f ms, 99th percentile %.2f ms\n",
                name, percentile(samples.update_ms, 0.5), percentile(samples.update_ms, 0.99));
    std::printf("ui_bench: %s: the UI thread's processor time a frame: median %.2f ms, 99th percentile %.2f ms\n",
                name, percentile(samples.cpu_ms, 0.5), percentile(samples.cpu_ms, 0.99));
  };
  // The slowest frames, to tell a spike that comes back (a periodic job) from the machine's noise.
  auto spikes = [](const char* name, const Samples& samples) {
    const double limit = 1.5 * percentile(samples.frame_ms, 0.5);
    std::vector<size_t> order(samples.frame_ms.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return samples.frame_ms[a] > samples.frame_ms[b]; });
    const size_t over = static_cast<size_t>(std::count_if(samples.frame_ms.begin(), samples.frame_ms.end(),
                                                          [&](double ms) { return ms > limit; }));
    std::printf("ui_bench: %s: %zu frames over 1.5 x the median; the slowest:", name, over);
    for (size_t i = 0; i < std::min<size_t>(8, order.size()); ++i) {
      const size_t at = order[i];
      const double update = samples.interval_update_ms[at];
      std::printf(" #%llu %.1f ms (update %.1f, UI thread cpu %.1f)",
                  static_cast<unsigned long long>(samples.frame_index[at]), samples.frame_ms[at], update,
                  samples.cpu_ms[at]);
    }
    std::printf("\n");
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return samples.cpu_ms[a] > samples.cpu_ms[b]; });
    std::printf("ui_bench: %s: the UI thread's busiest frames:", name);
    for (size_t i = 0; i < std::min<size_t>(8, order.size()); ++i) {
      const size_t at = order[i];
      std::printf(" #%llu %.1f ms cpu (frame %.1f)", static_cast<unsigned long long>(samples.frame_index[at]),
                  samples.cpu_ms[at], samples.frame_ms[at]);
    }
    std::printf("\n");
  };
  report("starter composition", starter);
  spikes("starter composition", starter);
  report("16 x 16 grid of clips", grid);
  spikes("16 x 16 grid of clips", grid);
  std::printf("ui_bench: 16 x 16 grid / starter, median frame: %.2f\n",
              percentile(grid.frame_ms, 0.5) / percentile(starter.frame_ms, 0.5));
  return 0;
}

// The first use of effect kinds in the whole main window at 1480 x 900 on a private X server:
// the starter composition with a clip of eight effects playing on its first layer, and beside
// it, in columns 3 and 4, clips whose eight effects each are of kinds not used before. Column 3
// is triggered as soon as the composition's own variants are ready, while the engine still
// builds the rest; column 4 once every variant is built. For each, the worst frame of the five
// seconds after the trigger is printed against the median frame before it (the triggers come 30
// and 90 s after the first frame at the latest). Also printed: how long the composition's
// variants and the whole set take from the first frame, which the engine's creation just precedes.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "bench_window.h"
#include "engine/engine.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kMedianFrames = 60;     // frames before a trigger that give its median
constexpr auto kAfterTrigger = 5s;       // how long after a trigger frames are watched
constexpr auto kEarlyAtLatest = 30s;     // from the first frame: the early trigger's moment at the latest
constexpr auto kLateAtLatest = 90s;      // the late one's
constexpr auto kGiveUp = 300s;           // the program's run never takes longer
constexpr uint64_t kPlayingColumn = 0;
constexpr uint64_t kEarlyColumn = 3;     // triggered while the rest are being built
constexpr uint64_t kLateColumn = 4;      // triggered once every variant is built

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

// Three sets of eight effect kinds whose passes cost about the same on llvmpipe at 1280 x 720
// (85 to 95 ms a set, one waited pass of each), so that a trigger from one to another changes
// what a frame draws but not what it costs. The six dearest kinds (Blur, Radial Blur, Bloom,
// Edge Detect, Sharpen, Pixelate) are in none.
using kv::EffectKind;
using EffectSet = std::array<EffectKind, 8>;
constexpr EffectSet kPlayingEffects = {EffectKind::RgbSplit, EffectKind::Halftone, EffectKind::Fisheye,
                                       EffectKind::Posterize, EffectKind::HueShift, EffectKind::Scanlines,
                                       EffectKind::Twirl, EffectKind::Threshold};
constexpr EffectSet kEarlyEffects = {EffectKind::Kaleidoscope, EffectKind::Mirror, EffectKind::Glitch,
                                     EffectKind::Duotone, EffectKind::Solarize, EffectKind::Tile,
                                     EffectKind::Invert, EffectKind::Colorize};
constexpr EffectSet kLateEffects = {EffectKind::ZoomRotate, EffectKind::Emboss, EffectKind::Shake,
                                    EffectKind::Wave, EffectKind::Strobe, EffectKind::BrightnessContrast,
                                    EffectKind::Vignette, EffectKind::Grain};

// The starter composition; its first layer's clip in column 0 gets the playing set, and columns
// 3 and 4 the starter's Plasma clip with the other two.
kv::Composition bench_show() {
  kv::Composition show = kv::default_composition();
  kv::Layer& layer = show.layers[0];
  const kv::Clip plasma = *layer.clips[kPlayingColumn];
  auto with_effects = [&](const EffectSet& kinds) {
    kv::Clip clip = plasma;
    for (EffectKind kind : kinds) clip.effects.push_back(kv::Effect::of_kind(kind));
    return clip;
  };
  layer.clips[kPlayingColumn] = with_effects(kPlayingEffects);
  layer.clips[kEarlyColumn] = with_effects(kEarlyEffects);
  layer.clips[kLateColumn] = with_effects(kLateEffects);
  layer.trigger(kPlayingColumn);
  return show;
}

bool all_ready(const kv::Engine& engine, const std::vector<kv::PipelineVariant>& variants) {
  return std::all_of(variants.begin(), variants.end(), [&](const auto& v) { return engine.pipeline_ready(v); });
}

// One trigger's watch: the frames before it, the frames after, and the passes that fell back.
struct Watch {
  const char* name = "";
  uint64_t column = 0;
  std::vector<double> before_ms;
  std::vector<double> after_ms;
  std::vector<double> after_at_ms;  // each frame's end, after the trigger
  Clock::time_point triggered{};
  uint64_t fallbacks_at_trigger = 0;
  uint64_t fallbacks = 0;
  bool done = false;
};

}  // namespace

int main() {
  const kv::Composition show = bench_show();
  const std::vector<kv::PipelineVariant> own = kv::composition_pipeline_variants(show);
  const std::vector<kv::PipelineVariant> every = kv::all_pipeline_variants();
  Clock::time_point created{}, last{};
  double own_ready_s = -1.0, all_ready_s = -1.0;
  uint64_t own_ready_frame = 0, all_ready_frame = 0;
  Watch early;
  early.name = "column 3, while the other variants are still being built";
  early.column = kEarlyColumn;
  Watch late;
  late.name = "column 4, once every variant is built";
  late.column = kLateColumn;
  bool gave_up = false;

  auto hook = [&](kv::App& app, kv::ui::UiState&, kv::shell::Frame& frame, uint64_t index) {
    const Clock::time_point now = Clock::now();
    const double frame_ms = index == 0 ? 0.0 : ms(now - last);
    last = now;
    if (index == 0) {
      created = now;
      app.set_composition(show, std::nullopt);  // the real install, as Open does
      return;
    }
    if (!app.engine || now - created > kGiveUp) {
      gave_up = true;
      frame.close();
      return;
    }
    kv::Engine& engine = *app.engine;
    const double since_start = ms(now - created) / 1000.0;
    if (own_ready_s < 0.0 && all_ready(engine, own)) {
      own_ready_s = since_start;
      own_ready_frame = index;
    }
    if (all_ready_s < 0.0 && all_ready(engine, every)) {
      all_ready_s = since_start;
      all_ready_frame = index;
    }

    // A trigger waits for its moment, then for its median frames, and watches the frames after it.
    auto step = [&](Watch& watch, bool moment) {
      if (watch.done || !moment) return false;
      if (watch.triggered == Clock::time_point{}) {
        watch.before_ms.push_back(frame_ms);
        if (watch.before_ms.size() < kMedianFrames) return true;
        app.trigger_clip(kv::GridCell{0, watch.column});
        watch.triggered = now;
        watch.fallbacks_at_trigger = engine.general_fallback_passes;
        return true;
      }
      watch.after_ms.push_back(frame_ms);
      watch.after_at_ms.push_back(ms(now - watch.triggered));
      if (now - watch.triggered < kAfterTrigger) return true;
      watch.fallbacks = engine.general_fallback_passes - watch.fallbacks_at_trigger;
      watch.done = true;
      app.trigger_clip(kv::GridCell{0, kPlayingColumn});
      return true;
    };
    if (step(early, own_ready_s >= 0.0 || now - created > kEarlyAtLatest)) return;
    if (step(late, all_ready_s >= 0.0 || now - created > kLateAtLatest)) return;
    if (early.done && late.done) frame.close();
  };
  auto ran = kv::bench::run_main_window("first_use_bench", 0, hook);
  if (ran && !*ran) return 0;
  if (!ran) {
    std::fprintf(stderr, "first_use_bench: %s\n", ran.error().c_str());
    return 1;
  }
  if (gave_up) std::fprintf(stderr, "first_use_bench: gave up after %lld s\n", static_cast<long long>(kGiveUp.count()));

  auto print_ready = [](const char* what, size_t count, double seconds, uint64_t frame) {
    if (seconds < 0.0) {
      std::printf("first_use_bench: %s %zu variants: not all ready\n", what, count);
    } else {
      std::printf("first_use_bench: %s %zu variants ready %.2f s after the first frame (frame %llu)\n", what,
                  count, seconds, static_cast<unsigned long long>(frame));
    }
  };
  print_ready("the composition's", own.size(), own_ready_s, own_ready_frame);
  print_ready("all", every.size(), all_ready_s, all_ready_frame);
  bool over = gave_up;
  for (const Watch* watch : {&early, &late}) {
    if (!watch->done) {
      std::printf("first_use_bench: %s: not measured\n", watch->name);
      over = true;
      continue;
    }
    const double before = median(watch->before_ms);
    const double worst = *std::max_element(watch->after_ms.begin(), watch->after_ms.end());
    const double ratio = worst / before;
    std::printf("first_use_bench: %s: worst frame of the %zu in 5 s after the trigger %.1f ms, median before %.1f ms, "
                "%.2f x (limit 2.0 x)%s; median after %.1f ms; %llu passes on the general pipeline\n",
                watch->name, watch->after_ms.size(), worst, before, ratio, ratio <= 2.0 ? "" : "  OVER",
                median(watch->after_ms), static_cast<unsigned long long>(watch->fallbacks));
    over = over || ratio > 2.0;
    std::vector<size_t> order(watch->after_ms.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return watch->after_ms[a] > watch->after_ms[b]; });
    std::printf("first_use_bench:   the slowest frames after the trigger (ending at):");
    for (size_t i = 0; i < std::min<size_t>(4, order.size()); ++i) {
      std::printf(" %.1f ms (%.0f ms)", watch->after_ms[order[i]], watch->after_at_ms[order[i]]);
    }
    std::printf("\n");
  }
  std::printf("first_use_bench: %s\n", over ? "OVER the limit" : "within the limit");
  return 0;
}

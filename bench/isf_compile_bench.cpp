// The UI thread's share of an ISF compile: every file of the ISF corpus is loaded through the
// engine (Engine::load_isf) while the UI thread renders frames of an empty composition, as the
// program does, until the shader is Ready or Failed. A shader's share is the time its request took
// plus, for each frame that moved its compile on (its entry changed, or one of the engine's device
// calls for it ran), what that frame took above an empty frame's usual cost (the median of frames
// with nothing to compile). Frames that only wait for the worker are not counted. Prints the mean and the worst per shader, the worst single frame, and the same for the
// shaders that compiled. (The check each file passes in a test render child before it goes live
// runs on the compile worker and is not part of the share.)
//
//   isf_compile_bench [corpus folder]   (default: the shared corpus's isf folder)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/test_render.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

struct Share {
  std::string file;
  bool ready = false;
  double total_ms = 0.0;      // the request plus every frame's excess until the outcome
  double worst_frame_ms = 0.0;
  int frames = 0;  // frames that moved the compile on
};

void print_summary(const char* title, const std::vector<Share>& shares) {
  if (shares.empty()) {
    std::printf("%s: none\n", title);
    return;
  }
  double sum = 0.0, worst = 0.0, worst_frame = 0.0;
  const Share* worst_share = &shares.front();
  for (const Share& s : shares) {
    sum += s.total_ms;
    if (s.total_ms > worst) {
      worst = s.total_ms;
      worst_share = &s;
    }
    worst_frame = std::max(worst_frame, s.worst_frame_ms);
  }
  std::printf("%s: %zu shaders, UI thread per shader: mean %.2f ms, worst %.2f ms (%s); worst single frame %.2f ms\n",
              title, shares.size(), sum / double(shares.size()), worst, worst_share->file.c_str(), worst_frame);
}

}  // namespace

int main(int argc, char** argv) {
  // Every ISF file passes its test render in a child copy of this program before it goes live.
  if (auto child = kv::run_test_render_child_if_asked(argc, argv)) return *child;
  // Options meant for the other benchmarks of ./dev bench ("--...") are not a folder.
  const bool folder_given = argc > 1 && !std::string_view(argv[1]).starts_with("--");
  const fs::path folder = folder_given ? fs::path(argv[1]) : fs::path(KAVALEON_CORPUS_DIR) / "isf";
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().extension() == ".fs") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no ISF files in %s\n", folder.string().c_str());
    return 1;
  }

  auto gpu = kv::gpu::create_device();
  if (!gpu) {
    std::fprintf(stderr, "no GPU device: %s\n", gpu.error().c_str());
    return 1;
  }
  std::printf("GPU: %s\n", gpu->adapter_description.c_str());
  // A small composition keeps the frame's own cost (and its noise) far below a compile's.
  kv::Composition comp;
  comp.width = 64;
  comp.height = 36;
  auto engine = kv::Engine::create(*gpu, nullptr, comp.width, comp.height);
  if (!engine) {
    std::fprintf(stderr, "no engine: %s\n", engine.error().c_str());
    return 1;
  }
  double elapsed = 1.0;
  auto frame = [&] {
    const auto start = Clock::now();
    (*engine)->render_frame(comp, kv::FrameClock{elapsed, 0.0, comp.bpm}, 1.0 / 60.0, kv::AudioBands{});
    const double took = ms_since(start);
    elapsed += 1.0 / 60.0;
    (void)kv::gpu::wait_for_submitted_work(*gpu, 10s);
    return took;
  };

  std::vector<double> idle(200);
  for (double& ms : idle) ms = frame();
  std::nth_element(idle.begin(), idle.begin() + idle.size() / 2, idle.end());
  const double baseline = idle[idle.size() / 2];
  std::printf("empty frame: %.3f ms (median)\n", baseline);

  std::vector<Share> all, ready;
  for (const fs::path& file : files) {
    Share share;
    share.file = file.filename().string();
    const auto asked = Clock::now();
    const uint64_t id = (*engine)->load_isf(file);
    share.total_ms = ms_since(asked);
    const auto deadline = Clock::now() + 60s;
    auto build_state = [&] {
      const auto& builds = (*engine)->device_builds;
      return std::pair<size_t, bool>(builds.size(), !builds.empty() && builds.front().module);
    };
    for (;;) {
      const auto before = build_state();
      const double excess = std::max(0.0, frame() - baseline);
      const kv::ShaderEntry& entry = (*engine)->custom_pipelines.at(id);
      if (build_state() != before || entry.state != kv::ShaderEntry::State::Pending) {
        share.total_ms += excess;
        share.worst_frame_ms = std::max(share.worst_frame_ms, excess);
        ++share.frames;
      }
      if (entry.state != kv::ShaderEntry::State::Pending) {
        share.ready = entry.state == kv::ShaderEntry::State::Ready;
        break;
      }
      if (Clock::now() > deadline) {
        std::fprintf(stderr, "%s: still compiling after 60 s\n", share.file.c_str());
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
    (*engine)->notices.clear();
    all.push_back(share);
    if (share.ready) ready.push_back(share);
  }
  print_summary("all files", all);
  print_summary("compiled", ready);
  return 0;
}

// The built-in library's costs:
// - per shader body, the median and slowest time of one 1280 x 720 pass (submitted and waited
//   for), against the built-in Plasma generator's pass timed just before it in the same run;
//   bodies above 4 x Plasma are flagged;
// - a full walk of a media folder tree like the one the scan tests make (four levels, 2500
//   pictures in one folder, unsupported and ISF files).
// Usage: library_bench [frames per body]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_gpu.h"
#include "engine/engine.h"
#include "library/library.h"
#include "library/library_shaders.h"
#include "library/media_scan.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;
constexpr double kFlagRatio = 4.0;

kv::gpu::GpuContext& context() { return kv::bench::gpu_context(); }

struct Timing {
  double median_ms = 0.0;
  double slowest_ms = 0.0;
};

kv::Pass shader_pass(kv::PassKind kind, uint64_t custom_id, uint32_t mode, float a, float b, float time) {
  kv::Pass pass;
  pass.kind = kind;
  pass.custom_id = custom_id;
  pass.t0 = kv::TextureRef::Dummy();
  pass.t1 = kv::TextureRef::Dummy();
  pass.target = kv::TextureRef::Accum(0);
  pass.uniforms.a = {time, time * 2.0f, 1.0f, float(mode)};
  pass.uniforms.b = {float(kWidth), float(kHeight), 1.0f, 1.0f};
  pass.uniforms.p = {a, b, 1.0f, 0.0f};
  pass.uniforms.color = {1.0f, 1.0f, 1.0f, 1.0f};
  pass.uniforms.xf = {0.0f, 0.0f, 1.0f, 0.0f};
  pass.uniforms.audio = {0.4f, 0.5f, 0.3f, 0.2f};
  pass.uniforms.xf2 = {1.0f, 1.0f, 0.0f, 0.0f};
  return pass;
}

// One pass per frame, each submitted and waited for; the first (pipeline warm-up) is not counted.
Timing time_passes(kv::Engine& engine, kv::PassKind kind, uint64_t custom_id, uint32_t mode, float a, float b,
                   int frames) {
  std::vector<double> ms;
  for (int i = 0; i <= frames; ++i) {
    std::vector<kv::Pass> passes = {shader_pass(kind, custom_id, mode, a, b, 1.0f + 0.033f * float(i))};
    const auto start = Clock::now();
    engine.run_passes(passes);
    (void)kv::gpu::wait_for_submitted_work(context(), 30s);
    if (i > 0) ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.back()};
}

// Drives the engine until the shader is built or has failed.
bool compile(kv::Engine& engine, std::string_view code, uint64_t& id) {
  id = engine.compile_custom_shader(kv::ShaderKind::Generator, code);
  kv::Composition empty;
  empty.width = kWidth;
  empty.height = kHeight;
  const auto deadline = Clock::now() + 120s;
  while (Clock::now() < deadline) {
    auto it = engine.custom_pipelines.find(id);
    if (it != engine.custom_pipelines.end() && it->second.state != kv::ShaderEntry::State::Pending) {
      return it->second.state == kv::ShaderEntry::State::Ready;
    }
    engine.render_frame(empty, kv::FrameClock{1.0, 0.0, 120.0f}, 0.0, kv::AudioBands{});
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

void shader_costs(int frames) {
  auto made = kv::Engine::create(context(), nullptr, kWidth, kHeight);
  if (!made) {
    std::fprintf(stderr, "no engine: %s\n", made.error().c_str());
    std::exit(1);
  }
  kv::Engine& engine = **made;
  const uint32_t plasma_mode = static_cast<uint32_t>(kv::Generator::Plasma);
  const Timing plasma = time_passes(engine, kv::PassKind::Generator, 0, plasma_mode, 0.5f, 0.0f, frames);
  std::printf("\nLibrary shader bodies: one %u x %u pass on %s, %d frames each\n", kWidth, kHeight,
              context().adapter_description.c_str(), frames);
  std::printf("%-34s %10s %10s %8s  (x Plasma: against Plasma timed just before the body)\n", "body", "median ms",
              "slowest", "x Plasma");
  std::printf("%-34s %10.2f %10.2f %8.2f\n", "Plasma (built-in generator)", plasma.median_ms, plasma.slowest_ms, 1.0);
  int flagged = 0, failed = 0;
  for (const kv::LibraryShaderSource& source : kv::library_shader_sources()) {
    uint64_t id = 0;
    if (!compile(engine, source.code, id)) {
      std::printf("%-34s   does not compile\n", std::string(source.file).c_str());
      ++failed;
      continue;
    }
    // Plasma again right before, so that a machine whose load changes during the run compares
    // each body with Plasma under the same load.
    const Timing base = time_passes(engine, kv::PassKind::Generator, 0, plasma_mode, 0.5f, 0.0f, frames);
    const Timing t = time_passes(engine, kv::PassKind::Custom, id, 0, source.param_a, source.param_b, frames);
    const double ratio = t.median_ms / base.median_ms;
    const bool slow = ratio > kFlagRatio;
    flagged += slow ? 1 : 0;
    std::printf("%-34s %10.2f %10.2f %8.2f%s\n", std::string(source.file).c_str(), t.median_ms, t.slowest_ms, ratio,
                slow ? "  SLOWER THAN 4 x PLASMA" : "");
  }
  std::printf("%zu bodies, %d slower than %.0f x Plasma, %d not compiling\n", kv::library_shader_sources().size(),
              flagged, kFlagRatio, failed);
}

void write(const fs::path& path, std::string_view text = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void media_walk() {
  const fs::path root = fs::temp_directory_path() / ("kv_library_bench_" + std::to_string(::getpid()));
  fs::remove_all(root);
  for (int i = 0; i < 2500; ++i) write(root / "stills" / ("pic" + std::to_string(i) + ".png"));
  for (int i = 0; i < 200; ++i) {
    write(root / "one" / "two" / "three" / ("loop" + std::to_string(i) + ".mp4"));
    write(root / "one" / "two" / "three" / "four" / ("deep" + std::to_string(i) + ".png"));
    write(root / "notes" / ("note" + std::to_string(i) + ".txt"));
  }
  for (int i = 0; i < 50; ++i) {
    write(root / "isf" / ("fx" + std::to_string(i) + ".fs"),
          "/*{ \"INPUTS\": [ { \"NAME\": \"inputImage\", \"TYPE\": \"image\" } ] }*/\n"
          "void main() { gl_FragColor = IMG_THIS_PIXEL(inputImage); }\n");
  }
  std::vector<double> ms;
  std::size_t found = 0;
  for (int run = 0; run < 7; ++run) {
    const auto start = Clock::now();
    found = kv::scan_all_media_folders({root / "stills", root}).items.size();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  const double first = ms.front();  // ISF headers read for the first time
  std::sort(ms.begin(), ms.end());
  std::printf("\nMedia folder walk (2 folders, %zu files listed): first %.1f ms, median %.1f ms, slowest %.1f ms\n",
              found, first, ms[ms.size() / 2], ms.back());
  fs::remove_all(root);
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
  media_walk();
  shader_costs(frames);
  return 0;
}

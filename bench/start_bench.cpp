// Start-up cost of the program against the floors it cannot go below, as ratios measured in one
// run on a private X server:
//   - launch to the first frame presented, against a bare SDL window of the same size with a
//     Dawn device presenting one cleared frame;
//   - `kavaleon --check`, against making a Dawn device plus running `ffmpeg -version`.
// The window runs end at their first present (a preloaded wgpuSurfacePresent ends the process),
// so the times are launch to frame, without the way out. Cases take turns; medians of the rounds.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "media/ffmpeg.h"
#include "platform/process.h"
#include "platform/test_dir.h"
#include "shell/xvfb_fixture.h"

namespace {

constexpr int kRounds = 9;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The running time of one child in milliseconds, or a negative value when it failed.
double time_child(const std::vector<std::string>& argv) {
  const auto start = std::chrono::steady_clock::now();
  auto child = kv::platform::ChildProcess::spawn(argv, {.pipe_stdin = false, .pipe_stdout = false, .pipe_stderr = false,
                                                        .working_dir = std::nullopt});
  if (!child) {
    std::fprintf(stderr, "start_bench: %s: %s\n", argv[0].c_str(), child.error().c_str());
    return -1.0;
  }
  const kv::platform::ProcessEnd end = child->wait();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!end.succeeded()) {
    std::fprintf(stderr, "start_bench: %s %s ended (%s)\n", argv[0].c_str(), argv.size() > 1 ? argv[1].c_str() : "",
                 kv::platform::describe_process_end(end).c_str());
    return -1.0;
  }
  return ms;
}

struct Case {
  const char* name;
  std::function<double()> run;
  std::vector<double> ms;
};

// Runs `argv` with the present hook loaded, so it ends at its first frame on screen.
double time_to_first_frame(const std::vector<std::string>& argv) {
  ::setenv("LD_PRELOAD", KV_FIRST_PRESENT_EXIT, 1);
  const double ms = time_child(argv);
  ::unsetenv("LD_PRELOAD");
  return ms;
}

}  // namespace

int main() {
  std::string why;
  auto xvfb = kv::shell::testing::Xvfb::start(1600, 1000, &why);
  if (!xvfb) {
    std::fprintf(stderr, "start_bench: no X server (%s)\n", why.c_str());
    return 0;
  }
  const kv::testing::ScratchDir home("kv_start_bench", "home");
  ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  ::setenv("KAVALEON_NO_UPDATE_CHECK", "1", 1);
  const std::string ffmpeg = kv::media::find_ffmpeg().string();

  std::vector<Case> cases = {
      {"bare SDL window with a Dawn device, to its first frame", [] { return time_to_first_frame({KV_BASELINE, "window"}); }, {}},
      {"kavaleon, launch to its first frame", [] { return time_to_first_frame({KV_PROGRAM}); }, {}},
      {"Dawn device alone", [] { return time_child({KV_BASELINE, "device"}); }, {}},
      {"ffmpeg -version", [&] { return time_child({ffmpeg, "-version"}); }, {}},
      {"kavaleon --check", [] { return time_child({KV_PROGRAM, "--check"}); }, {}},
  };
  for (Case& c : cases) c.run();  // warm-up: files into the page cache, shader caches filled
  for (int round = 0; round < kRounds; ++round) {
    for (Case& c : cases) {
      const double ms = c.run();
      if (ms < 0) return 1;
      c.ms.push_back(ms);
    }
  }
  for (const Case& c : cases) {
    std::printf("start_bench: %s: median %.1f ms (%d runs, fastest %.1f ms)\n", c.name, median(c.ms), kRounds,
                *std::min_element(c.ms.begin(), c.ms.end()));
  }
  const double window = median(cases[1].ms) / median(cases[0].ms);
  const double check = median(cases[4].ms) / (median(cases[2].ms) + median(cases[3].ms));
  std::printf("start_bench: launch to first frame / bare window: %.2f\n", window);
  std::printf("start_bench: --check / (device + ffmpeg -version): %.2f\n", check);
  return 0;
}

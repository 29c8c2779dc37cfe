#pragma once
// `kavaleon --check`: a short report on whether this machine can run the show.
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace kv {

// What the report probes; the defaults look at the real machine. Tests replace them.
struct SelfCheckProbes {
  // The GPU line's text after "GPU: ", and whether it counts as a failure.
  std::function<std::pair<std::string, bool>()> gpu;
  std::function<std::filesystem::path()> ffmpeg_path;
  std::function<std::string()> build_date;
  // The folders searched for local model files, in order.
  std::function<std::vector<std::filesystem::path>()> model_search_dirs;
};

SelfCheckProbes default_self_check_probes();

// Writes the report line by line to `out`; returns the exit code (1 when the GPU or the
// ffmpeg probe failed).
int run_self_check(std::ostream& out, const SelfCheckProbes& probes);

// The report on standard output with the real probes.
int run_self_check();

// The FFmpeg line (without "FFmpeg: ") and whether it is a failure.
std::pair<std::string, bool> ffmpeg_probe(const std::filesystem::path& ffmpeg);

// The GPU line (without "GPU: ") and whether it is a failure.
std::pair<std::string, bool> gpu_probe();

}  // namespace kv

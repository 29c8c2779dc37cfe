/*
 * Writes a plain-text report in a fixed order: version, GPU, FFmpeg, installed models, image
 * generator, build date. The GPU and FFmpeg probes each return a text and a failure flag, and
 * those two flags alone decide the exit code; the model and generator lines are information.
 * FFmpeg is probed on a second thread while the GPU probe runs on the calling one, so its result
 * is read only after the join.
 */
#include "main/self_check.h"

#include <iostream>
#include <thread>

#include "image_ai/image_generator.h"
#include "local_ai/local_models.h"
#include "main/build_info.h"
#include "media/ffmpeg.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/utf8.h"
#include "platform/version.h"

namespace kv {
namespace {

// How a child's end reads in the report: "exit status: 1", or "signal: 9" for a killed child.
std::string describe_exit(const platform::ProcessEnd& end) {
  // The signal is tested first, so the exit code is reported only for a child that no signal
  // ended.
  if (end.signal != 0) return "signal: " + std::to_string(end.signal);
  return "exit status: " + std::to_string(end.exit_code);
}

std::string first_line(const std::string& text) {
  // Without a '\n', find gives npos and substr keeps the whole text; "a\r\nb" becomes "a".
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::pair<std::string, bool> ffmpeg_probe(const std::filesystem::path& ffmpeg) {
  auto output = platform::run_process({ffmpeg.string(), "-version"}, std::chrono::seconds(20));
  if (!output) return {"FAILED: " + ffmpeg.string() + ": " + output.error(), true};
  // The timeout is tested before the exit status, so a slow ffmpeg is reported as slow and not by
  // how it ended.
  if (output->timed_out) return {"FAILED: " + ffmpeg.string() + " did not answer within 20 s", true};
  if (!output->succeeded()) {
    return {"FAILED: " + ffmpeg.string() + " exited with " + describe_exit(*output), true};
  }
  std::string version = first_line(platform::utf8_lossy(output->stdout_text));
  return {"OK, " + version + " (" + ffmpeg.string() + ")", false};
}

SelfCheckProbes default_self_check_probes() {
  SelfCheckProbes probes;
  probes.gpu = gpu_probe;
  probes.ffmpeg_path = [] { return media::find_ffmpeg(); };
  probes.build_date = [] { return std::string(kBuildDate); };
  probes.model_search_dirs = [] { return model_search_dirs(); };
  return probes;
}

int run_self_check(std::ostream& out, const SelfCheckProbes& probes) {
  bool failed = false;
  out << "Kavaleon " << kVersion << "\n";
  // ffmpeg answers on a thread of its own while the GPU compiles; the lines keep their order.
  const std::filesystem::path ffmpeg = probes.ffmpeg_path();
  std::pair<std::string, bool> ffmpeg_result;
  // Captures the two locals above by reference, so a started thread has to be joined before they
  // go out of scope.
  auto ffmpeg_run = [&] { ffmpeg_result = ffmpeg_probe(ffmpeg); };
  Result<std::thread> ffmpeg_thread = platform::start_named_thread("ffmpeg-probe", ffmpeg_run, "");
  auto [gpu_text, gpu_failed] = probes.gpu();
  out << "GPU: " << gpu_text << "\n";
  failed = failed || gpu_failed;
  if (ffmpeg_thread) {
    ffmpeg_thread->join();
  } else {
    // When no thread could be started, the same probe runs here; the report then has the same
    // lines and only takes longer.
    ffmpeg_run();
  }
  auto [ffmpeg_text, ffmpeg_failed] = ffmpeg_result;
  out << "FFmpeg: " << ffmpeg_text << "\n";
  failed = failed || ffmpeg_failed;
  const std::vector<std::filesystem::path> folders = probes.model_search_dirs();
  for (const LocalModelInfo& entry : LOCAL_MODELS) {
    // A model without a file adds no line and is no failure.
    if (auto path = find_model_file(folders, entry.file)) out << "Model: " << entry.name << " at " << path->string() << "\n";
  }
  if (auto generator = find_image_generator()) {
    out << "Image generator: " << generator->string() << "\n";
  } else {
    out << "Image generator: not installed (downloadable from Models...)\n";
  }
  out << "Build date: " << probes.build_date() << "\n";
  out.flush();
  return failed ? 1 : 0;
}

int run_self_check() { return run_self_check(std::cout, default_self_check_probes()); }

}  // namespace kv

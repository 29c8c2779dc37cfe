#include "main/self_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "platform/test_dir.h"
#include "platform/version.h"

namespace kv {
namespace {
namespace fs = std::filesystem;

fs::path fake_ffmpeg(const fs::path& dir, const std::string& name, const std::string& script) {
  fs::path path = dir / name;
  // The temporary stream closes the file at the end of this statement; Linux refuses to execute a
  // file that is still open for writing.
  std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

// The lambdas capture copies, so the probes stay valid after the arguments are gone.
SelfCheckProbes probes_with(std::pair<std::string, bool> gpu, fs::path ffmpeg) {
  SelfCheckProbes probes;
  probes.gpu = [gpu] { return gpu; };
  probes.ffmpeg_path = [ffmpeg] { return ffmpeg; };
  probes.build_date = [] { return std::string("2026-12-21"); };
  probes.model_search_dirs = [] { return std::vector<fs::path>{}; };
  return probes;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each '\n', and the final one makes no extra empty line, so back() is the last
  // line of the report.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(SelfCheck, ReportLinesInOrderAndExitCodes) {
  const testing::ScratchDir dir("kv_check", "report");
  // The doubled backslashes reach the shell's printf as \r\n, so the expected line proves that the
  // '\r' is cut off and that "more" is left out.
  fs::path good = fake_ffmpeg(dir, "good", "printf 'ffmpeg version 9.9 test\\r\\nmore\\n'");
  // Success without output: the version is empty, which leaves two spaces after "OK," in the
  // expected line.
  fs::path silent = fake_ffmpeg(dir, "silent", "exit 0");
  fs::path broken = fake_ffmpeg(dir, "broken", "exit 3");
  fs::path broken_high = fake_ffmpeg(dir, "broken-high", "exit 200");  // an exit code, not a signal
  // The shell sends the signal to itself; SIGSEGV is number 11, hence "signal: 11" below.
  fs::path crashed = fake_ffmpeg(dir, "crashed", "kill -SEGV $$");
  struct Case {
    std::pair<std::string, bool> gpu;
    fs::path ffmpeg;
    std::string gpu_line;
    std::string ffmpeg_line;
    int code;
  };
  const Case cases[] = {
      {{"OK, shaders compile on X (Gl)", false}, good, "GPU: OK, shaders compile on X (Gl)",
       "FFmpeg: OK, ffmpeg version 9.9 test (" + good.string() + ")", 0},
      {{"no adapter on this machine (skipped)", false}, silent, "GPU: no adapter on this machine (skipped)",
       "FFmpeg: OK,  (" + silent.string() + ")", 0},
      {{"OK, shaders compile on X (Gl)", false}, broken, "GPU: OK, shaders compile on X (Gl)",
       "FFmpeg: FAILED: " + broken.string() + " exited with exit status: 3", 1},
      {{"OK, shaders compile on X (Gl)", false}, broken_high, "GPU: OK, shaders compile on X (Gl)",
       "FFmpeg: FAILED: " + broken_high.string() + " exited with exit status: 200", 1},
      {{"OK, shaders compile on X (Gl)", false}, crashed, "GPU: OK, shaders compile on X (Gl)",
       "FFmpeg: FAILED: " + crashed.string() + " exited with signal: 11", 1},
      {{"FAILED: built-in shaders failed: boom", true}, good, "GPU: FAILED: built-in shaders failed: boom",
       "FFmpeg: OK, ffmpeg version 9.9 test (" + good.string() + ")", 1},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    int code = run_self_check(out, probes_with(c.gpu, c.ffmpeg));
    auto lines = lines_of(out.str());
    // Version, GPU, FFmpeg, image generator and build date make five lines when there are no
    // models. ASSERT stops here if there are fewer, since the indexes below would run past the
    // end.
    ASSERT_GE(lines.size(), 5u) << out.str();
    EXPECT_EQ(lines[0], "Kavaleon " + std::string(kVersion));
    EXPECT_EQ(lines[1], c.gpu_line);
    EXPECT_EQ(lines[2], c.ffmpeg_line);
    // Whether a generator is installed depends on the machine, so only the start of the line is
    // compared.
    EXPECT_TRUE(lines[3].starts_with("Image generator: ")) << lines[3];
    EXPECT_EQ(lines.back(), "Build date: 2026-12-21");
    EXPECT_EQ(code, c.code);
  }
}

TEST(SelfCheck, OneLinePerInstalledModelInCatalogueOrder) {
  const testing::ScratchDir dir("kv_check", "models");
  fs::path good = fake_ffmpeg(dir, "good", "echo ffmpeg version 1");
  const fs::path beside = dir / "beside", data = dir / "data";
  fs::create_directories(beside);
  fs::create_directories(data);
  SelfCheckProbes probes = probes_with({"OK", false}, good);
  probes.model_search_dirs = [&] { return std::vector<fs::path>{beside, data}; };
  auto model_lines = [&] {
    std::ostringstream out;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns a
    // vector.
    EXPECT_EQ(run_self_check(out, probes), 0);
    std::vector<std::string> found;
    for (const std::string& line : lines_of(out.str())) {
      if (line.starts_with("Model: ")) found.push_back(line);
    }
    return found;
  };
  EXPECT_TRUE(model_lines().empty());
  // The 1.5B file is created first but expected last: the report loops over the model list, so
  // creation order plays no part.
  std::ofstream(data / "Qwen2.5-Coder-1.5B-Instruct-Q4_K_M.gguf") << "GGUF";
  std::ofstream(beside / "Qwen2.5-Coder-7B-Instruct-Q4_K_M.gguf") << "GGUF";
  EXPECT_EQ(model_lines(), (std::vector<std::string>{
                               "Model: Qwen2.5 Coder 7B at " + (beside / "Qwen2.5-Coder-7B-Instruct-Q4_K_M.gguf").string(),
                               "Model: Qwen2.5 Coder 1.5B at " + (data / "Qwen2.5-Coder-1.5B-Instruct-Q4_K_M.gguf").string()}));
}

TEST(SelfCheck, MissingFfmpegFailsWithThePathTried) {
  std::ostringstream out;
  int code = run_self_check(out, probes_with({"OK", false}, "/nonexistent/kv/ffmpeg"));
  auto lines = lines_of(out.str());
  // The colon right after the path belongs to the branch for a process that could not be run; the
  // timeout and exit status texts have a space there.
  EXPECT_TRUE(lines[2].starts_with("FFmpeg: FAILED: /nonexistent/kv/ffmpeg: ")) << lines[2];
  EXPECT_EQ(code, 1);
}

TEST(SelfCheck, GpuProbeCompilesTheShadersHere) {
  // Uses the real device. A machine without an adapter passes too, since the probe reports that as
  // skipped.
  auto [text, failed] = gpu_probe();
  EXPECT_FALSE(failed) << text;
  EXPECT_TRUE(text.starts_with("OK, shaders compile on ") || text == "no adapter on this machine (skipped)") << text;
}

// The program loads the image codec (OpenImageIO and its many libraries) only for a picture: not
// for the self-check, and not as the shader test render child.
TEST(Program, NeitherTheCheckNorTheTestRenderChildLoadsTheImageLibraries) {
  ::setenv("LD_DEBUG", "files", 1);
  // LD_DEBUG=files makes the glibc loader list the files it loads on standard error. Both children
  // inherit it from this process, so it is unset only after they have run.
  auto check = platform::run_process({KAVALEON_PROGRAM, "--check"}, std::chrono::seconds(60));
  auto child = platform::run_process({KAVALEON_PROGRAM, "--shader-test-render", "Generator", "10000", "1000"},
                                     std::chrono::seconds(60));
  ::unsetenv("LD_DEBUG");
  for (const auto* run : {&check, &child}) {
    ASSERT_TRUE(*run) << run->error();
    // Gives the two checks below their meaning: if the loader's output were absent, the image
    // libraries would be missing from it as well.
    EXPECT_NE((*run)->stderr_text.find("libwebgpu_wrapper"), std::string::npos) << "the loader's report is there";
    EXPECT_EQ((*run)->stderr_text.find("OpenImageIO"), std::string::npos);
    EXPECT_EQ((*run)->stderr_text.find("kavaleon-image-codec"), std::string::npos);
  }
  // Shows that the check got as far as its generator line, so the libraries were absent from a
  // real run and not from one that stopped early.
  EXPECT_NE(check->stdout_text.find("Image generator: "), std::string::npos) << check->stdout_text;
}

}  // namespace
}  // namespace kv

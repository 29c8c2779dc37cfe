// The picture generator as a child process, played by scripts the tests write: its argument
// vector, success, the failure texts from its output, a crash, a garbled picture, and cancel.
#include "image_ai/local_picture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "image_ai/image_generator.h"
#include "platform/test_dir.h"
#include "platform/test_wait.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The stream is a temporary, so the file is closed by the end of the statement. That matters
// because Linux refuses to execute a file that is still open for writing.
fs::path write_script(const fs::path& dir, const std::string& name, const std::string& body) {
  const fs::path path = dir / name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

// A file that can't be opened reads as empty text, so a generator that did not write its arguments
// shows up as a mismatch.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value after "-o": the generators below write there.
constexpr const char* kFindOutput = R"(out=""; prev=""; for a in "$@"; do [ "$prev" = "-o" ] && out="$a"; prev="$a"; done)";

const ImageModelInfo& model() { return IMAGE_MODELS[0]; }

// Pins the full command line. The suffix follows the prompt with no space between them, and the
// scale 1.0f is written as "1".
TEST(LocalPicture, ArgumentVectorAndCatalogue) {
  EXPECT_EQ(model().id, "sd15-lcm");
  ASSERT_EQ(model().files.size(), 2u);
  EXPECT_EQ(model().files[1].file, "lcm-lora-sdv1-5.safetensors");
  EXPECT_TRUE(model().files[1].url.ends_with("/resolve/main/pytorch_lora_weights.safetensors"));
  const auto args = image_generator_arguments(model(), "/m", "a cat", "/out/x.png");
  const std::vector<std::string> expected{"-m", "/m/v1-5-pruned-emaonly.safetensors", "--lora-model-dir", "/m", "-p",
                                          "a cat<lora:lcm-lora-sdv1-5:1>", "-n",
                                          "blurry, low quality, watermark, text, signature, deformed, cropped",
                                          "--steps", "4", "--cfg-scale", "1", "--sampling-method", "lcm", "-W", "768",
                                          "-H", "448", "--seed", "-1", "-o", "/out/x.png"};
  EXPECT_EQ(args, expected);
}

TEST(LocalPicture, RunsTheGeneratorAndReportsHowItEnded) {
  testing::ScratchDir dir("image-ai", "generator");
  const fs::path output = dir.path() / "out.png", args_file = dir.path() / "args";
  struct Case {
    std::string name, script, error;  // error empty: success
  };
  // The "good" script has to write a file that really decodes, as success is refused otherwise.
  // Base64 lets a shell script carry the bytes.
  const std::string png =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";
  // "no-file" exits with 0 but leaves the claimed file empty, so it fails. Its detail comes from
  // stderr although stdout has text too, and the blank last line is skipped. In "stdout-detail"
  // stderr holds only spaces, so stdout is used, and its last line with text is "done".
  const std::vector<Case> cases = {
      {"good", std::string(kFindOutput) + "\nprintf '%s\\n' \"$@\" > '" + args_file.string() + "'\necho '" + png +
                   "' | base64 -d > \"$out\"\necho progress",
       ""},
      {"no-file", "echo 'loading model'\necho 'model missing' >&2\necho '' >&2", "Image generation failed (exit code: 0): model missing"},
      {"stdout-detail", "echo '   ' >&2\nprintf 'step 1\\ndone\\n\\n\\n'\nexit 2", "Image generation failed (exit code: 2): done"},
      {"silent", "exit 1", "Image generation failed (exit code: 1): no output"},
      {"crash", "echo 'about to crash' >&2\nkill -SEGV $$", "Image generation failed (signal: 11): about to crash"},
      // An exit code above 128 is an exit code, not a signal.
      {"exit-200", "echo 'out of memory' >&2\nexit 200", "Image generation failed (exit code: 200): out of memory"},
      // Exit 0 and a file are no picture when the file does not decode.
      {"garbled", std::string(kFindOutput) + "\necho 'no picture here' > \"$out\"", "Unreadable image: Not a PNG file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty output. The picture left by "good" would otherwise make
    // "no-file" look like a success.
    fs::remove(output);
    std::ofstream{output};  // the name is claimed with an empty file before the generator runs
    const fs::path generator = write_script(dir.path(), c.name, c.script);
    Status result = run_image_generator_at(generator, model(), dir.path(), "a cat", output, [] { return false; });
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_TRUE(fs::is_regular_file(output));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
  // The good generator saw one argument per value, the prompt with its suffix unsplit.
  std::string expected;
  // Only the "good" script writes this file, one argument to a line. A prompt split at its space
  // would show up as an extra line.
  for (const std::string& arg : image_generator_arguments(model(), dir.path(), "a cat", output)) expected += arg + "\n";
  EXPECT_EQ(read_text(args_file), expected);

  // No path means not installed, while a path to nothing gets as far as the start and fails there
  // with a different text.
  Status missing = run_image_generator_at(std::nullopt, model(), dir.path(), "a cat", output, [] { return false; });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "The image generator isn't installed. Open Models... to install it.");
  Status unstartable =
      run_image_generator_at(dir.path() / "nowhere", model(), dir.path(), "a cat", output, [] { return false; });
  ASSERT_FALSE(unstartable);
  EXPECT_TRUE(unstartable.error().starts_with("Can't start " + (dir.path() / "nowhere").string() + ": "))
      << unstartable.error();
}

TEST(LocalPicture, CancelKillsTheGeneratorAndRemovesItsOutput) {
  testing::ScratchDir dir("image-ai", "cancel");
  const fs::path output = dir.path() / "out.png", started = dir.path() / "started";
  // The script fills the output before it touches `started`, so at the time of the cancel there is
  // a partial file to remove. With `exec` the sleep takes the shell's place and is itself the
  // process that the kill must end.
  const fs::path generator = write_script(
      dir.path(), "slow", std::string(kFindOutput) + "\necho partial > \"$out\"\ntouch '" + started.string() + "'\nexec sleep 600");
  std::atomic<bool> cancel{false};
  // Cancelling only once `started` exists makes sure that the generator is running, and not still
  // being launched.
  std::thread canceller([&] {
    while (!fs::exists(started)) std::this_thread::sleep_for(10ms);
    cancel = true;
  });
  const auto begin = std::chrono::steady_clock::now();
  Status result = run_image_generator_at(generator, model(), dir.path(), "a cat", output, [&] { return cancel.load(); });
  // Joined before the first ASSERT, because a failed ASSERT returns from the test and a thread
  // still joinable then would end the whole program.
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Cancelled");
  EXPECT_FALSE(fs::exists(output));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, kv::testing::kPatience);  // the long sleep was killed, not waited for
}

// Whether `pid` has ended (a zombie nobody reaped yet counts as ended).
bool process_gone(pid_t pid) {
  // Signal 0 sends nothing; it only asks whether the process can be signalled. A zombie still
  // answers, hence the look at its state below.
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The state letter follows the program's name, which stands in parentheses and may itself
  // contain spaces or parentheses, so the last ")" is the one to look for. In "42 (sleep) Z" it is
  // at index 9 and the state at 11.
  const size_t name_end = line.rfind(')');
  // With no ")" there was nothing to read, which happens when the process disappears after the
  // check above; that counts as ended.
  return name_end == std::string::npos || line.substr(name_end + 2, 1) == "Z";
}

// Gives nothing while the file is missing or still empty, so a caller can poll it until the script
// has written the id.
std::optional<pid_t> read_pid(const fs::path& file) {
  std::ifstream in(file);
  long pid = 0;
  if (in >> pid && pid > 0) return static_cast<pid_t>(pid);
  return std::nullopt;
}

// The generator as a wrapper whose own child keeps the output pipes open: neither a Cancel nor a
// failure waits for that child, and it ends with the generator.
TEST(LocalPicture, NeitherCancelNorAFailureWaitsForWhatTheGeneratorStarted) {
  testing::ScratchDir dir("image-ai", "wrapper");
  const fs::path output = dir.path() / "out.png";
  // `tail` is what the script does once its helper runs in the background.
  struct Case {
    std::string name, tail, error;
    bool cancel;
  };
  // "wait" keeps the script alive until the cancel kills it. In "failed" the script ends by itself
  // while its helper still holds the pipes, so reading them to their end would take as long as the
  // helper lives.
  const Case cases[] = {
      {"cancelled", "wait", "Cancelled", true},
      {"failed", "echo 'bad model' >&2\nexit 3", "Image generation failed (exit code: 3): bad model", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path helper_pid = dir.path() / (c.name + ".pid");
    // The helper inherits the script's stdout and stderr, and "$!" is its process id, written to a
    // file for the test to follow.
    const fs::path generator = write_script(dir.path(), c.name,
                                            "sleep 600 &\necho $! > '" + helper_pid.string() + "'\n" + c.tail);
    std::atomic<bool> cancel{false}, finished{false};
    // Filled by the job's thread and read only after the join, so it needs no lock.
    std::optional<Status> result;
    std::thread job([&] {
      result = run_image_generator_at(generator, model(), dir.path(), "a cat", output, [&] { return cancel.load(); });
      finished = true;
    });
    // One limit covers all three waits of a case. It is far below the helper's 600 seconds, so a
    // job that waits for the helper misses it.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::optional<pid_t> helper;
    while (!(helper = read_pid(helper_pid)) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(helper) << "the generator did not start its helper";
    if (c.cancel) cancel = true;
    while (!finished && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(finished) << "the job waited for the generator's helper";
    if (!finished) ::kill(*helper, SIGKILL);  // lets the job end, so the test can
    job.join();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error(), c.error);
    while (!process_gone(*helper) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    // Checked apart from the job's return: the job could come back in time and still leave the
    // helper running.
    EXPECT_TRUE(process_gone(*helper)) << "the helper outlived the generator";
    // If the check failed, the helper is ended here so that it does not sleep on after the test.
    if (!process_gone(*helper)) ::kill(*helper, SIGKILL);
  }
}

TEST(LocalPicture, OutputNamesAreTheTimeAndTheSlugAndNeverShared) {
  testing::ScratchDir dir("image-ai", "names");
  const fs::path folder = dir / "data" / "generated";
  // Each successful call leaves an empty file behind, and the numbering below depends on those, so
  // the order of the calls matters.
  auto name = [&](std::string_view prompt, std::int64_t when) {
    Result<fs::path> path = generated_image_path_in(folder, prompt, when);
    EXPECT_TRUE(path) << path.error();
    return path ? path->filename().string() : std::string();
  };
  // The slug stops after five words, so "deep snow" is dropped.
  EXPECT_EQ(name("A red fox, standing in deep snow", 1760000000), "1760000000-a-red-fox-standing-in.png");
  // The same prompt in the same second: a second and a third file, the first kept.
  EXPECT_EQ(name("A red fox, standing in deep snow!", 1760000000), "1760000000-a-red-fox-standing-in-2.png");
  // A different prompt with the same slug takes the next number too: it is the file name that
  // collides, not the prompt.
  EXPECT_EQ(name("a red fox standing in", 1760000000), "1760000000-a-red-fox-standing-in-3.png");
  // A prompt without a word gives an empty slug, and the name ends at the dash.
  EXPECT_EQ(name("?!", 1760000000), "1760000000-.png");
  // A time before 1970 is raised to 0. The "Z" becomes lower case while the "É" stays as it is.
  EXPECT_EQ(name("Été à Zürich", -5), "0-Été-à-zürich.png");
  EXPECT_TRUE(fs::exists(folder / "1760000000-a-red-fox-standing-in.png"));

  // A regular file stands where a parent folder is needed, so creating the folder fails whatever
  // the user's permissions.
  std::ofstream(dir / "file") << "x";
  Result<fs::path> blocked = generated_image_path_in(dir / "file" / "generated", "a cat", 1);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("Can't create " + (dir / "file" / "generated").string() + ": "))
      << blocked.error();
}

}  // namespace
}  // namespace kv

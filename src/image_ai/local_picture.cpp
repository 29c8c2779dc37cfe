#include "image_ai/local_picture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <cstring>
#include <memory>
#include <thread>

#include "download/download_paths.h"
#include "image_ai/image_generator.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/utf8.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

constexpr auto kPoll = 100ms;

// The shortest decimal that reads back as the same float (1 for 1.0).
std::string shortest_decimal(float value) {
  char buffer[32];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

// Reads a pipe to its end on a thread of its own, so the child never blocks on a full pipe. The
// thread reads its own copy of the pipe end and shares what it reads, so it may outlive both the
// reader object and the child's handle.
class PipeReader {
 public:
  static Result<std::unique_ptr<PipeReader>> start(int fd, std::string_view name) {
    auto reader = std::unique_ptr<PipeReader>(new PipeReader);
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return fail(std::string("failed to spawn thread"));
    auto bytes = reader->bytes_;
    auto thread = platform::start_named_thread(name, [bytes, own] { read_all(own, *bytes); }, "failed to spawn thread");
    if (!thread) {
      ::close(own);
      return std::unexpected(thread.error());
    }
    reader->thread_ = std::move(*thread);
    return reader;
  }
  ~PipeReader() {
    if (thread_.joinable()) thread_.detach();
  }
  // Waits for the end of the pipe and gives what was read.
  std::string text() {
    if (thread_.joinable()) thread_.join();
    return generator_output_text(std::move(*bytes_));
  }

 private:
  PipeReader() = default;
  static void read_all(int fd, std::string& bytes) {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // a read failure keeps what came before it
      bytes.append(buffer, size_t(n));
    }
    ::close(fd);
  }
  std::thread thread_;
  std::shared_ptr<std::string> bytes_ = std::make_shared<std::string>();
};

std::string describe_exit(int code) {
  // A child ended by a signal reads as 128 + the signal.
  if (code > 128) return "signal: " + std::to_string(code - 128);
  return "exit code: " + std::to_string(code);
}

}  // namespace

Result<std::filesystem::path> generated_image_path_in(const std::filesystem::path& folder, std::string_view prompt,
                                                      std::int64_t unix_seconds) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("Can't create " + folder.string() + ": " + ec.message());
  const std::string stem = std::to_string(std::max<std::int64_t>(unix_seconds, 0)) + "-" + slugify(prompt, 5);
  for (int n = 1; n < 1000; ++n) {
    const std::filesystem::path path = folder / (stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".png");
    // Creating the file claims the name, also against a picture started at the same moment.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return fail("Can't write " + path.string() + ": " + errno_text(errno));
  }
  return fail("Can't write " + (folder / (stem + ".png")).string() + ": too many pictures of that name");
}

Result<std::filesystem::path> generated_image_path(std::string_view prompt) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return generated_image_path_in(platform::data_dir() / "generated", prompt,
                                 std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

std::vector<std::string> image_generator_arguments(const ImageModelInfo& model, const std::filesystem::path& model_dir,
                                                   std::string_view prompt, const std::filesystem::path& output) {
  const std::filesystem::path weights = model.files.empty() ? model_dir : model_dir / model.files.front().file;
  return {"-m",
          weights.string(),
          "--lora-model-dir",
          model_dir.string(),
          "-p",
          std::string(prompt) + std::string(model.prompt_suffix),
          "-n",
          std::string(kNegativePrompt),
          "--steps",
          std::to_string(model.steps),
          "--cfg-scale",
          shortest_decimal(model.cfg_scale),
          "--sampling-method",
          std::string(model.sampling_method),
          "-W",
          std::to_string(kPictureWidth),
          "-H",
          std::to_string(kPictureHeight),
          "--seed",
          "-1",
          "-o",
          output.string()};
}

std::string generator_output_text(std::string bytes) {
  if (!platform::is_valid_utf8(bytes)) return {};
  return bytes;
}

std::string last_output_line(std::string_view text) {
  while (!text.empty()) {
    size_t start = text.rfind('\n', text.size() - 1);
    std::string_view line = start == std::string_view::npos ? text : text.substr(start + 1);
    text = start == std::string_view::npos ? std::string_view() : text.substr(0, start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find_first_not_of(" \t\r\n\v\f") != std::string_view::npos) return std::string(line);
  }
  return "no output";
}

Status run_image_generator_at(const std::optional<std::filesystem::path>& generator, const ImageModelInfo& model,
                              const std::filesystem::path& model_dir, std::string_view prompt,
                              const std::filesystem::path& output, const std::function<bool()>& cancelled) {
  if (!generator) return fail("The image generator isn't installed. Open Models... to install it.");
  std::vector<std::string> argv{generator->string()};
  for (std::string& argument : image_generator_arguments(model, model_dir, prompt, output)) {
    argv.push_back(std::move(argument));
  }
  auto child = platform::ChildProcess::spawn(argv);
  if (!child) return fail("Can't start " + generator->string() + ": " + child.error());

  std::unique_ptr<PipeReader> err_reader, out_reader;
  if (child->stderr_fd() >= 0) {
    auto reader = PipeReader::start(child->stderr_fd(), "sd-stderr");
    if (!reader) return std::unexpected(reader.error());
    err_reader = std::move(*reader);
  }
  if (child->stdout_fd() >= 0) {
    auto reader = PipeReader::start(child->stdout_fd(), "sd-stdout");
    if (!reader) return std::unexpected(reader.error());
    out_reader = std::move(*reader);
  }

  for (;;) {
    if (cancelled && cancelled()) {
      child->kill();
      child->wait();
      std::error_code ignored;
      std::filesystem::remove(output, ignored);
      if (err_reader) err_reader->text();
      if (out_reader) out_reader->text();
      return fail("Cancelled");
    }
    std::optional<int> code = child->try_wait();
    if (!code) {
      std::this_thread::sleep_for(kPoll);
      continue;
    }
    std::error_code error;
    // The output's name is claimed with an empty file: an empty file is no picture.
    if (*code == 0 && std::filesystem::is_regular_file(output, error) && std::filesystem::file_size(output, error) > 0) {
      return {};
    }
    std::string chosen = err_reader ? err_reader->text() : std::string();
    if (chosen.find_first_not_of(" \t\r\n\v\f") == std::string::npos) chosen = out_reader ? out_reader->text() : "";
    return fail("Image generation failed (" + describe_exit(*code) + "): " + last_output_line(chosen));
  }
}

Status run_image_generator(const ImageModelInfo& model, const std::filesystem::path& model_dir,
                           std::string_view prompt, const std::filesystem::path& output,
                           const std::function<bool()>& cancelled) {
  return run_image_generator_at(find_image_generator(), model, model_dir, prompt, output, cancelled);
}

}  // namespace kv

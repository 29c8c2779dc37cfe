#include "image_ai/local_picture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "download/download_paths.h"
#include "engine/image.h"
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

// How long a failure waits for the generator's last words once it has ended. Its pipes close with
// it (its whole group goes); only a helper that left the group could hold them open longer.
constexpr auto kLastOutputWait = 5s;

// Reads a pipe to its end on a thread of its own, so the child never blocks on a full pipe. The
// thread reads its own copy of the pipe end into state it shares, so it may outlive both the
// reader object and the child's handle: nobody ever has to wait for it.
class PipeReader {
 public:
  static Result<std::unique_ptr<PipeReader>> start(int fd, std::string_view name) {
    auto reader = std::unique_ptr<PipeReader>(new PipeReader);
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return fail(std::string("failed to spawn thread"));
    Status started = platform::spawn_named_thread(
        name, [shared = reader->shared_, own] { read_all(own, *shared); }, "failed to spawn thread");
    if (!started) {
      ::close(own);
      return std::unexpected(started.error());
    }
    return reader;
  }
  // What was read once the pipe has ended, or by `deadline` what came so far.
  std::string text(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(shared_->mutex);
    shared_->ended.wait_until(lock, deadline, [&] { return shared_->done; });
    return generator_output_text(shared_->bytes);
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable ended;
    std::string bytes;
    bool done = false;
  };
  PipeReader() = default;
  static void read_all(int fd, Shared& shared) {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // a read failure keeps what came before it
      std::lock_guard lock(shared.mutex);
      shared.bytes.append(buffer, size_t(n));
    }
    ::close(fd);
    std::lock_guard lock(shared.mutex);
    shared.done = true;
    shared.ended.notify_all();
  }
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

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
  // Its own process group: a kill reaches whatever the generator started, which would otherwise
  // keep running and hold its pipes open.
  platform::ProcessOptions options;
  options.own_process_group = true;
  auto child = platform::ChildProcess::spawn(argv, options);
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
      // The readers are not waited for: they end by themselves once the pipes close.
      child->kill();
      child->wait();
      std::error_code ignored;
      std::filesystem::remove(output, ignored);
      return fail("Cancelled");
    }
    std::optional<platform::ProcessEnd> end = child->try_wait();
    if (!end) {
      std::this_thread::sleep_for(kPoll);
      continue;
    }
    std::error_code error;
    // The output's name is claimed with an empty file: an empty file is no picture.
    if (end->succeeded() && std::filesystem::is_regular_file(output, error) &&
        std::filesystem::file_size(output, error) > 0) {
      // What lands as a clip must open as one: a garbled file is a failure, not a picture.
      if (Result<RgbaImage> picture = decode_image_file(output); !picture) {
        return fail("Unreadable image: " + picture.error());
      }
      return {};
    }
    const auto deadline = std::chrono::steady_clock::now() + kLastOutputWait;
    std::string chosen = err_reader ? err_reader->text(deadline) : std::string();
    if (chosen.find_first_not_of(" \t\r\n\v\f") == std::string::npos) {
      chosen = out_reader ? out_reader->text(deadline) : std::string();
    }
    return fail("Image generation failed (" + platform::describe_process_end(*end) + "): " + last_output_line(chosen));
  }
}

Status run_image_generator(const ImageModelInfo& model, const std::filesystem::path& model_dir,
                           std::string_view prompt, const std::filesystem::path& output,
                           const std::function<bool()>& cancelled) {
  return run_image_generator_at(find_image_generator(), model, model_dir, prompt, output, cancelled);
}

}  // namespace kv

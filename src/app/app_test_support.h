#pragma once
// Shared pieces of the application tests: an App over an in-memory store and credential store,
// a scripted file dialog, a settable clock and a scratch folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ai_setup.h"
#include "app/app.h"
#include "artnet/test_console.h"
#include "midi/fake_ports.h"
#include "platform/kv_store.h"
#include "platform/secret_store.h"
#include "platform/test_dir.h"
#include "platform/test_pipe.h"
#include "platform/test_wait.h"

namespace kv::testing_support {

namespace fs = std::filesystem;

// Sets or clears environment variables for one test and puts them back afterwards.
class ScopedEnv {
 public:
  void set(const char* name, const char* value) {
    remember(name);
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Latest first, so that a name set twice gets its value from before the first.
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  void remember(const char* name) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A clock the test moves by hand.
struct FakeClock {
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} +
                                                              std::chrono::hours(1));
  BeatClock::TimeSource source() const {
    return [now = now] { return *now; };
  }
  void advance(double seconds) {
    *now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  }
};

// Answers each dialog with the next scripted list of paths or failure (cancel when none is
// left) and records the specs it was shown.
struct ScriptedDialogs {
  struct State {
    std::mutex mutex;
    std::deque<platform::FileDialogOutcome> answers;
    std::vector<platform::FileDialogSpec> shown;
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  void answer(std::vector<fs::path> paths) {
    std::lock_guard lock(state->mutex);
    state->answers.push_back(std::move(paths));
  }
  // The next dialog cannot be shown, for this reason.
  void fail_next(std::string why) {
    std::lock_guard lock(state->mutex);
    state->answers.push_back(fail(std::move(why)));
  }
  std::vector<platform::FileDialogSpec> shown() const {
    std::lock_guard lock(state->mutex);
    return state->shown;
  }
  platform::FileDialogBackend backend() const {
    return [state = state](const platform::FileDialogSpec& spec) {
      std::lock_guard lock(state->mutex);
      state->shown.push_back(spec);
      if (state->answers.empty()) return platform::FileDialogOutcome(std::vector<fs::path>{});
      platform::FileDialogOutcome answer = std::move(state->answers.front());
      state->answers.pop_front();
      return answer;
    };
  }
};

// Polls the open dialog until its result has been handled (at most kv::testing::kPatience).
inline bool finish_dialog(App& app) {
  return kv::testing::wait_until([&] { return app.poll_file_dialog(); }, kv::testing::kPatience,
                                 std::chrono::milliseconds(1));
}

// Polls the media folders' walk until its result has been taken (at most kv::testing::kPatience).
inline bool finish_media_scan(App& app) {
  return kv::testing::wait_until(
      [&] {
        app.poll_media_scan();
        return !app.media_scan_running();
      },
      kv::testing::kPatience, std::chrono::milliseconds(1));
}

// A folder of its own for each test, named after it and removed afterwards.
class ScratchDir : public kv::testing::ScratchDir {
 public:
  ScratchDir() : kv::testing::ScratchDir("kv_app_test", test_name()) {}

 private:
  static std::string test_name() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "_" + info->name();
  }
};

inline void write_text_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Waits for the look at the disk for what is installed that is running, if any (a busy machine may
// take a while), and takes what it found; a look that ends after its test would write into folders
// the test has already removed.
inline void settle_ai_installed(App& app) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (app.ai_installed_look && std::chrono::steady_clock::now() < deadline) {
    step_ai_installed(app);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(app.ai_installed_look) << "the look at the disk did not end";
}

// The corpus is read in place: a media folder made here holds links to its files.
inline void link_corpus_files(const fs::path& folder, std::initializer_list<const char*> names) {
  const fs::path corpus = fs::path(KAVALEON_CORPUS_DIR) / "isf";
  for (const char* name : names) fs::create_symlink(corpus / name, folder / name);
}

// A media folder of files that end a careless program beside two good shaders (links to the
// corpus's "Spiral.fs" and "Truchet Tile.fs"): "overflow.fs", whose header holds a number no
// double holds; "trap.fs", a pipe (the returned one frees a reader caught in its open()); and
// "huge.fs", a sparse shader file of 512 MiB.
inline std::unique_ptr<kv::testing::TrapPipe> make_hostile_media_folder(const fs::path& folder) {
  fs::create_directories(folder);
  link_corpus_files(folder, {"Spiral.fs", "Truchet Tile.fs"});
  write_text_file(folder / "overflow.fs", "/*1e999*/\nvoid main() { gl_FragColor = vec4(1.0); }\n");
  write_text_file(folder / "huge.fs", "/*{}*/\nvoid main() { gl_FragColor = vec4(1.0); }\n");
  fs::resize_file(folder / "huge.fs", 512u << 20);
  return std::make_unique<kv::testing::TrapPipe>(folder / "trap.fs");
}

// An App over `store` (none: no store) with memory secrets, scripted dialogs and a fake clock.
struct TestApp {
  platform::MemoryKvStore store;
  ScratchDir scratch;
  FakeClock clock;
  ScriptedDialogs dialogs;
  midi::testing::FakePorts midi_ports;
  std::unique_ptr<App> app;

  explicit TestApp(bool with_store = true, std::optional<fs::path> open_path = std::nullopt) {
    app = create(with_store, std::move(open_path));
  }
  std::unique_ptr<App> create(bool with_store = true, std::optional<fs::path> open_path = std::nullopt) {
    AppContext context;
    context.store = with_store ? &store : nullptr;
    context.secrets = std::make_unique<platform::MemorySecretStore>();
    context.dialog_backend = dialogs.backend();
    context.time_source = clock.source();
    context.settings_backup_dir = scratch / "unreadable";
    context.open_path = std::move(open_path);
    context.artnet_listen = artnet::testing::loopback_listen();  // never the machine's networks
    context.midi_ports = midi_ports.service();
    context.messages_api_base = "http://127.0.0.1:1";  // never the real Messages API
    // Never the real services: stock files in the scratch folder, no reachable release feed.
    context.stock_services.library = scratch / "library";
    context.update_site.base = "http://127.0.0.1:1";
    return App::create(std::move(context));
  }
  ~TestApp() {
    if (app) settle_ai_installed(*app);
  }
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;
  App* operator->() { return app.get(); }
};

inline Clip named_clip(std::string name, ClipSource source = Generator::Solid) {
  Clip clip;
  clip.name = std::move(name);
  clip.source = std::move(source);
  return clip;
}

inline CustomShader named_shader(std::string name, std::string code) {
  CustomShader shader;
  shader.name = std::move(name);
  shader.code = std::move(code);
  shader.param_a = "Speed";
  shader.param_b = "-";
  return shader;
}

// One structural change: the next empty cell of layer 0 gets a generator clip.
inline void add_clip_somewhere(Composition& composition, const std::string& name) {
  for (Layer& layer : composition.layers) {
    for (auto& cell : layer.clips) {
      if (!cell) {
        cell = named_clip(name);
        return;
      }
    }
  }
  composition.columns += 1;
  for (Layer& layer : composition.layers) layer.clips.resize(composition.columns);
  add_clip_somewhere(composition, name);
}

}  // namespace kv::testing_support

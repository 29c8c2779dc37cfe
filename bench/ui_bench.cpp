// Frame times of the whole main window: the starter composition at 1480 x 900 on a private X
// server, 600 frames after a warm-up, reported as median and 99th percentile.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <unistd.h>

#include "app/app.h"
#include "app/shell_app.h"
#include "platform/secret_store.h"
#include "platform/test_dir.h"
#include "shell/shell.h"
#include "shell/xvfb_fixture.h"

namespace {

constexpr size_t kWarmupFrames = 30;
constexpr size_t kMeasuredFrames = 600;

// Times the application's own part of each frame (the update), apart from the shell's drawing.
class TimedApp final : public kv::shell::Application {
 public:
  TimedApp(std::unique_ptr<kv::ShellApplication> inner, std::vector<double>& update_ms)
      : inner_(std::move(inner)), update_ms_(update_ms) {}
  void update(kv::shell::Frame& frame) override {
    const auto start = std::chrono::steady_clock::now();
    inner_->update(frame);
    if (++frames_ > kWarmupFrames) {
      update_ms_.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
  }
  kv::shell::SaveJob save_job(kv::platform::KvStore& store) override { return inner_->save_job(store); }
  kv::ShellApplication& inner() { return *inner_; }

 private:
  std::unique_ptr<kv::ShellApplication> inner_;
  std::vector<double>& update_ms_;
  size_t frames_ = 0;
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[index];
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  std::string why;
  auto xvfb = kv::shell::testing::Xvfb::start(1600, 1000, &why);
  if (!xvfb) {
    std::fprintf(stderr, "ui_bench: no X server (%s)\n", why.c_str());
    return 0;
  }
  const kv::testing::ScratchDir scratch("kv_ui_bench", "store");
  const fs::path store = scratch / "settings.kv";
  kv::shell::ShellOptions options;
  options.window.title = "Kavaleon";
  options.store_path = store;
  options.max_frames = kWarmupFrames + kMeasuredFrames + 10;

  std::vector<double> frame_ms;
  std::vector<double> update_ms;
  std::chrono::steady_clock::time_point last;
  auto status = kv::shell::run_native(options, [&](kv::shell::CreationContext& context) {
    kv::AppContext app_context = kv::app_context_from(context);
    app_context.secrets = std::make_unique<kv::platform::MemorySecretStore>();
    app_context.settings_backup_dir = scratch / "aside";
    auto app = std::make_unique<kv::ShellApplication>(kv::App::create(std::move(app_context)), "bench");
    app->set_frame_hook([&](kv::App&, kv::ui::UiState&, kv::shell::Frame& frame, uint64_t index) {
      const auto now = std::chrono::steady_clock::now();
      if (index > kWarmupFrames) frame_ms.push_back(std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
      if (frame_ms.size() >= kMeasuredFrames) frame.close();
    });
    return std::make_unique<TimedApp>(std::move(app), update_ms);
  });
  fs::remove(store);
  if (!status || frame_ms.empty()) {
    std::fprintf(stderr, "ui_bench: %s\n", status ? "no frames" : status.error().c_str());
    return 1;
  }
  std::printf("ui_bench: %zu frames of the main window at 1480x900: median %.2f ms, 99th percentile %.2f ms\n",
              frame_ms.size(), percentile(frame_ms, 0.5), percentile(frame_ms, 0.99));
  std::printf("ui_bench: the update alone (events, engine frame, panels): median %.2f ms, 99th percentile %.2f ms\n",
              percentile(update_ms, 0.5), percentile(update_ms, 0.99));
  return 0;
}

// The Audio input window in the real main window on a private X server, capturing from a
// private PulseAudio server: a kick pattern played into its sink lights the window's meters.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "app/app.h"
#include "app/shell_app.h"
#include "app/window_script.h"
#include "audio/pulse_fixture.h"
#include "platform/secret_store.h"
#include "shell/shell.h"
#include "shell/xvfb_fixture.h"
#include "platform/test_dir.h"
#include "platform/test_wait.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1000;

// In screen pixels; `right` and `bottom` are exclusive, as the loops below stop before them.
struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// Pixels of the meter bars' green (accent green at 80 % over the meter well) inside `r`.
std::size_t meter_bar_pixels(const std::vector<uint8_t>& screen, Rect r) {
  // `screen` must hold the full screen, row by row with three bytes per pixel. The rectangle is
  // cut to the screen, so a window reaching past the edge does not read outside the buffer.
  std::size_t count = 0;
  for (int y = std::max(0, r.top); y < std::min(kScreenHeight, r.bottom); ++y) {
    for (int x = std::max(0, r.left); x < std::min(kScreenWidth, r.right); ++x) {
      const uint8_t* p = &screen[(static_cast<std::size_t>(y) * kScreenWidth + static_cast<std::size_t>(x)) * 3];
      // The bar colour at 80 % over the well's 35: red 0.8 * 64 + 0.2 * 35 = 58, green 0.8 * 200 +
      // 7 = 167, blue 0.8 * 140 + 7 = 119. The margin of 4 allows for rounding.
      count += std::abs(p[0] - 58) <= 4 && std::abs(p[1] - 167) <= 4 && std::abs(p[2] - 119) <= 4;
    }
  }
  return count;
}

class AudioInputWindow : public testing_support::WindowTestWithServer<audio::testing::PulseServer> {
 protected:
  AudioInputWindow() : WindowTestWithServer(kScreenWidth, kScreenHeight, "PulseAudio server for the capture test") {}
};

TEST_F(AudioInputWindow, AKickLightsTheMetersUnderXvfb) {
  audio::testing::PulseServer& pulse = *server;
  // 150 kicks in 75 s are one every half second, so the bass keeps rising and falling while the
  // test looks.
  Result<fs::path> kick = pulse.make_kick("kick.wav", 150);  // 75 s, played again when it ends
  ASSERT_TRUE(kick) << kick.error();

  const kv::testing::ScratchDir scratch("kv_audio_window", "main");
  const fs::path store = scratch / "settings.kv";
  const shell::ShellOptions options = main_window(store, 3000);

  const auto start = std::chrono::steady_clock::now();
  // The frame hook writes these variables by reference, and the checks after `run_native` read
  // them.
  std::size_t best = 0;
  float bass_drawn = 0;  // the bass level when the frame now on screen was drawn
  auto played_at = start;
  int looks = 0;
  bool playing = false;
  std::optional<std::string> error;
  auto status = shell::run_native(options, [&](shell::CreationContext& context) {
    AppContext app_context = app_context_from(context);
    app_context.secrets = std::make_unique<platform::MemorySecretStore>();
    app_context.settings_backup_dir = scratch / "aside";
    auto made = std::make_unique<ShellApplication>(App::create(std::move(app_context)), "2026-12-26");
    made->set_frame_hook([&](App& app, ui::UiState&, shell::Frame& frame, uint64_t index) {
      // Switches capture on from within the running application; this frame returns at once, and
      // later frames do the looking.
      if (index == 1) {
        app.audio_config = {true, std::string(audio::testing::PulseServer::kCaptureName), 1.0f};
        app.show_audio = true;
        app.control_map.bindings.push_back({control::AudioSource{control::AudioBand::Bass, 1.0f},
                                            control::Target::unit(control::TargetKind::MasterOpacity)});
        return;
      }
      if (app.audio_error) error = app.audio_error;
      // Closes once the meters have been seen, when the time is up, or on an audio error after the
      // first few frames. The 200 is the same bound as in the final check.
      if (best > 200 || std::chrono::steady_clock::now() - start > kv::testing::kPatience || (error && index > 3)) {
        frame.close();
        return;
      }
      if (!app.audio_input) return;
      // Plays the file again when its 75 s are over. If playing fails, `playing` stays false and
      // the next frame with an input tries again.
      if (!playing || std::chrono::steady_clock::now() - played_at > std::chrono::seconds(75)) {
        playing = static_cast<bool>(pulse.play(*kick));
        played_at = std::chrono::steady_clock::now();
        return;
      }
      // The screen shows the frame drawn before this one: look at its meters when the bass was up
      // as it was drawn.
      const float bass_on_screen = std::exchange(bass_drawn, app.audio_levels()[1]);
      ImGuiWindow* window = ImGui::FindWindowByName("Audio input");
      // A bass of 0.6 or more gives a bar tall enough to be worth a screenshot; quieter frames are
      // passed over.
      if (window == nullptr || bass_on_screen < 0.6f) return;
      const ImVec2 origin = ImGui::GetMainViewport()->Pos;
      // The main window is taken to be 1480 by 900 and centred on the 1600 by 1000 screen, so its
      // corner lies at 60, 50.
      const int left = (kScreenWidth - 1480) / 2;
      const int top = (kScreenHeight - 900) / 2;
      // The window's position is made relative to the main viewport and then moved by that corner:
      // 100, 80 inside the main window is 160, 130 on the screen.
      const Rect area{left + static_cast<int>(window->Pos.x - origin.x), top + static_cast<int>(window->Pos.y - origin.y),
                      left + static_cast<int>(window->Pos.x - origin.x + window->Size.x),
                      top + static_cast<int>(window->Pos.y - origin.y + window->Size.y)};
      ++looks;
      const auto screen = xvfb->screenshot_rgb();
      if (!screen) return;
      const std::size_t bars = meter_bar_pixels(*screen, area);
      // The picture is written again only when more of the bars is visible, so the file kept is
      // the best one seen.
      if (bars > best) {
        best = bars;
        if (shots) xvfb->screenshot_png((fs::path(shots) / "audio-window.png").string());
      }
    });
    return made;
  });
  // Done before the checks, because a failing `ASSERT_TRUE` leaves the test at once.
  fs::remove(store);
  ASSERT_TRUE(status) << status.error();
  // The message is evaluated only if the check fails, and then `error` holds a value to read.
  EXPECT_FALSE(error) << *error;
  EXPECT_TRUE(playing);
  EXPECT_GT(best, 200u) << "the meters never showed the bass (" << looks << " looks)";
}

}  // namespace
}  // namespace kv

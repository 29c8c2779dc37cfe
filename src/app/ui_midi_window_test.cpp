// The MIDI controllers window in the real main window on a private X server, with a controller
// on a private JACK server: its messages move the show through two mappings, the window lists
// the port, the last message and the mappings, and a learn shows in the status strip's MIDI
// indicator until the next message completes it. Without any MIDI service the window says why.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "app/app.h"
#include "app/shell_app.h"
#include "app/window_script.h"
#include "midi/fake_ports.h"
#include "midi/jack_fixture.h"
#include "platform/test_dir.h"
#include "platform/test_wait.h"
#include "platform/secret_store.h"
#include "shell/shell.h"
#include "shell/xvfb_fixture.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using control::MidiKind;
using control::Target;
using control::TargetKind;
constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1000;

// Pixels of the learn amber in the right half of the transport bar, where only the status
// strip's MIDI indicator uses it.
std::size_t indicator_pixels(const std::vector<uint8_t>& screen, int top, int bottom) {
  std::size_t count = 0;
  for (int y = std::max(0, top); y < std::min(kScreenHeight, bottom); ++y) {
    for (int x = kScreenWidth / 2; x < kScreenWidth; ++x) {
      const uint8_t* p = &screen[(static_cast<std::size_t>(y) * kScreenWidth + static_cast<std::size_t>(x)) * 3];
      count += p[0] == 240 && p[1] == 190 && p[2] == 80;
    }
  }
  return count;
}

class MidiControllersWindow : public testing_support::WindowTestWithServer<midi::testing::JackServer> {
 protected:
  MidiControllersWindow() : WindowTestWithServer(kScreenWidth, kScreenHeight, "JACK server for the MIDI test") {}
};

TEST_F(MidiControllersWindow, AControllerDrivesTheShowUnderXvfb) {
  Result<std::unique_ptr<midi::testing::VirtualController>> made =
      midi::testing::VirtualController::open("nanoKONTROL", "out");
  ASSERT_TRUE(made) << made.error();
  midi::testing::VirtualController& controller = **made;

  const kv::testing::ScratchDir scratch("kv_midi_window", "main");
  const fs::path store = scratch / "settings.kv";
  const shell::ShellOptions options = main_window(store, 3000);

  enum class Stage { Fader, Pad, Settle, Look, Learn, Learned, Done } stage = Stage::Fader;
  // Each stage waits for what it needs, as long as a loaded machine may take.
  Stage timed = stage;
  auto stage_start = std::chrono::steady_clock::now();
  auto last_look = stage_start;
  std::uint8_t settle_value = 0;
  std::vector<std::string> connected;
  std::size_t amber = 0;
  std::string learnt;
  bool window_shown = false;
  bool fader_moved = false;
  bool column_triggered = false;
  auto status = shell::run_native(options, [&](shell::CreationContext& context) {
    AppContext app_context = app_context_from(context);
    app_context.secrets = std::make_unique<platform::MemorySecretStore>();
    app_context.settings_backup_dir = scratch / "aside";
    auto made_app = std::make_unique<ShellApplication>(App::create(std::move(app_context)), "2026-12-26");
    made_app->set_frame_hook([&](App& app, ui::UiState&, shell::Frame& frame, uint64_t index) {
      if (index == 1) {
        connected = app.midi_inputs->connection_names();
        app.show_midi = true;
        app.control_map.bindings = {{MidiKind::cc(0, 7), Target::unit(TargetKind::MasterOpacity)},
                                    {MidiKind::note(9, 36), Target::trigger_column(1)}};
        return;
      }
      const auto now = std::chrono::steady_clock::now();
      if (stage != timed) {
        timed = stage;
        stage_start = now;
      }
      if (stage == Stage::Done || now - stage_start > kv::testing::kPatience) {
        frame.close();
        return;
      }
      if (index < 10) return;
      window_shown = window_shown || ImGui::FindWindowByName("MIDI controllers") != nullptr;
      switch (stage) {
        case Stage::Fader:
          // Each message goes again every few frames until it has acted: JACK routes a new
          // connection from a later cycle on, and on a loaded machine a client that misses its
          // cycle loses its messages. The repeats change nothing more.
          if (app.composition.master_opacity == 96.0f / 127.0f) {
            fader_moved = true;
            stage = Stage::Pad;
          } else if (index % 4 == 0) {
            EXPECT_TRUE(controller.send({0xB0, 7, 96}));
          }
          break;
        case Stage::Pad:
          if (app.composition.layers[0].playing == 1u) {
            column_triggered = true;
            if (shots) xvfb->screenshot_png((fs::path(shots) / "midi-window.png").string());
            EXPECT_TRUE(controller.send({0x89, 36, 0}));
            stage = Stage::Settle;
          } else if (index % 4 == 0) {
            EXPECT_TRUE(controller.send({0x99, 36, 127}));
          }
          break;
        case Stage::Settle:
          // CC 9 with a new value until the last one sent is the last one handled: messages
          // arrive in order, so no repeat is still on its way to be learnt.
          if (settle_value > 0 && app.last_midi &&
              *app.last_midi == control::MidiEvent{controller.port_name(), settle_value / 127.0f, MidiKind::cc(0, 9)}) {
            stage = Stage::Look;
          } else if (index % 4 == 0 && settle_value < 127) {
            EXPECT_TRUE(controller.send({0xB0, 9, ++settle_value}));
          }
          break;
        case Stage::Look:
          app.midi_learn = Target::unit(TargetKind::Tap);
          stage = Stage::Learn;
          break;
        case Stage::Learn: {
          // While the learn waits, the status strip's MIDI indicator is amber: the screen is
          // looked at about once a second until it shows (the frames drawn since the learn
          // began reach the screen in their time).
          if (now - last_look < std::chrono::seconds(1)) break;
          last_look = now;
          const ImGuiWindow* transport = ImGui::FindWindowByName("transport");
          const int top = (kScreenHeight - 900) / 2;
          const auto screen = xvfb->screenshot_rgb();
          if (screen && transport != nullptr) {
            const float origin = ImGui::GetMainViewport()->Pos.y;
            amber = indicator_pixels(*screen, top + static_cast<int>(transport->Pos.y - origin),
                                     top + static_cast<int>(transport->Pos.y + transport->Size.y - origin));
          }
          if (amber > 20u || now - stage_start > kv::testing::kPatience / 2) stage = Stage::Learned;
          break;
        }
        case Stage::Learned:
          if (!app.midi_learn) {
            learnt = app.status;
            stage = Stage::Done;
          } else if (index % 4 == 0) {
            EXPECT_TRUE(controller.send({0xB0, 20, 0}));
          }
          break;
        case Stage::Done:
          break;
      }
    });
    return made_app;
  });
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(connected, std::vector<std::string>{controller.port_name()});
  EXPECT_TRUE(window_shown);
  EXPECT_TRUE(fader_moved) << "CC 7 did not reach the master opacity";
  EXPECT_TRUE(column_triggered) << "the pad did not trigger column 2";
  EXPECT_GT(amber, 20u) << "the MIDI indicator did not show the waiting learn";
  EXPECT_EQ(learnt, "CC 20 ch 1 is now Tap tempo");
}

// Without any MIDI service the window says why in full, wrapped inside it.
class MidiWindowWithoutMidi : public testing_support::XvfbWindowTest {
 protected:
  MidiWindowWithoutMidi() : XvfbWindowTest(kScreenWidth, kScreenHeight) {}
};

TEST_F(MidiWindowWithoutMidi, TheReasonIsWrappedInsideTheWindowUnderXvfb) {
  static constexpr const char* kWhy =
      "MIDI input is not available here (ALSA: cannot open the sequencer (No such file or directory); JACK: cannot "
      "connect to the JACK server (server is not running))";
  const kv::testing::ScratchDir scratch("kv_midi_window", "none");
  midi::testing::FakePorts ports;
  ports.set_unreachable(kWhy);
  ui::ItemProbe probe;
  testing_support::WindowScript script(4, 90.0);
  script.configure = [&](AppContext& context) { context.midi_ports = ports.service(); };
  script.steps.push_back({"the window shows the reason",
                          [&](App& app) {
                            ImGui::GetIO().UserData = &probe;
                            app.show_midi = true;
                            return probe.texts.count(kWhy) > 0;
                          },
                          [&](App&) {
                            const ui::ItemProbe::ShownText& shown = probe.texts[kWhy];
                            EXPECT_EQ(shown.shown, kWhy);
                            const ImGuiWindow* window = ImGui::FindWindowByName("MIDI controllers");
                            ASSERT_NE(window, nullptr);
                            EXPECT_LE(shown.rect.max.x, window->InnerRect.Max.x) << "wrapped inside the window";
                            EXPECT_GT(shown.rect.max.y - shown.rect.min.y, ImGui::GetTextLineHeight() * 1.5f)
                                << "on more than one line";
                            EXPECT_GE(window->Size.y, 640.0f);
                          }});
  script.steps.push_back({"screenshot", nullptr, [&](App&) {
                            if (shots) xvfb->screenshot_png((fs::path(shots) / "midi-window-no-midi.png").string());
                            ImGui::GetIO().UserData = nullptr;
                            script.finished = true;
                          }});
  const Status status = script.run(main_window(scratch / "settings.kv", 3000), scratch / "aside", "2026-12-26");
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(script.finished) << "the script stopped at step " << script.stopped_at();
}

}  // namespace
}  // namespace kv

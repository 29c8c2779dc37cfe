// The Audio input window over a headless toolkit context, with a stand-in capture service.
#include <gtest/gtest.h>

#include "app/audio_test_support.h"
#include "app/frame_update.h"
#include "app/ui_audio.h"
#include "app/ui_test_support.h"

#include <imgui_internal.h>

namespace kv {
namespace {

using namespace testing_support;
using control::AudioBand;
using control::AudioSource;
using control::Binding;
using control::MidiKind;
using control::Target;
using control::TargetKind;

// `frame` runs the application's complete frame, including its audio step and not just the
// window's drawing. The UI state lives as long as the test, so one frame's effects carry over to
// the next.
struct AudioWindow : ::testing::Test {
  void frame() {
    fake.next_frame();
    gui.frame([&] { update_frame(*a.app, state, fake); });
  }
  HeadlessGui gui;
  AudioApp a;
  ui::UiState state;
  FakeFrame fake;
};

TEST_F(AudioWindow, OpensWithTheDevicesListedOnceAndForgetsThemWhenClosed) {
  a->show_audio = true;
  frame();
  EXPECT_TRUE(a->audio_devices_listed);
  // A planted name: listing again would overwrite it, so its survival proves that the second frame
  // did not list.
  a->audio_devices = {"Line in"};  // as if the service had listed it
  frame();
  EXPECT_EQ(a->audio_devices, std::vector<std::string>{"Line in"}) << "not listed again while open";
  // The window lookup works on the current ImGui context, and this call is made outside
  // `gui.frame`.
  ImGui::SetCurrentContext(gui.context());
  ImGuiWindow* window = ImGui::FindWindowByName("Audio input");
  ASSERT_NE(window, nullptr);
  EXPECT_FLOAT_EQ(window->Size.x, 560.0f);
  EXPECT_TRUE(window->Flags & ImGuiWindowFlags_NoCollapse);
  a->show_audio = false;
  frame();
  EXPECT_TRUE(a->audio_devices.empty());
  EXPECT_FALSE(a->audio_devices_listed) << "the next opening lists afresh";
}

// Drawing leaves the map alone, except for values brought into their ranges; a target outside
// the audio list (Resync) keeps its place.
TEST_F(AudioWindow, DrawsEveryMappingAndKeepsThem) {
  // MIDI bindings stand between the audio ones, so the rows' indices differ from their positions
  // in the list. The amount of 5 lies above the maximum of 3, and that is the one change expected
  // below.
  a->control_map.bindings = {
      {MidiKind::cc(0, 7), Target::unit(TargetKind::MasterOpacity)},
      {AudioSource{AudioBand::High, 5.0f}, Target::unit(TargetKind::Resync)},
      {MidiKind::note(9, 36), Target::of_layer(TargetKind::LayerStop, 0)},
      {AudioSource{AudioBand::Bass, 1.0f}, Target::of_layer(TargetKind::ClipParamA, 2)},
  };
  control::ControlMap expected = a->control_map;
  std::get<AudioSource>(expected.bindings[1].source).amount = 3.0f;
  a->show_audio = true;
  a->audio_config.enabled = true;
  // The second frame shows that drawing settles: nothing more is altered and capture is not
  // started again.
  frame();
  frame();
  EXPECT_EQ(a->control_map, expected);
  EXPECT_TRUE(a->audio_input) << "the frame's audio step started capture";
  EXPECT_EQ(a.capture->starts.size(), 1u) << "drawing alone does not restart capture";
}

TEST_F(AudioWindow, RequestsRemoveExactlyOneBindingAndRestartCapture) {
  a->control_map.bindings = {
      {AudioSource{AudioBand::Level, 1.0f}, Target::unit(TargetKind::Crossfader)},
      {MidiKind::cc(0, 1), Target::unit(TargetKind::Tap)},
      {AudioSource{AudioBand::Mid, 1.0f}, Target::trigger_column(0)},
      {MidiKind::cc(0, 2), Target::unit(TargetKind::Tap)},
  };
  std::vector<Binding> expected = a->control_map.bindings;
  // Index 2 counts all bindings, MIDI included: it is the Mid mapping, although that is only the
  // second audio one.
  expected.erase(expected.begin() + 2);
  a->audio_config.enabled = true;
  // Starts capture, and an error is planted next, so that the restart has both an input to drop
  // and a message to clear.
  a->step_audio();
  a->audio_error = "Audio input error: gone";
  ui::apply_audio_window_requests(*a.app, {true, 2});
  EXPECT_EQ(a->control_map.bindings, expected);
  EXPECT_FALSE(a->audio_input);
  EXPECT_FALSE(a->audio_error);
  // Three bindings are left, so 9 is out of range; with no restart requested either, the call
  // changes nothing.
  ui::apply_audio_window_requests(*a.app, {false, 9});
  EXPECT_EQ(a->control_map.bindings, expected) << "an index past the end removes nothing";

  const Binding added = ui::new_audio_mapping();
  EXPECT_EQ(added.source, (control::Source{AudioSource{AudioBand::Bass, 1.0f}}));
  EXPECT_EQ(added.target, Target::unit(TargetKind::MasterOpacity));
  EXPECT_FALSE(added.held);
}

// A gain found outside 0.1..8 is set to the nearer end when shown, and capture restarts with it.
TEST_F(AudioWindow, AGainOutsideItsRangeIsClampedAndRestartsCapture) {
  // With the window still closed nothing clamps the gain, so the first frame starts capture with
  // 20.
  a->audio_config = {true, std::nullopt, 20.0f};
  frame();
  ASSERT_EQ(a.capture->starts.size(), 1u);
  a->show_audio = true;
  // Drawing the window turns 20 into 8 and drops the input within this frame. The frame after it
  // opens capture again, which gives the second start.
  frame();
  EXPECT_EQ(a->audio_config.gain, 8.0f);
  EXPECT_FALSE(a->audio_input) << "dropped by the change";
  frame();
  ASSERT_EQ(a.capture->starts.size(), 2u);
  EXPECT_EQ(a.capture->starts[1].second, 8.0f);
  // The gain is now within its range, so showing it asks for no further restart.
  frame();
  EXPECT_EQ(a.capture->starts.size(), 2u) << "and then it stays";
}

}  // namespace
}  // namespace kv

// MIDI in the application: events from the ports drive the control map's targets through the
// grid's play edits and the beat clock, complete a MIDI learn, and come from a real JACK peer.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/app_test_support.h"
#include "midi/jack_fixture.h"

namespace kv {
namespace {

using namespace testing_support;
using control::AudioBand;
using control::AudioSource;
using control::Binding;
using control::MidiKind;
using control::Target;
using control::TargetKind;
using namespace std::chrono_literals;

// Plugging, sending and the expected events all use this one name, since an event carries the name
// of the port it came from.
constexpr const char* kPort = "Pads";

// Two layers by three columns: layer 0 has clips in columns 0 and 1, layer 1 in column 1 only;
// layer 0 plays column 0. The master chain has two effects.
Composition grid() {
  Composition composition;
  composition.columns = 3;
  // The ids are 1 and 2 while the positions are 0 and 1, so a test can tell whether something
  // followed a layer's id or its position.
  for (std::uint64_t id : {1, 2}) {
    Layer layer;
    layer.id = id;
    // The number of cells has to match the three columns set above, because the cells are indexed
    // directly below and in the tests.
    layer.clips.resize(3);
    composition.layers.push_back(layer);
  }
  composition.layers[0].clips[0] = named_clip("a0");
  composition.layers[0].clips[1] = named_clip("a1");
  composition.layers[1].clips[1] = named_clip("b1");
  composition.layers[0].playing = 0;
  // Two effects are needed to show that the amount target drives the first one and leaves the
  // second as it was.
  composition.master_effects = {Effect{}, Effect{}};
  return composition;
}

// Plugs the port in before creating the App, so that the App finds it at the start, and then swaps
// in the small grid. TestApp already holds an App made without the port; the second create
// replaces it while keeping the same store and clock helpers.
struct MidiApp {
  MidiApp() {
    app.midi_ports.plug(kPort);
    app.app = app.create();
    app->composition = grid();
  }
  // One CC message from the port, then the frame's MIDI step.
  void cc(std::uint8_t number, std::uint8_t value, std::uint8_t channel = 0) {
    // The upper half of the first byte says control change and the lower half is the channel,
    // counted from 0: channel 2 gives 0xB2, which the status texts call ch 3. The number and the
    // value are 7-bit, from 0 to 127.
    send({static_cast<std::uint8_t>(0xB0 | channel), number, value});
    app->step_midi();
  }
  // Only queues the message; nothing is applied until step_midi runs. Tests that need several
  // messages in one frame call this and then step once.
  void send(std::vector<std::uint8_t> bytes) { EXPECT_TRUE(app.midi_ports.send(kPort, std::move(bytes))); }
  App& operator*() { return *app.app; }
  App* operator->() { return app.app.get(); }
  TestApp app;
};

// Every target, bound to CC 1: driven by a value (CC 96 = 0.756) and fired once as a trigger.
TEST(LiveControl, EveryTargetByValueAndByTrigger) {
  // The check receives the show as it was before the message as well as the App after it, so it
  // can test a relative change such as a trigger count that rose by one.
  struct Case {
    const char* name;
    Target target;
    std::function<void(const Composition& before, App& after)> check;
  };
  // A 7-bit value is scaled to 0..1, here 96 / 127 = 0.756. The same message serves both kinds of
  // target: continuous ones take the number, and triggers treat it as a press.
  const float v = 96.0f / 127.0f;
  // Targets count layers and columns from 0 while the case names count from 1, so
  // trigger_column(1) is "column 2" and trigger_clip(1, 1) is the clip of layer 2, column 2.
  const std::vector<Case> cases = {
      {"master opacity", Target::unit(TargetKind::MasterOpacity),
       [&](const Composition&, App& a) { EXPECT_FLOAT_EQ(a.composition.master_opacity, v); }},
      {"first master effect", Target::unit(TargetKind::MasterEffectAmount),
       [&](const Composition& before, App& a) {
         EXPECT_FLOAT_EQ(a.composition.master_effects[0].amount, v);
         EXPECT_EQ(a.composition.master_effects[1], before.master_effects[1]);
       }},
      {"crossfader", Target::unit(TargetKind::Crossfader),
       [&](const Composition&, App& a) { EXPECT_FLOAT_EQ(a.composition.crossfader, v); }},
      {"tap", Target::unit(TargetKind::Tap), [](const Composition&, App& a) { EXPECT_EQ(a.clock.taps().size(), 1u); }},
      {"resync", Target::unit(TargetKind::Resync),
       [](const Composition&, App& a) { EXPECT_DOUBLE_EQ(a.clock.anchor(), a.clock.now()); }},
      {"stop all", Target::unit(TargetKind::StopAll),
       [](const Composition&, App& a) { EXPECT_FALSE(a.composition.layers[0].playing); }},
      {"column 2: layer 1 plays, layer 2 plays", Target::trigger_column(1),
       [](const Composition& before, App& a) {
         EXPECT_EQ(a.composition.layers[0].playing, 1u);
         EXPECT_EQ(a.composition.layers[1].playing, 1u);
         EXPECT_EQ(a.composition.layers[0].trigger_count, before.layers[0].trigger_count + 1);
       }},
      {"column 1: layer 2 has an empty cell and stops", Target::trigger_column(0),
       [](const Composition& before, App& a) {
         EXPECT_EQ(a.composition.layers[0].playing, 0u) << "the playing column restarts";
         EXPECT_EQ(a.composition.layers[0].trigger_count, before.layers[0].trigger_count + 1);
         // A column trigger reaches across the layers, so a layer whose cell in that column is
         // empty stops. The single-clip target further down behaves differently: aimed at an empty
         // cell, it leaves the show unchanged.
         EXPECT_FALSE(a.composition.layers[1].playing);
       }},
      {"clip of layer 2 column 2", Target::trigger_clip(1, 1),
       [](const Composition&, App& a) { EXPECT_EQ(a.composition.layers[1].playing, 1u); }},
      {"an empty cell leaves the layer playing", Target::trigger_clip(0, 2),
       [](const Composition& before, App& a) { EXPECT_EQ(a.composition, before); }},
      {"layer opacity", Target::of_layer(TargetKind::LayerOpacity, 1),
       [&](const Composition&, App& a) { EXPECT_FLOAT_EQ(a.composition.layers[1].opacity, v); }},
      {"bypass toggles", Target::of_layer(TargetKind::LayerBypass, 1),
       [](const Composition&, App& a) { EXPECT_TRUE(a.composition.layers[1].bypass); }},
      {"solo toggles", Target::of_layer(TargetKind::LayerSolo, 0),
       [](const Composition&, App& a) { EXPECT_TRUE(a.composition.layers[0].solo); }},
      {"layer stop", Target::of_layer(TargetKind::LayerStop, 0),
       [](const Composition&, App& a) { EXPECT_FALSE(a.composition.layers[0].playing); }},
      {"knob A of the playing clip", Target::of_layer(TargetKind::ClipParamA, 0),
       [&](const Composition&, App& a) { EXPECT_FLOAT_EQ(a.composition.layers[0].clips[0]->param_a, v); }},
      {"knob B of the playing clip", Target::of_layer(TargetKind::ClipParamB, 0),
       [&](const Composition&, App& a) { EXPECT_FLOAT_EQ(a.composition.layers[0].clips[0]->param_b, v); }},
      {"speed is four times the value", Target::of_layer(TargetKind::ClipSpeed, 0),
       [&](const Composition&, App& a) { EXPECT_FLOAT_EQ(a.composition.layers[0].clips[0]->speed, 4.0f * v); }},
      {"a layer that does not play changes nothing", Target::of_layer(TargetKind::ClipSpeed, 1),
       [](const Composition& before, App& a) { EXPECT_EQ(a.composition, before); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new App for each case keeps changes to the show, and the held state of a binding, from
    // leaking into the next one.
    MidiApp a;
    a->control_map.bindings = {{MidiKind::cc(0, 1), c.target}};
    const Composition before = a->composition;
    // Time has to move on before the message. The beat anchor starts at 0, so without the advance
    // the resync case could hardly tell a moved anchor from an untouched one.
    a.app.clock.advance(3.0);
    a.cc(1, 96);
    c.check(before, *a);
    // The last message is recorded whatever the target did with it, including the case where the
    // show does not change.
    EXPECT_EQ(a->last_midi, (control::MidiEvent{kPort, v, MidiKind::cc(0, 1)}));
    EXPECT_DOUBLE_EQ(a->last_midi_time, a->clock.now());
  }

  // Past the grid, every target does nothing; as a trigger or with a value.
  const std::vector<Target> outside = {
      Target::trigger_column(3),      Target::trigger_column(99),
      Target::trigger_clip(2, 0),     Target::trigger_clip(0, 3),
      Target::of_layer(TargetKind::LayerOpacity, 2), Target::of_layer(TargetKind::LayerBypass, 2),
      Target::of_layer(TargetKind::LayerSolo, 5),    Target::of_layer(TargetKind::LayerStop, 2),
      Target::of_layer(TargetKind::ClipParamA, 2),   Target::of_layer(TargetKind::ClipParamB, 9),
      Target::of_layer(TargetKind::ClipSpeed, 2),
  };
  // The grid has layers 0 and 1 and columns 0 to 2, so layer 2 and column 3 are the first
  // positions outside; the larger numbers lie well beyond.
  for (const Target& target : outside) {
    SCOPED_TRACE(control::target_label(target));
    MidiApp a;
    a->control_map.bindings = {{MidiKind::cc(0, 1), target}};
    const Composition before = a->composition;
    a.cc(1, 127);
    // Firing the target directly takes a second way in, without any message or binding, so the
    // bounds have to hold on both paths.
    a->fire_control_trigger(target);
    EXPECT_EQ(a->composition, before);
  }
  MidiApp none;
  // With an empty chain there is no first effect to set, and firing the target must neither index
  // into the chain nor add to it.
  none->composition.master_effects.clear();
  none->fire_control_trigger(Target::unit(TargetKind::MasterEffectAmount));
  EXPECT_TRUE(none->composition.master_effects.empty());
  none->fire_control_trigger(Target::unit(TargetKind::MasterOpacity));
  EXPECT_EQ(none->composition.master_opacity, 1.0f) << "a continuous target fired takes 1";
}

TEST(LiveControl, BindingsFollowTheLayerAtTheirPosition) {
  MidiApp a;
  a->control_map.bindings = {{MidiKind::cc(0, 1), Target::of_layer(TargetKind::LayerOpacity, 0)}};
  // Deleting the first layer moves the one with id 2 up to position 0. The binding names position
  // 0, so the message that follows sets the opacity of that layer.
  a->delete_layer(0);
  a.cc(1, 0);
  ASSERT_EQ(a->composition.layers.size(), 1u);
  EXPECT_EQ(a->composition.layers[0].id, 2u);
  EXPECT_EQ(a->composition.layers[0].opacity, 0.0f);
}

TEST(LiveControl, LearnBindsTheNextMessageAndTheSecondIsDispatched) {
  MidiApp a;
  const Target layer_opacity = Target::of_layer(TargetKind::LayerOpacity, 0);
  // Each binding meets the learn in its own way: the first has the CC that is about to be learned,
  // the second drives the learned target from another MIDI control, and the third drives the same
  // target from audio. The learn removes the first two and keeps the third.
  a->control_map.bindings = {
      {MidiKind::cc(0, 7), Target::unit(TargetKind::MasterOpacity)},
      {MidiKind::note(9, 36), layer_opacity},
      {AudioSource{AudioBand::Bass, 1.0f}, layer_opacity},
  };
  a->midi_learn = layer_opacity;
  a.send({0xB0, 7, 127});  // learns, is not applied
  a.send({0xB0, 7, 32});   // the same frame: applied through the new binding
  // One step handles both messages in the order they were sent, so the binding made by the first
  // is already in force for the second.
  a->step_midi();
  EXPECT_FALSE(a->midi_learn);
  EXPECT_EQ(a->status, "CC 7 ch 1 is now Layer 1 opacity");
  // The audio binding has moved to the front because both MIDI bindings before it were removed,
  // and the learned one is added at the end.
  const std::vector<Binding> expected = {{AudioSource{AudioBand::Bass, 1.0f}, layer_opacity},
                                         {MidiKind::cc(0, 7), layer_opacity}};
  EXPECT_EQ(a->control_map.bindings, expected);
  EXPECT_FLOAT_EQ(a->composition.layers[0].opacity, 32.0f / 127.0f);
  // Had the old binding survived, the second message would have set the master opacity to 32 /
  // 127.
  EXPECT_EQ(a->composition.master_opacity, grid().master_opacity) << "the old binding has gone";

  a->midi_learn = Target::unit(TargetKind::Tap);
  // 0x99 is a note-on on channel 9 counted from 0, which the status shows as ch 10.
  a.send({0x99, 40, 100});
  a->step_midi();
  EXPECT_EQ(a->status, "Note 40 ch 10 is now Tap tempo");
  EXPECT_TRUE(a->clock.taps().empty()) << "the learning message does not tap";
}

// A storm of messages: a frame takes what arrived before it, continuous targets get the newest
// value of each control, and every press of a trigger still counts.
TEST(LiveControl, AStormIsAppliedNewestValueAndEveryPress) {
  MidiApp a;
  a->control_map.bindings = {
      {MidiKind::cc(0, 1), Target::unit(TargetKind::MasterOpacity)},
      {MidiKind::cc(0, 2), Target::unit(TargetKind::Crossfader)},
      {MidiKind::note(0, 36), Target::of_layer(TargetKind::LayerBypass, 0)},
  };
  for (int i = 0; i < 5000; ++i) {
    a.send({0xB0, 1, static_cast<std::uint8_t>(i % 128)});
    // The note is sent at 50 of the 5000 steps, alternating velocity 100 with velocity 0, which
    // acts as a release. That makes 25 presses, an odd number, so a bypass that starts off ends
    // on; losing a single press would leave it off.
    if (i % 100 == 0) a.send({0x90, 36, static_cast<std::uint8_t>((i / 100) % 2 == 0 ? 100 : 0)});
  }
  a.send({0xB0, 2, 127});
  // The loop's last value for CC 1 is 4999 % 128 = 7, so 64 can only come from this message. It is
  // also the last one sent, which is why it is the one expected in last_midi.
  a.send({0xB0, 1, 64});
  a->step_midi();
  EXPECT_FLOAT_EQ(a->composition.master_opacity, 64.0f / 127.0f);
  EXPECT_EQ(a->composition.crossfader, 1.0f);
  EXPECT_TRUE(a->composition.layers[0].bypass) << "25 presses toggle it 25 times";
  EXPECT_EQ(a->last_midi, (control::MidiEvent{kPort, 64.0f / 127.0f, MidiKind::cc(0, 1)}));

  for (int press = 0; press < 3; ++press) {
    a.send({0x90, 36, 100});
    // The release between two presses arms the trigger again. Here it is a real note-off, while
    // the storm above used note-ons with velocity 0; both have to work. Three toggles take the
    // bypass from on to off.
    a.send({0x80, 36, 0});
  }
  a->step_midi();
  EXPECT_FALSE(a->composition.layers[0].bypass) << "three presses in one frame";
}

// Messages that keep arriving while the frame's MIDI step runs (here: one more each time the
// step reads the clock) wait for the next frame instead of holding this one forever.
TEST(LiveControl, MessagesArrivingDuringTheStepWaitForTheNextFrame) {
  // The directory, the ports and the storm flag are declared before the App because its time
  // source refers to the last two; they have to outlive it.
  ScratchDir scratch;
  midi::testing::FakePorts ports;
  ports.plug(kPort);
  bool storming = false;
  AppContext context;
  context.secrets = std::make_unique<platform::MemorySecretStore>();
  context.settings_backup_dir = scratch / "unreadable";
  context.midi_ports = ports.service();
  context.time_source = [&] {
    // The storm's value differs from the queued one on purpose: 5 would give an opacity of 5 /
    // 127, and the queued 127 gives 1.
    if (storming) ports.send(kPort, {0xB0, 1, 5});
    return std::chrono::steady_clock::now();
  };
  std::unique_ptr<App> app = App::create(std::move(context));
  app->control_map.bindings = {{MidiKind::cc(0, 1), Target::unit(TargetKind::MasterOpacity)}};
  // These ten are sent before the storm begins and are what the step has to handle. The newest
  // value wins, so an opacity of exactly 1 shows that none of the late messages was applied in the
  // same step.
  for (int i = 0; i < 10; ++i) ports.send(kPort, {0xB0, 1, 127});
  storming = true;
  app->step_midi();
  // Switched off before the checks, so that a later reading of the clock adds nothing to the
  // events counted below.
  storming = false;
  EXPECT_EQ(app->composition.master_opacity, 1.0f);
  EXPECT_EQ(app->midi_inputs->take_events().size(), 10u) << "one arrived per event handled, all left for later";
}

TEST(LiveControl, TheControlMapIsKeptAcrossARestart) {
  TestApp first;
  first->control_map.bindings = {{MidiKind::cc(2, 7), Target::trigger_clip(1, 3)},
                                 {AudioSource{AudioBand::High, 2.0f}, Target::unit(TargetKind::Tap)}};
  // Set only to prove that saving drops it: the first binding is therefore compared by source and
  // target, while the second, which was never held, can be compared whole.
  first->control_map.bindings[0].held = true;
  first->save(first.store);
  std::unique_ptr<App> second = first.create();
  ASSERT_EQ(second->control_map.bindings.size(), 2u);
  EXPECT_EQ(second->control_map.bindings[0].source, first->control_map.bindings[0].source);
  EXPECT_EQ(second->control_map.bindings[0].target, first->control_map.bindings[0].target);
  EXPECT_FALSE(second->control_map.bindings[0].held) << "held is never stored";
  EXPECT_EQ(second->control_map.bindings[1], first->control_map.bindings[1]);
}

TEST(LiveControl, AControllerOnARealJackServer) {
  std::string why;
  auto server = midi::testing::JackServer::start("app", &why);
  if (!server) GTEST_SKIP() << "No JACK server for the MIDI test: " << why;
  // The controller is opened before the App is created, because the test expects the App to have
  // connected to its port by the time create returns.
  Result<std::unique_ptr<midi::testing::VirtualController>> made =
      midi::testing::VirtualController::open("kv-controller", "out");
  ASSERT_TRUE(made) << made.error();
  midi::testing::VirtualController& controller = **made;

  // Only the scratch directory of this helper is used; the App under test is built separately so
  // that it gets the system's MIDI ports instead of the fake ones.
  TestApp t;
  AppContext context;
  context.secrets = std::make_unique<platform::MemorySecretStore>();
  context.settings_backup_dir = t.scratch / "unreadable";
  context.midi_ports = midi::system_midi_ports();
  std::unique_ptr<App> app = App::create(std::move(context));
  ASSERT_TRUE(app->midi_inputs);
  ASSERT_EQ(app->midi_inputs->connection_names(), std::vector<std::string>{controller.port_name()})
      << app->midi_inputs->error().value_or("");
  app->composition = grid();
  app->control_map.bindings = {{MidiKind::cc(0, 7), Target::unit(TargetKind::MasterOpacity)},
                               {MidiKind::note(9, 36), Target::trigger_column(1)}};

  // JACK may drop a message of a client that misses its cycle on a loaded machine: each message
  // goes again until it has acted (the repeats change nothing more).
  auto send_until = [&](std::vector<std::uint8_t> bytes, const std::function<bool()>& done) {
    // The condition steps the App before it asks whether the message has acted, so each check
    // stands for one frame. Without that step nothing would ever be taken from the port.
    const Status arrived = controller.send_until(bytes, [&] {
      app->step_midi();
      return done();
    });
    EXPECT_TRUE(arrived) << arrived.error();
    return static_cast<bool>(arrived);
  };
  // Then CC 9 with a new value each time until the last one sent is the last one handled: the
  // port's messages arrive in order, so no repeat is still on its way.
  auto settle = [&] {
    // CC 9 is not bound to anything, so these messages leave the show alone and are visible only
    // in last_midi. A new value in each round keeps an attempt from being mistaken for an earlier
    // one, and the values stay within the 7-bit range.
    for (int k = 1; k < 100; ++k) {
      const auto value = static_cast<std::uint8_t>(k);
      const control::MidiEvent last{controller.port_name(), static_cast<float>(value) / 127.0f, MidiKind::cc(0, 9)};
      if (send_until({0xB0, 9, value}, [&] { return app->last_midi == last; })) return;
    }
  };

  ASSERT_TRUE(send_until({0xB0, 7, 32}, [&] { return app->composition.master_opacity == 32.0f / 127.0f; }));
  ASSERT_TRUE(send_until({0x99, 36, 127}, [&] { return app->composition.layers[1].playing == 1u; }));
  EXPECT_EQ(app->composition.layers[0].playing, 1u);
  EXPECT_EQ(app->composition.layers[1].trigger_count, 1u) << "held: repeats of the note-on do not fire again";
  // A learn binds the next message that arrives, whichever it is, so a late repeat of CC 7 or note
  // 36 would be bound in place of CC 20.
  settle();

  app->midi_learn = Target::unit(TargetKind::Crossfader);
  ASSERT_TRUE(send_until({0xB2, 20, 127}, [&] { return !app->midi_learn.has_value(); }));
  EXPECT_EQ(app->status, "CC 20 ch 3 is now A/B crossfader");
  // Repeats of the learning message may already be applied through the new binding, and they put
  // the crossfader at 1. Sending 0 gives a result that they cannot produce.
  EXPECT_TRUE(send_until({0xB2, 20, 0}, [&] { return app->composition.crossfader == 0.0f; }));
  ASSERT_TRUE(app->last_midi);
  EXPECT_EQ(app->last_midi->port, controller.port_name());
}

}  // namespace
}  // namespace kv

// The compositor on llvmpipe through Dawn: whole frames rendered and "output" read back.
#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "engine/image_codec.h"
#include "isf/isf.h"
#include "gpu/gpu_test_support.h"
#include "platform/test_dir.h"
#include "platform/test_wait.h"

#include <gtest/gtest.h>
#include <OpenImageIO/imageio.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

namespace kv {
namespace {

using namespace std::chrono_literals;

// The size is 16:9 like the 192x108 preview, so a plain layer fills both. It also lies below the
// 90-pixel minimum of page_size, which the text test relies on.
constexpr uint32_t kW = 64;
constexpr uint32_t kH = 36;

// Channels are int, not bytes, so that atlas_pixel can return -1 for a pixel it could not read, a
// value that no real pixel has.
struct Rgba {
  int r, g, b, a;
};

// The clamp comes before the rounding, so a sum such as 0.8 + 0.3 = 1.1 from the Add blend gives
// 255, as it does in an 8-bit target. 0.2 gives 51.
int unorm8(float v) { return int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// Each test gets its own engine on the shared device. Two clocks are at work: the `elapsed` given
// to frame() drives beats and transitions, while fake_now drives the ages of cached thumbnails and
// images. A test moves each on its own, and the clip time grows by neither but by `dt`.
class EngineTest : public gpu::testing::SharedDeviceTest<::testing::Test> {
 protected:
  void SetUp() override {
    ASSERT_NE(gpu_, nullptr);
    // remake_engine holds a fatal assertion, which only returns from that function. The wrapper
    // makes SetUp stop too, before the next line reads a null engine.
    ASSERT_NO_FATAL_FAILURE(remake_engine(nullptr));
    for (const std::string& notice : engine->notices) ADD_FAILURE() << "notice at start: " << notice;
  }
  // A new engine showing its textures through `gui` (none: nowhere), on the test's clock.
  void remake_engine(std::shared_ptr<GuiTextures> gui) {
    // The old engine goes before the new one is made, so it has given its GUI ids and GPU objects
    // back by then. If create fails, `engine` stays null.
    engine.reset();
    auto made = Engine::create(*gpu_, std::move(gui), kW, kH);
    ASSERT_TRUE(made) << made.error();
    engine = std::move(*made);
    // The lambda reads fake_now at each call, so adding to it takes effect at the next query. It
    // captures the fixture, so the engine must not outlive it; TearDown sees to that.
    engine->set_time_source([this] { return fake_now; });
  }
  void TearDown() override {
    // The engine is destroyed here rather than with the members, while the fixture whose fake_now
    // its time source reads is still whole.
    engine.reset();
    // The error_code overload keeps a directory that cannot be deleted from throwing out of the
    // tear-down.
    std::error_code ec;
    if (!scratch.empty()) std::filesystem::remove_all(scratch, ec);
  }

  std::filesystem::path scratch_dir() {
    // The directory is made at the first call and kept, so later calls in a test get the same one,
    // and tests without files create none. It carries the test's name.
    if (scratch.empty()) {
      scratch = kv::testing::fresh_test_dir("kv_engine_test",
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    return scratch;
  }

  std::vector<uint8_t> read(const RenderTarget& target) {
    auto pixels = gpu::read_texture_rgba8(engine->gpu, target.texture.get(), kv::testing::kPatience);
    EXPECT_TRUE(pixels) << pixels.error();
    // After a failed read the test goes on with zeros of the full size, so the indexing in pixel()
    // stays in bounds and the failure already recorded is the one to look at.
    return pixels ? *pixels : std::vector<uint8_t>(size_t{target.width} * target.height * 4);
  }
  Rgba pixel(const RenderTarget& target, uint32_t x, uint32_t y) {
    auto bytes = read(target);
    // Rows are packed without padding, four bytes a pixel. The centre (32, 18) of a 64-wide target
    // is at (18 * 64 + 32) * 4 = 4736. x and y are not checked and must lie inside the target.
    size_t i = (size_t{y} * target.width + x) * 4;
    return {bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]};
  }
  Rgba centre() { return pixel(engine->output, kW / 2, kH / 2); }
  std::vector<uint8_t> read_atlas() {
    auto pixels = gpu::read_texture_rgba8(engine->gpu, engine->thumbnail_atlas.texture().get(), kv::testing::kPatience);
    EXPECT_TRUE(pixels) << pixels.error();
    // Unlike read(), a failure gives an empty vector here; callers have to check the length before
    // they index, as atlas_pixel does.
    return pixels ? *pixels : std::vector<uint8_t>();
  }
  // A pixel of a thumbnail, at (x, y) inside its tile.
  Rgba atlas_pixel(const ThumbnailImage& image, uint32_t x, uint32_t y) {
    const ThumbnailAtlas& atlas = engine->thumbnail_atlas;
    auto bytes = read_atlas();
    // The UVs are fractions of the whole atlas; multiplying by its size and rounding gives back
    // the whole pixel in spite of float error.
    const uint32_t left = uint32_t(std::lround(image.uv0[0] * float(atlas.width())));
    const uint32_t top = uint32_t(std::lround(image.uv0[1] * float(atlas.height())));
    // The UV rectangle must span exactly one picture. If it took in the gutter, the GUI would show
    // a strip of it at the edge.
    EXPECT_EQ(uint32_t(std::lround(image.uv1[0] * float(atlas.width()))), left + kPreviewWidth);
    EXPECT_EQ(uint32_t(std::lround(image.uv1[1] * float(atlas.height()))), top + kPreviewHeight);
    size_t i = (size_t{top + y} * atlas.width() + left + x) * 4;
    if (i + 3 >= bytes.size()) return {-1, -1, -1, -1};
    return {bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]};
  }

  // Renders one frame at `elapsed` seconds on a 120 BPM clock anchored at 0.
  void frame(Composition& comp, double elapsed, double dt = 1.0 / 60.0) {
    // At 120 BPM the beat is twice `elapsed`, so 3.0 s is beat 6. `dt` is passed apart from it:
    // the step between two calls' `elapsed` does not have to match what clip times advance by.
    engine->render_frame(comp, FrameClock{elapsed, 0.0, comp.bpm}, dt, AudioBands{});
  }

  std::unique_ptr<Engine> engine;
  // Starts at the real time and then stands still until a test adds to it, so an expiry of minutes
  // can be tested without waiting.
  Engine::Clock::time_point fake_now = Engine::Clock::now();
  std::filesystem::path scratch;
};

Clip solid(Color color) {
  Clip clip;
  clip.name = "Solid";
  clip.source = Generator::Solid;
  clip.color = color;
  return clip;
}

// `playing` is the index of a cell in `clips`, by default the first. It is set directly and not
// through trigger(), so trigger_count keeps its default and the first trigger() in a test is a
// real change. Pass nullopt for a layer at rest.
Layer layer_with(uint64_t id, std::vector<std::optional<Clip>> clips, std::optional<uint64_t> playing = 0) {
  Layer layer;
  layer.id = id;
  layer.name = "Layer " + std::to_string(id);
  layer.clips = std::move(clips);
  layer.playing = playing;
  return layer;
}

Composition comp_of(std::vector<Layer> layers) {
  Composition comp;
  // The size equals the one the engine was created with, so a frame does not recreate the targets
  // unless a test changes it. Layers are listed from the bottom up.
  comp.width = kW;
  comp.height = kH;
  comp.layers = std::move(layers);
  return comp;
}

// The default tolerance of 2 steps out of 255 takes up the rounding of several 8-bit passes. Tests
// pass 0 where the value must be exact, such as untouched black.
void expect_near(Rgba got, Rgba want, int tolerance = 2) {
  EXPECT_NEAR(got.r, want.r, tolerance);
  EXPECT_NEAR(got.g, want.g, tolerance);
  EXPECT_NEAR(got.b, want.b, tolerance);
  EXPECT_NEAR(got.a, want.a, tolerance);
}

// ---- Notices and GPU errors (no GPU needed) ------------------------------------------------------

TEST(Notices, DropDuplicatesAndTheOldestBeyondTwenty) {
  std::vector<std::string> notices;
  add_notice(notices, "A");
  add_notice(notices, "B");
  // A text already in the list is dropped, not moved to the end: A stays the oldest and is
  // therefore the first to go below.
  add_notice(notices, "A");
  EXPECT_EQ(notices, (std::vector<std::string>{"A", "B"}));
  // A, B and N0 to N18 make 21 entries, one over the limit, so A falls out and B becomes the
  // front.
  for (int i = 0; i < 19; ++i) add_notice(notices, "N" + std::to_string(i));
  ASSERT_EQ(notices.size(), kMaxNotices);
  EXPECT_EQ(notices.front(), "B");
  EXPECT_EQ(notices.back(), "N18");
}

TEST(GpuErrors, CapAtTwentyButAlwaysKeepADeviceLoss) {
  GpuErrorList list;
  // The list keeps the first 20 errors and discards e20 to e24, the opposite of add_notice, which
  // drops the oldest. The loss is then added beyond the cap, which makes 21.
  for (int i = 0; i < 25; ++i) list.add_error("e" + std::to_string(i));
  list.add_device_lost("Unknown", "gone");
  auto taken = list.take();
  ASSERT_EQ(taken.size(), 21u);
  EXPECT_EQ(taken.front(), "GPU error: e0");
  EXPECT_EQ(taken[19], "GPU error: e19");
  EXPECT_EQ(taken.back(), "GPU device lost (Unknown): gone. Restart Kavaleon.");
  // take() empties the list and with it the cap, so errors are accepted again afterwards.
  EXPECT_TRUE(list.take().empty());
  list.add_error("again");
  EXPECT_EQ(list.take(), (std::vector<std::string>{"GPU error: again"}));
}

// ---- Engine ----------------------------------------------------------------------------------------

TEST_F(EngineTest, DeviceErrorsBecomeNoticesAndADeviceLossGetsThrough) {
  for (int i = 0; i < 25; ++i) {
    engine->gpu.errors->report_uncaptured_error(WGPUErrorType_Validation, "bad " + std::to_string(i));
  }
  engine->gpu.errors->report_device_lost(WGPUDeviceLostReason_Unknown, "the driver went away");
  Composition comp = comp_of({});
  // The errors wait in the list of the GPU context until a frame moves them into the notices,
  // where the limit of 20 applies once more and costs "bad 0".
  frame(comp, 1.0);
  ASSERT_EQ(engine->notices.size(), kMaxNotices);
  EXPECT_EQ(engine->notices.front(), "GPU error: bad 1");  // 20 errors + the loss: the oldest went
  EXPECT_EQ(engine->notices.back(), "GPU device lost (Unknown): the driver went away. Restart Kavaleon.");
}

TEST_F(EngineTest, EmptyCompositionIsOpaqueBlack) {
  Composition comp = comp_of({});
  frame(comp, 1.0);
  expect_near(centre(), {0, 0, 0, 255}, 0);
}

TEST_F(EngineTest, EveryBlendModeOnTwoKnownLayers) {
  // The two colours are chosen so that each per-channel choice is taken both ways: the base is
  // below 0.5 in red and above it in green and blue (Overlay), and darker than the top in red but
  // lighter in green and blue (Lighten, Darken).
  const Color base = {0.2f, 0.6f, 0.8f};
  const Color top = {0.7f, 0.4f, 0.3f};
  // The expected blends on plain floats, b being the layer below and s the one above. Overlay of
  // red is 2 * 0.2 * 0.7 = 0.28, of green 1 - 2 * 0.4 * 0.6 = 0.52. Results may leave 0..1; unorm8
  // clamps them.
  auto cpu_blend = [](BlendMode mode, float b, float s) {
    switch (mode) {
      case BlendMode::Normal: return s;
      case BlendMode::Add: return b + s;
      case BlendMode::Multiply: return b * s;
      case BlendMode::Screen: return 1 - (1 - b) * (1 - s);
      case BlendMode::Overlay: return b < 0.5f ? 2 * b * s : 1 - 2 * (1 - b) * (1 - s);
      case BlendMode::Difference: return std::abs(b - s);
      case BlendMode::Lighten: return std::max(b, s);
      case BlendMode::Darken: return std::min(b, s);
    }
    // Reached only by a value that none of the cases lists; such a mode would be expected to
    // behave like Normal.
    return s;
  };
  for (BlendMode mode : kAllBlendModes) {
    SCOPED_TRACE(std::string(variant_name(mode)));
    Layer bottom = layer_with(1, {solid(base)});
    Layer upper = layer_with(2, {solid(top)});
    upper.blend = mode;
    upper.opacity = 1.0f;
    Composition comp = comp_of({bottom, upper});
    frame(comp, 1.0);
    // The layers' own 8-bit quantisation comes first.
    auto q = [](float v) { return std::round(v * 255.0f) / 255.0f; };
    Rgba want{unorm8(cpu_blend(mode, q(base[0]), q(top[0]))), unorm8(cpu_blend(mode, q(base[1]), q(top[1]))),
              unorm8(cpu_blend(mode, q(base[2]), q(top[2]))), 255};
    expect_near(centre(), want);
  }
}

TEST_F(EngineTest, OpacityHalfMixesAndMasterOpacityZeroIsOpaqueBlack) {
  Layer bottom = layer_with(1, {solid({0, 0, 1})});
  Layer upper = layer_with(2, {solid({1, 0, 0})});
  upper.opacity = 0.5f;
  Composition comp = comp_of({bottom, upper});
  frame(comp, 1.0);
  // Half of 255 is 127.5, so red and blue both end near 128. Alpha stays 255 because the frame
  // below is opaque.
  expect_near(centre(), {128, 0, 128, 255}, 2);

  // Master opacity fades towards opaque black, not towards transparency, hence the expected alpha
  // of 255.
  comp.master_opacity = 0.0f;
  frame(comp, 1.1);
  expect_near(centre(), {0, 0, 0, 255}, 0);
}

TEST_F(EngineTest, LayerAndMasterEffectsApplyInChainOrder) {
  Effect invert;
  invert.kind = EffectKind::Invert;
  invert.amount = 1.0f;
  Effect disabled = invert;
  disabled.enabled = false;
  // Three enabled inverts in all, one in the clip and two in the layer, leave the colour inverted:
  // 0.2 is 51 and becomes 204. If the disabled one ran as well, there would be four and the colour
  // would come out unchanged.
  Clip clip = solid({0.2f, 0.4f, 0.6f});
  clip.effects = {invert};
  Layer layer = layer_with(1, {clip});
  layer.effects = {invert, disabled, invert};  // clip: inverted; layer: twice more
  Composition comp = comp_of({layer});
  frame(comp, 1.0);
  expect_near(centre(), {255 - 51, 255 - 102, 255 - 153, 255});
  // (96, 54) is the middle of the 192x108 preview. The picture there has been through the clip's
  // and the layer's effects; the map is keyed by layer id.
  expect_near(pixel(engine->previews[1].target, 96, 54), {255 - 51, 255 - 102, 255 - 153, 255});
  // The fourth invert brings the original colour back, which shows that the master chain runs on
  // top of the layer's result.
  comp.master_effects = {invert};
  frame(comp, 1.1);
  expect_near(centre(), {51, 102, 153, 255});
}

// The first layer goes over the empty frame without a clear, and the last composite draws into
// the output where the master pass would only copy; the pictures are those of the full chain.
TEST_F(EngineTest, FramesSkipTheClearAndThePlainMasterCopyAndKeepTheirPictures) {
  Effect invert;
  invert.kind = EffectKind::Invert;
  invert.amount = 1.0f;
  struct Case {
    const char* name;
    int layers;         // solids of 0.2, 0.4, 0.6; the second at half opacity over the first
    float layer_opacity;
    float master_opacity;
    bool master_invert;
    // Passes of one frame. A layer without effects takes three: its source, its preview and its
    // composite. A master pass adds one, a master effect one more; without layers and master
    // effects a single pass is left, even at half master opacity.
    uint64_t passes;
    // With two layers every channel meets at 102: red is (0.2 + 0.6) / 2 = 0.4, as is blue, and
    // green is 0.4 in both. In the last case black inverts to white and half opacity makes it 128.
    Rgba want;
  };
  const Case cases[] = {
      {"one layer, plain master", 1, 1.0f, 1.0f, false, 3, {51, 102, 153, 255}},
      {"one layer at half opacity", 1, 0.5f, 1.0f, false, 3, {26, 51, 77, 255}},
      {"master at half", 1, 1.0f, 0.5f, false, 4, {26, 51, 77, 255}},
      {"master effect", 1, 1.0f, 1.0f, true, 5, {204, 153, 102, 255}},
      {"two layers", 2, 1.0f, 1.0f, false, 6, {102, 102, 102, 255}},
      {"no layer", 0, 1.0f, 1.0f, false, 1, {0, 0, 0, 255}},
      {"no layer, master at half", 0, 1.0f, 0.5f, false, 1, {0, 0, 0, 255}},
      {"no layer, master effect", 0, 1.0f, 0.5f, true, 3, {128, 128, 128, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Layer> layers;
    if (c.layers >= 1) layers.push_back(layer_with(1, {solid({0.2f, 0.4f, 0.6f})}));
    if (c.layers >= 2) {
      layers.push_back(layer_with(2, {solid({0.6f, 0.4f, 0.2f})}));
      layers.back().opacity = 0.5f;
    }
    if (!layers.empty()) layers.front().opacity = c.layer_opacity;
    Composition comp = comp_of(layers);
    comp.master_opacity = c.master_opacity;
    if (c.master_invert) comp.master_effects = {invert};
    frame(comp, 1.0);  // every target drawn once, so that the next frame shows no leftovers
    // The counter runs on over the engine's life, so only the difference belongs to this frame.
    const uint64_t before = engine->passes_executed;
    frame(comp, 1.1);
    EXPECT_EQ(engine->passes_executed - before, c.passes);
    expect_near(centre(), c.want);
    // The corner is checked besides the centre, since a missing clear would show wherever the last
    // composite did not cover the output.
    expect_near(pixel(engine->output, 0, 0), c.want);
  }
}

TEST_F(EngineTest, GeneratorModeEightIsBlackAndEffectModeThirtyLeavesTheInput) {
  // Passes are built by hand here, because the effect and generator kinds of a composition would
  // not give these mode numbers. The mode is a[3] and the amount a[2], as in plain_uniforms.
  std::vector<Pass> passes;
  Pass gen;
  gen.kind = PassKind::Generator;
  gen.target = TextureRef::Layer(0);
  gen.uniforms.a = {1.0f, 0.0f, 1.0f, 8.0f};
  gen.uniforms.b = {float(kW), float(kH), 1, 1};
  gen.uniforms.color = {1, 1, 1, 1};
  gen.uniforms.xf = {0, 0, 1, 0};
  gen.uniforms.xf2 = {1, 1, 0, 0};
  passes.push_back(gen);
  engine->run_passes(passes);
  // run_passes consumes the list, which lets the same vector be filled again for the second round.
  EXPECT_TRUE(passes.empty());
  expect_near(pixel(engine->layer_buffers[0], 10, 10), {0, 0, 0, 255}, 0);

  // A plasma as a busy input, then effect mode 30 from layer0 into layer1.
  gen.uniforms.a[3] = 1.0f;
  // The generator runs again in the same submission as the effect, so the effect must see what the
  // pass before it has just drawn into layer 0.
  passes.push_back(gen);
  Pass effect;
  effect.kind = PassKind::Effect;
  effect.t0 = TextureRef::Layer(0);
  effect.target = TextureRef::Layer(1);
  effect.uniforms.a = {1.0f, 0.0f, 1.0f, 30.0f};
  effect.uniforms.b = {float(kW), float(kH), 1, 1};
  effect.uniforms.p = {0.5f, 0, 1, 0};
  passes.push_back(effect);
  engine->run_passes(passes);
  auto input = read(engine->layer_buffers[0]);
  auto output = read(engine->layer_buffers[1]);
  ASSERT_EQ(input.size(), output.size());
  EXPECT_TRUE(input == output);
  // Equal pictures would prove little if the input were one flat value, as a blank target is; at
  // least one byte must differ from the first.
  EXPECT_NE(std::count(input.begin(), input.end(), input[0]), std::ptrdiff_t(input.size()));  // not flat
}

TEST_F(EngineTest, UniformBufferGrowsToTheNextPowerOfTwoAndNeverShrinks) {
  // One layer: source + 63 inverts + preview = 65 passes in one submission (the composite goes
  // with the next).
  Clip clip = solid({0.2f, 0.4f, 0.6f});
  Effect invert;
  invert.kind = EffectKind::Invert;
  invert.amount = 1.0f;
  clip.effects.assign(63, invert);
  Composition comp = comp_of({layer_with(1, {clip})});
  // A new engine has room for 64 passes, so the 65 of this clip are the smallest number that
  // forces it to grow, to 128.
  EXPECT_EQ(engine->uniform_slots, 64u);
  frame(comp, 1.0);
  EXPECT_EQ(engine->uniform_slots, 128u);
  // Each slot takes 256 bytes, WebGPU's default alignment for dynamic uniform offsets, though the
  // uniforms themselves may be smaller. That makes 32768 bytes for 128 slots.
  EXPECT_EQ(wgpuBufferGetSize(engine->uniforms.get()), 128u * 256u);
  // The last slots were read at their own offsets: an odd number of inverts.
  expect_near(centre(), {255 - 51, 255 - 102, 255 - 153, 255}, 2);

  // Three passes would fit into the first 64 slots; the buffer keeps its 128 so that a varying
  // load does not reallocate it again and again.
  std::vector<Pass> three(3);
  for (Pass& p : three) p.target = TextureRef::Accum(0);
  engine->run_passes(three);
  EXPECT_EQ(engine->uniform_slots, 128u);

  std::vector<Pass> none;
  engine->run_passes(none);  // submits nothing
  EXPECT_EQ(engine->uniform_slots, 128u);
}

TEST_F(EngineTest, LayerTransitionMidwayMixesTheOldAndTheNewClip) {
  Layer layer = layer_with(1, {solid({1, 0, 0}), solid({0, 0, 1})});
  layer.transition_secs = 2.0f;
  Composition comp = comp_of({layer});
  frame(comp, 10.0);
  expect_near(centre(), {255, 0, 0, 255});

  // trigger() changes only the composition. The engine notices at the next frame, so the
  // transition counts from that frame's time, 10.5, and its two seconds end at 12.5.
  comp.layers[0].trigger(1);
  frame(comp, 10.5);  // the transition starts: all old
  expect_near(centre(), {255, 0, 0, 255});
  frame(comp, 11.5);  // half way
  expect_near(centre(), {128, 0, 128, 255}, 2);
  frame(comp, 12.6);  // over
  expect_near(centre(), {0, 0, 255, 255});
  EXPECT_TRUE(engine->transitions.empty());

  // Stopping fades the last clip out over the transition time.
  comp.layers[0].stop();
  // The stop is seen at 20.0, which starts the fade; 21.0 is half way and leaves blue at 128; 22.1
  // lies past the end.
  frame(comp, 20.0);
  frame(comp, 21.0);
  expect_near(centre(), {0, 0, 128, 255}, 2);
  frame(comp, 22.1);
  expect_near(centre(), {0, 0, 0, 255}, 0);
  // With nothing left to draw the layer gives no preview, so the GUI does not go on showing the
  // last picture.
  EXPECT_FALSE(engine->layer_preview(1));
}

TEST_F(EngineTest, RetriggeringCrossfadesIntoItselfAndTinyTransitionsEndNextFrame) {
  Layer layer = layer_with(1, {solid({1, 0, 0}), solid({0, 1, 0})});
  layer.transition_secs = 2.0f;
  Composition comp = comp_of({layer});
  frame(comp, 1.0);
  comp.layers[0].trigger(0);  // the same cell again
  frame(comp, 1.1);
  ASSERT_TRUE(engine->transitions.contains(1));
  // trigger() raises the count even for the cell that is already playing, and this is what makes
  // it a new launch. The outgoing side keeps the count it had before, which tells the two runs of
  // one clip apart.
  EXPECT_EQ(engine->transitions[1].trigger_count, comp.layers[0].trigger_count - 1);
  // One 1/60 s step came from the frame at 1.0 and one from the frame at 1.1, although `elapsed`
  // moved by 0.1 s.
  EXPECT_NEAR(engine->transitions[1].time, 1.0 / 30.0, 1e-9);  // the outgoing clip goes on at its time
  expect_near(centre(), {255, 0, 0, 255});

  // 0.0001 s is far shorter than a frame. The transition still exists in the frame that starts it,
  // and the frame 1/60 s later finds it over.
  comp.layers[0].transition_secs = 0.0001f;
  comp.layers[0].trigger(1);
  frame(comp, 2.0);
  EXPECT_TRUE(engine->transitions.contains(1));
  frame(comp, 2.0 + 1.0 / 60.0);
  EXPECT_FALSE(engine->transitions.contains(1));
  expect_near(centre(), {0, 255, 0, 255});
}

TEST_F(EngineTest, InterruptedTransitionFadesFromTheClipThatWasFadingIn) {
  Layer layer = layer_with(1, {solid({1, 0, 0}), solid({0, 1, 0}), solid({0, 0, 1})});
  layer.transition_secs = 2.0f;
  Composition comp = comp_of({layer});
  frame(comp, 1.0);
  comp.layers[0].trigger(1);
  frame(comp, 2.0);
  frame(comp, 2.5);  // green has been fading in for 0.5 s
  // At this point red and green are still being mixed. The new transition takes green alone as its
  // outgoing clip and drops red, so no red may be left in the picture at 4.0.
  comp.layers[0].trigger(2);
  frame(comp, 3.0);
  ASSERT_TRUE(engine->transitions.contains(1));
  const Clip& outgoing = engine->transitions[1].clip;
  EXPECT_EQ(outgoing.color, (Color{0, 1, 0}));
  EXPECT_NEAR(engine->transitions[1].time, 3.0 / 60.0, 1e-9);  // green's own time (2 frames, then this one)
  frame(comp, 4.0);  // half way from green to blue
  expect_near(centre(), {0, 128, 128, 255}, 2);
}

TEST_F(EngineTest, OpacityZeroIsNotDrawnButItsClockRuns) {
  Layer layer = layer_with(1, {solid({1, 1, 1})});
  layer.opacity = 0.0f;
  Composition comp = comp_of({layer});
  // Six frames with a `dt` of 0.5 add up to 3.0 s of clip time, while `elapsed` moves by only 5/60
  // s.
  for (int i = 0; i < 6; ++i) frame(comp, 1.0 + i / 60.0, 0.5);
  EXPECT_NEAR(comp.layers[0].clip_time, 3.0, 1e-9);
  EXPECT_FALSE(engine->layer_preview(1));
  expect_near(centre(), {0, 0, 0, 255}, 0);
}

TEST_F(EngineTest, PendingOrFailedCustomEffectsLeaveTheLayerUnchanged) {
  Clip clip = solid({0.2f, 0.4f, 0.6f});
  Effect custom;
  custom.custom = CustomShader{};
  custom.custom->code = "fn effect() -> f32 { return nope; }";
  clip.effects.push_back(custom);
  Composition comp = comp_of({layer_with(1, {clip})});
  frame(comp, 1.0);  // pending
  expect_near(centre(), {51, 102, 153, 255});
  // The id is made from the kind and the code, so the test can compute it and look the entry up
  // without asking the engine.
  uint64_t id = shader_id(ShaderKind::Effect, custom.custom->code);
  auto deadline = std::chrono::steady_clock::now() + kv::testing::kPatience;
  double t = 1.0;
  // Compiling goes on beside the frames, so the test keeps drawing until the state changes. The
  // deadline only keeps a stuck compile from hanging the run; the assertion after the loop
  // decides.
  while (engine->custom_pipelines[id].state == ShaderEntry::State::Pending && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    frame(comp, t += 0.02);
  }
  ASSERT_EQ(engine->custom_pipelines[id].state, ShaderEntry::State::Failed);
  frame(comp, t + 0.02);
  expect_near(centre(), {51, 102, 153, 255});
}

TEST_F(EngineTest, CropsAddingUpToMoreThanOneHideTheLayer) {
  Layer bottom = layer_with(1, {solid({0, 0, 1})});
  Layer upper = layer_with(2, {solid({1, 0, 0})});
  // 0.6 + 0.6 = 1.2 leaves no width between the two edges, so the blue layer below must show
  // through everywhere.
  upper.transform.crop_left = 0.6f;
  upper.transform.crop_right = 0.6f;
  Composition comp = comp_of({bottom, upper});
  frame(comp, 1.0);
  expect_near(centre(), {0, 0, 255, 255});
  EXPECT_TRUE(engine->layer_preview(2));  // drawn, only cropped away
  // The crop acts when the layer is placed in the composition, so the preview shows the full red
  // picture.
  expect_near(pixel(engine->previews[2].target, 96, 54), {255, 0, 0, 255});
}

TEST_F(EngineTest, CrossfaderEndsHideTheOtherSide) {
  Layer a = layer_with(1, {solid({1, 0, 0})});
  a.ab = Side::A;
  Layer b = layer_with(2, {solid({0, 1, 0})});
  b.ab = Side::B;
  b.blend = BlendMode::Add;
  Composition comp = comp_of({a, b});
  struct Case {
    float crossfader;
    Rgba want;
  };
  // At either end one side is gone altogether. In the middle both are at full strength, 255 and
  // not 128, which the Add blend makes visible as yellow.
  for (Case c : {Case{0.0f, {255, 0, 0, 255}}, Case{1.0f, {0, 255, 0, 255}}, Case{0.5f, {255, 255, 0, 255}}}) {
    SCOPED_TRACE(c.crossfader);
    comp.crossfader = c.crossfader;
    frame(comp, 1.0);
    expect_near(centre(), c.want);
  }
}

TEST_F(EngineTest, SoloHidesOthersAndBypassWins) {
  Layer a = layer_with(1, {solid({1, 0, 0})});
  Layer b = layer_with(2, {solid({0, 1, 0})});
  b.blend = BlendMode::Add;
  Composition comp = comp_of({a, b});
  comp.layers[0].solo = true;
  frame(comp, 1.0);
  expect_near(centre(), {255, 0, 0, 255});
  EXPECT_TRUE(engine->layer_preview(1));
  EXPECT_FALSE(engine->layer_preview(2));
  // Solo is a set: with both layers soloed, both show. The bypass further down then hides a layer
  // in spite of its solo.
  comp.layers[1].solo = true;
  frame(comp, 1.1);
  expect_near(centre(), {255, 255, 0, 255});
  comp.layers[1].bypass = true;
  frame(comp, 1.2);
  expect_near(centre(), {255, 0, 0, 255});
  // Hidden layers still advance their clip time.
  EXPECT_NEAR(comp.layers[1].clip_time, 3.0 / 60.0, 1e-9);
}

TEST_F(EngineTest, BeatsClipTimeFollowsTheClock) {
  // A Beats(4) clip on a 120 BPM clock loops over 2 s of clip time every 4 beats; the effect
  // pass time shows it. Checked through the uniforms of the effect the layer asks for.
  Clip clip = solid({1, 1, 1});
  clip.playback.mode = LoopMode::every_beats(4);
  clip.speed = 1.0f;
  Layer layer = layer_with(1, {clip});
  Composition comp = comp_of({layer});
  // beat = 2 * elapsed: at 3.0 s, beat 6, phase 0.5 of a 4-beat loop -> 1.0 s.
  EXPECT_NEAR(engine_detail::drawn_clip_time(clip, 0.0, 6.0, 120.0f), 1.0, 1e-9);
  // Beat 8 is a whole number of 4-beat loops, so the position is back at 0. The running time
  // passed as 0.0 plays no part for a Beats clip.
  EXPECT_NEAR(engine_detail::drawn_clip_time(clip, 0.0, 8.0, 120.0f), 0.0, 1e-9);
  clip.playback.mode = LoopMode::every_beats(0);  // behaves as Beats(1)
  // The count is raised to 1, which avoids a division by zero: one beat lasts 60 / 120 = 0.5 s,
  // and a quarter of the way through it is 0.125 s.
  EXPECT_NEAR(engine_detail::drawn_clip_time(clip, 0.0, 6.25, 120.0f), 0.125, 1e-9);
  frame(comp, 3.0);
  expect_near(centre(), {255, 255, 255, 255});
}

TEST_F(EngineTest, BeatSyncedEffectAmountFallsOverEachBeat) {
  Effect effect;
  effect.kind = EffectKind::Invert;
  effect.amount = 1.0f;
  effect.beat_sync = true;
  auto on_beat = engine->effect_pass(effect, 0.0f, 3.0, kW, kH, {});
  auto half = engine->effect_pass(effect, 0.0f, 3.5, kW, kH, {});
  ASSERT_TRUE(on_beat && half);
  EXPECT_FLOAT_EQ(on_beat->uniforms.a[2], 1.0f);
  // Half way through the beat a quarter of the amount is left, not half: the fall is steep at
  // first and then flattens.
  EXPECT_FLOAT_EQ(half->uniforms.a[2], 0.25f);
  EXPECT_FLOAT_EQ(half->uniforms.a[3], float(int(EffectKind::Invert)));
  effect.enabled = false;
  // A disabled effect gives no pass at all, rather than one with amount 0, so it costs nothing in
  // the chain.
  EXPECT_FALSE(engine->effect_pass(effect, 0.0f, 3.5, kW, kH, {}));
}

TEST_F(EngineTest, CustomShadersCompileOnceAndDrawWhenReady) {
  CustomShader shader;
  shader.name = "green";
  shader.code = "fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {\n"
                "    return vec4<f32>(0.0, 1.0, 0.0, 1.0);\n}\n";
  CustomShader broken;
  // `colr` is declared nowhere, so the compile must fail.
  broken.code = "fn shade() -> f32 { return colr; }";
  Composition comp = comp_of({layer_with(1, {Clip::from_shader(shader)}), layer_with(2, {Clip::from_shader(broken)})});
  // The same shader in ten cells starts one compile.
  for (int i = 0; i < 9; ++i) comp.layers[0].clips.push_back(Clip::from_shader(shader));
  // Syncing alone starts the compiles; no frame is needed. Eleven cells hold two different codes,
  // hence two entries.
  engine->sync_composition(comp);
  EXPECT_EQ(engine->custom_pipelines.size(), 2u);

  uint64_t good = shader_id(ShaderKind::Generator, shader.code);
  uint64_t bad = shader_id(ShaderKind::Generator, broken.code);
  auto deadline = std::chrono::steady_clock::now() + kv::testing::kPatience;
  double t = 1.0;
  while (std::chrono::steady_clock::now() < deadline &&
         (engine->custom_pipelines[good].state == ShaderEntry::State::Pending ||
          engine->custom_pipelines[bad].state == ShaderEntry::State::Pending)) {
    frame(comp, t += 0.02);
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(engine->custom_pipelines[good].state, ShaderEntry::State::Ready);
  ASSERT_EQ(engine->custom_pipelines[bad].state, ShaderEntry::State::Failed);
  frame(comp, t + 0.02);
  // The broken shader is on the upper layer and contributes nothing, so the green of the lower one
  // reaches the output.
  expect_near(centre(), {0, 255, 0, 255});
  // The failed shader stays in use over many frames, yet its message must appear once, not once a
  // frame.
  size_t failures = std::count_if(engine->notices.begin(), engine->notices.end(), [](const std::string& n) {
    return n.starts_with("Shader failed to compile: ");
  });
  EXPECT_EQ(failures, 1u);
}

TEST_F(EngineTest, ThumbnailsRenderAtMostFourAFrameAndVideosGetNone) {
  std::vector<Clip> clips;
  for (int i = 0; i < 10; ++i) clips.push_back(solid({float(i) / 10.0f, 0, 0}));
  Composition comp = comp_of({});
  // The first request finds no picture, queues the clip and returns nothing; the picture is there
  // once a later frame has drawn it.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(engine->thumbnail(100 + i, clips[i]));
  Clip video;
  video.source = VideoFile{"/nowhere/clip.mp4"};
  EXPECT_FALSE(engine->thumbnail(7, video));
  // Only the ten solids wait. The video was turned away at the request and takes no place in the
  // queue.
  EXPECT_EQ(engine->pending_thumbnails.size(), 10u);
  frame(comp, 1.0);
  EXPECT_EQ(engine->thumbnails.size(), 4u);
  // Four, four and two: the third frame finishes the ten.
  frame(comp, 1.1);
  frame(comp, 1.2);
  EXPECT_EQ(engine->thumbnails.size(), 10u);
  auto image = engine->thumbnail(109, clips[9]);
  ASSERT_TRUE(image);
  EXPECT_EQ(engine->thumbnail(109, clips[9]), image);
  EXPECT_FALSE(engine->thumbnail(7, video));
  expect_near(atlas_pixel(*image, 96, 54), {unorm8(0.9f), 0, 0, 255});
}

// The GUI's side of the atlas: which ids were registered, pointed elsewhere and freed.
class RecordingGuiTextures final : public GuiTextures {
 public:
  // Ids count up from 1, so 0 is never given out. The views are ignored, as the tests look only at
  // which ids come and go.
  GuiTextureId register_texture(WGPUTextureView) override {
    registered.push_back(++last_id);
    return last_id;
  }
  void update_texture(GuiTextureId id, WGPUTextureView) override { updated.push_back(id); }
  void free_texture(GuiTextureId id) override { freed.push_back(id); }
  std::vector<GuiTextureId> registered, updated, freed;
  GuiTextureId last_id = 0;
};

TEST_F(EngineTest, ThumbnailTilesHoldTheirPicturesAndGoBackWhenEvicted) {
  auto gui = std::make_shared<RecordingGuiTextures>();
  ASSERT_NO_FATAL_FAILURE(remake_engine(gui));
  // Counted before the first thumbnail, because the atlas registers with the GUI only when it is
  // needed. The test below expects exactly one id more.
  const size_t fixed_ids = gui->registered.size();  // "output"
  Composition comp = comp_of({});
  const std::vector<Color> colours = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};
  auto ask = [&](uint64_t key) { return engine->thumbnail(key, solid(colours[key - 1])); };
  auto expect_tile_shows = [&](uint64_t key, const ThumbnailImage& image) {
    const Color& c = colours[key - 1];
    // The first and last pixel of the 192x108 tile and its middle, so a picture that is shifted or
    // too small is caught.
    for (auto [x, y] : {std::pair{0u, 0u}, {191u, 107u}, {96u, 54u}}) {
      expect_near(atlas_pixel(image, x, y), {unorm8(c[0]), unorm8(c[1]), unorm8(c[2]), 255});
    }
  };

  for (uint64_t key : {1, 2, 3}) EXPECT_FALSE(ask(key));
  frame(comp, 1.0);
  std::vector<ThumbnailImage> images;
  for (uint64_t key : {1, 2, 3}) {
    auto image = ask(key);
    ASSERT_TRUE(image) << key;
    images.push_back(*image);
  }
  // One texture for all, one registration with the GUI, and a tile each that shows its clip.
  ASSERT_EQ(gui->registered.size(), fixed_ids + 1);
  for (const ThumbnailImage& image : images) EXPECT_EQ(image.texture, gui->registered.back());
  EXPECT_NE(images[0].uv0, images[1].uv0);
  EXPECT_NE(images[1].uv0, images[2].uv0);
  for (uint64_t key : {1, 2, 3}) expect_tile_shows(key, images[key - 1]);
  // Beside a tile lies the untouched gutter, so no tile's filtering reaches another's picture.
  const auto atlas = read_atlas();
  const uint32_t atlas_width = engine->thumbnail_atlas.width();
  // The pixel at x = 193 in row 1: the first tile covers 0 to 191, and this is one pixel inside
  // the gap. Its alpha of 0 shows that nothing has drawn there.
  const size_t gutter = (size_t{1} * atlas_width + 192 + 1) * 4;
  EXPECT_EQ(atlas[gutter + 3], 0) << "the gutter right of the first tile";

  // Two minutes on, only 1 and 3 were asked for again: 2 goes and the next thumbnail takes its tile.
  fake_now += std::chrono::seconds(60);
  ask(1);
  ask(3);
  fake_now += std::chrono::seconds(61);
  // Thumbnail 2 was last asked for 121 s ago, 1 and 3 only 61 s ago. Eviction happens in the
  // frame, and the age counts from the last request, not from the drawing.
  frame(comp, 2.0);
  EXPECT_EQ(engine->thumbnails.count(2), 0u);
  EXPECT_FALSE(ask(4));
  frame(comp, 2.1);
  auto fourth = ask(4);
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->uv0, images[1].uv0) << "the freed tile is taken again";
  expect_tile_shows(4, *fourth);
  expect_tile_shows(1, *ask(1));
  expect_tile_shows(3, *ask(3));

  // The engine gives the atlas's id back when it goes.
  const GuiTextureId atlas_id = images[0].texture;
  // The test holds its own pointer to the GUI object, so the list of freed ids can still be read
  // after the engine has gone.
  engine.reset();
  EXPECT_NE(std::find(gui->freed.begin(), gui->freed.end(), atlas_id), gui->freed.end());
}

TEST_F(EngineTest, TheAtlasGrowsKeepingItsTilesAndItsGuiId) {
  auto gui = std::make_shared<RecordingGuiTextures>();
  ASSERT_NO_FATAL_FAILURE(remake_engine(gui));
  Composition comp = comp_of({});
  // As many thumbnails as the first texture holds, so the next one is the first that needs it to
  // grow.
  const uint32_t first_tiles = ThumbnailAtlas::kColumns * ThumbnailAtlas::kFirstRows;
  // The key is spread over red (key % 16) and green (key / 16), so keys below 256 each have their
  // own colour and a mixed-up tile is noticed.
  auto clip_of = [&](uint64_t key) { return solid({float(key % 16) / 15.0f, float(key / 16) / 15.0f, 0.5f}); };
  auto fill = [&](uint64_t from, uint64_t to) {
    for (uint64_t key = from; key < to; ++key) engine->thumbnail(key, clip_of(key));
    // A frame draws at most four, so 40 frames are enough for 160 thumbnails. The bound ends the
    // loop if the queue stops moving.
    for (int i = 0; i < 40 && !engine->pending_thumbnails.empty(); ++i) frame(comp, 1.0 + i * 0.1);
    ASSERT_TRUE(engine->pending_thumbnails.empty());
  };
  fill(0, first_tiles);
  EXPECT_EQ(engine->thumbnail_atlas.rows(), ThumbnailAtlas::kFirstRows);
  const ThumbnailImage before = *engine->thumbnail(0, clip_of(0));
  EXPECT_TRUE(gui->updated.empty());
  fill(first_tiles, first_tiles + 1);
  EXPECT_EQ(engine->thumbnail_atlas.rows(), 2 * ThumbnailAtlas::kFirstRows);
  EXPECT_EQ(gui->updated, std::vector<GuiTextureId>{before.texture}) << "the grown texture keeps the GUI id";
  // The first and last tile from before the growth, which had to be carried over, and the first
  // tile of the new rows.
  for (uint64_t key : {uint64_t{0}, uint64_t{first_tiles - 1}, uint64_t{first_tiles}}) {
    // Asked for again after the growth, because UVs are fractions of the atlas height: twice the
    // rows halve the v of each tile, and an image kept from before would point at the wrong place.
    const ThumbnailImage image = *engine->thumbnail(key, clip_of(key));
    EXPECT_EQ(image.texture, before.texture);
    const Color c = clip_of(key).color;
    expect_near(atlas_pixel(image, 96, 54), {unorm8(c[0]), unorm8(c[1]), unorm8(c[2]), 255});
  }
}

TEST_F(EngineTest, AFullAtlasGivesTheTileOfTheThumbnailAskedForLongestAgo) {
  // Room for two rows of tiles only.
  engine->thumbnail_atlas = ThumbnailAtlas(kPreviewWidth, kPreviewHeight, 2 * (kPreviewHeight + ThumbnailAtlas::kGutter));
  Composition comp = comp_of({});
  const uint32_t tiles = 2 * ThumbnailAtlas::kColumns;
  auto clip_of = [&](uint64_t key) { return solid({float(key) / float(tiles), 1, 0}); };
  // Note the <=: one thumbnail more than there are tiles.
  for (uint64_t key = 0; key <= tiles; ++key) engine->thumbnail(key, clip_of(key));
  for (int i = 0; i < 10; ++i) frame(comp, 1.0 + i * 0.1);
  // All were drawn or asked for at this instant: the last waits.
  EXPECT_EQ(engine->thumbnails.size(), tiles);
  ASSERT_EQ(engine->pending_thumbnails.size(), 1u);
  fake_now += std::chrono::seconds(1);
  // Every key but 0 is asked for again a second later, which leaves 0 as the only one older than
  // the rest and so the one to give way.
  for (uint64_t key = 1; key < tiles; ++key) engine->thumbnail(key, clip_of(key));
  const ThumbnailImage first = *engine->thumbnail(1, clip_of(1));
  // Noted while entry 0 still exists; the next frame removes it.
  const uint32_t tile_of_0 = engine->thumbnails.at(0).tile;
  fake_now += std::chrono::seconds(1);
  frame(comp, 3.0);
  EXPECT_EQ(engine->thumbnails.count(0), 0u) << "the one asked for longest ago gave its tile up";
  ASSERT_EQ(engine->thumbnails.count(tiles), 1u);
  EXPECT_EQ(engine->thumbnails.at(tiles).tile, tile_of_0);
  const ThumbnailImage last = *engine->thumbnail(tiles, clip_of(tiles));
  const Color c = clip_of(tiles).color;
  expect_near(atlas_pixel(last, 96, 54), {unorm8(c[0]), unorm8(c[1]), unorm8(c[2]), 255});
  // The picture of 1 was handed out before the swap. Its tile must be untouched, since the GUI may
  // still be drawing it.
  const Color c1 = clip_of(1).color;
  expect_near(atlas_pixel(first, 96, 54), {unorm8(c1[0]), unorm8(c1[1]), unorm8(c1[2]), 255});
}

TEST_F(EngineTest, ResizeRecreatesTargetsAndKeepsTheOutputId) {
  GuiTextureId id = engine->output_texture;
  Composition comp = comp_of({layer_with(1, {solid({0, 1, 0})})});
  comp.width = 80;
  comp.height = 40;
  frame(comp, 1.0);
  EXPECT_EQ(engine->output.width, 80u);
  EXPECT_EQ(engine->output.height, 40u);
  EXPECT_EQ(engine->output_texture, id);
  // (79, 39) is the last pixel of the new size, so the picture must fill the whole of the larger
  // target.
  expect_near(pixel(engine->output, 79, 39), {0, 255, 0, 255});

  // A zero size never reaches the GPU: the targets keep at least one pixel.
  comp.width = 0;
  comp.height = 0;
  frame(comp, 1.1);
  frame(comp, 1.2);
  EXPECT_EQ(engine->output.width, 1u);
  EXPECT_EQ(engine->output.height, 1u);
  // A GPU error caused by the odd sizes would turn up as a notice. The text after << is evaluated
  // only when the check fails, so front() is never called on an empty list.
  EXPECT_TRUE(engine->notices.empty()) << engine->notices.front();
}

// ---- Later sources through their hooks ----------------------------------------------------------

RgbaImage flat_image(uint32_t w, uint32_t h, std::array<uint8_t, 4> rgba) {
  RgbaImage image{w, h, {}};
  for (uint32_t i = 0; i < w * h; ++i) image.bytes.insert(image.bytes.end(), rgba.begin(), rgba.end());
  return image;
}

// Shared by all the players of a test and owned by the test, so the counts outlast the players. A
// last_time of -1 means that none has been advanced yet.
struct FakePlayerLog {
  int created = 0;
  int advanced = 0;
  int uploaded = 0;
  double last_time = -1.0;
};

class FakePlayer final : public VideoPlayer {
 public:
  FakePlayer(Clip clip, FakePlayerLog& log, std::optional<float> progress = std::nullopt)
      : clip_(std::move(clip)), log_(log), progress_(progress) {
    ++log_.created;
  }
  bool plays(const Clip& clip) const override {
    // The source and playback settings decide whether a running player suits a clip. Speed is left
    // out, so changing it keeps the player; the engine passes the time to show in any case.
    return clip.source == clip_.source && clip.playback == clip_.playback;
  }
  void advance(double clip_time, std::vector<std::string>& notices) override {
    ++log_.advanced;
    log_.last_time = clip_time;
    notices.push_back("decoder: hello");
  }
  void upload(const gpu::GpuContext& gpu) override {
    ++log_.uploaded;
    // The texture is made at the first upload and then kept. Until then texture() gives null, so
    // upload() has to come before drawing.
    if (!texture_.texture) texture_ = *RenderTarget::from_image(gpu, flat_image(4, 2, {255, 0, 255, 255}), "video");
  }
  const RenderTarget* texture() const override { return texture_.texture ? &texture_ : nullptr; }
  std::optional<float> progress() const override { return progress_; }

 private:
  Clip clip_;
  FakePlayerLog& log_;
  std::optional<float> progress_;
  RenderTarget texture_;
};

TEST_F(EngineTest, VideoPlayersLiveWhileUsedAndHiddenLayersKeepDecoding) {
  FakePlayerLog log;
  engine->video_factory = [&](uint64_t, uint64_t, const Clip& clip) { return std::make_unique<FakePlayer>(clip, log); };
  Clip clip;
  clip.source = VideoFile{"/media/loop.mp4"};
  Composition comp = comp_of({layer_with(1, {clip})});
  frame(comp, 1.0);
  expect_near(centre(), {255, 0, 255, 255});
  // A video texture is named by the layer id and the trigger count, so two runs on one layer do
  // not collide. The size is that of the 4x2 picture.
  EXPECT_EQ(engine->source_size(TextureRef::Video(1, comp.layers[0].trigger_count)), (std::pair<uint32_t, uint32_t>{4, 2}));
  EXPECT_EQ(engine->notices, (std::vector<std::string>{"decoder: hello"}));

  comp.layers[0].opacity = 0.0f;
  // The layer is invisible now, but its player is still advanced, so it is at the right place when
  // the layer comes back.
  frame(comp, 1.1);
  EXPECT_EQ(log.advanced, 2);
  EXPECT_EQ(log.uploaded, 1);  // hidden: fed, not uploaded
  EXPECT_NEAR(log.last_time, 2.0 / 60.0, 1e-9);

  comp.layers[0].opacity = 1.0f;
  comp.layers[0].clips[0]->speed = 2.0f;  // the same player goes on
  frame(comp, 1.2);
  EXPECT_EQ(log.created, 1);
  // The count is part of the player's key, so even the same cell gets a new player. No crossfade
  // runs on this layer, and the old player goes in the same frame.
  comp.layers[0].trigger(0);  // a new trigger: a new player, the old one ends
  frame(comp, 1.3);
  EXPECT_EQ(log.created, 2);
  EXPECT_EQ(engine->video_players.size(), 1u);
  comp.layers[0].stop();
  frame(comp, 1.4);
  EXPECT_TRUE(engine->video_players.empty());
}

TEST_F(EngineTest, VideoProgressIsThatOfTheLayersLatestPlayer) {
  // Each fake player reports a tenth of its trigger count; none for layer 3's.
  FakePlayerLog log;
  engine->video_factory = [&](uint64_t layer_id, uint64_t trigger_count, const Clip& clip) {
    std::optional<float> progress;
    if (layer_id != 3) progress = 0.1f * float(trigger_count);
    return std::make_unique<FakePlayer>(clip, log, progress);
  };
  Clip video;
  video.source = VideoFile{"/media/loop.mp4"};
  Layer fading = layer_with(1, {video});
  fading.trigger_count = 1;
  fading.transition_secs = 2.0f;
  Composition comp = comp_of({fading, layer_with(2, {solid({1, 0, 0})}), layer_with(3, {video})});
  frame(comp, 1.0);
  EXPECT_FLOAT_EQ(engine->video_progress(1).value_or(-1), 0.1f);
  EXPECT_FALSE(engine->video_progress(2));  // no video
  EXPECT_FALSE(engine->video_progress(3));  // duration unknown
  EXPECT_FALSE(engine->video_progress(9));  // no such layer

  // A retrigger crossfades: both players run, and the one fading in counts.
  comp.layers[0].trigger(0);
  comp.layers[0].trigger(0);
  frame(comp, 1.1);
  ASSERT_EQ(engine->video_players.size(), 3u);
  EXPECT_EQ(engine->latest_video_player(1), engine->video_players.at({1, 3}).get());
  EXPECT_FLOAT_EQ(engine->video_progress(1).value_or(-1), 0.3f);
  // The crossfade began at 1.1 and takes 2 s, so it ended at 3.1 and the player of run 1 is gone.
  frame(comp, 3.2);  // the crossfade is over
  EXPECT_EQ(engine->video_players.size(), 2u);
  EXPECT_FLOAT_EQ(engine->video_progress(1).value_or(-1), 0.3f);

  // A stop fades the clip out; its player runs until the fade ends.
  comp.layers[0].stop();
  frame(comp, 3.3);
  EXPECT_FLOAT_EQ(engine->video_progress(1).value_or(-1), 0.3f);
  // The stop was seen at 3.3, so its fade ends at 5.3. The layer then has no player and no
  // progress to report.
  frame(comp, 5.4);
  EXPECT_FALSE(engine->video_progress(1));
  EXPECT_EQ(engine->latest_video_player(1), nullptr);
}

TEST_F(EngineTest, TextPagesComeThroughTheImageCacheWithTheirEntranceMotion) {
  int renders = 0;
  // The two hooks take the place of the real text renderer: `page` names the picture a text needs,
  // `render` makes it. The key holds only the text, so the same page is found again at another
  // time.
  engine->text_pages.page = [](const TextClip& text, uint64_t, double time, double, uint32_t, uint32_t) {
    return TextPageRequest{"text://" + text.text, text.text, time};
  };
  engine->text_pages.render = [&](const TextPageRequest& page, const TextClip&, uint32_t w, uint32_t h,
                                  ResultChannel<ImageResult>::Sender results) -> Status {
    ++renders;
    // page_size keeps the aspect ratio when it raises the height: 90 * 64 / 36 = 160.
    EXPECT_EQ(h, 90u);  // 36 is clamped up to 90
    EXPECT_EQ(w, 160u);
    // The result is sent before the hook returns, yet the first frame still draws nothing: it is
    // picked up by the next one.
    results.send(ImageResult{page.key, flat_image(4, 2, {255, 255, 255, 255})});
    return {};
  };
  TextClip text;
  text.text = "HELLO";
  text.motion = TextMotion::Fade;
  Clip clip = Clip::text(text);
  clip.param_a = 0.0f;  // the entrance takes 0.1 s
  clip.param_b = 0.5f;  // at the layer's own height
  Composition comp = comp_of({layer_with(1, {clip})});
  frame(comp, 1.0, 0.025);  // loading: transparent
  expect_near(centre(), {0, 0, 0, 255}, 0);
  frame(comp, 1.1, 0.025);  // page time 0.05 s: half way in
  expect_near(centre(), {128, 128, 128, 255}, 2);
  // The clip time is now 0.15 s, past the 0.1 s of the entrance, so the text stands at full
  // strength.
  frame(comp, 1.2, 0.1);
  expect_near(centre(), {255, 255, 255, 255});
  // Three frames of motion needed one rendering: the fade is applied when the page is drawn and is
  // not part of the cached picture.
  EXPECT_EQ(renders, 1);
  EXPECT_EQ(engine->images.size(), 1u);
  EXPECT_TRUE(engine->images.contains("text://HELLO"));
}

// ---- Still images through the engine ---------------------------------------------------------------

void write_png(const std::filesystem::path& path, int w, int h, std::array<uint8_t, 4> rgba) {
  std::vector<uint8_t> pixels(size_t(w) * h * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) std::copy(rgba.begin(), rgba.end(), pixels.begin() + long(i));
  // OpenImageIO picks the format from the file extension, so the path has to end in .png.
  auto out = OIIO::ImageOutput::create(path.string());
  ASSERT_TRUE(out);
  OIIO::ImageSpec spec(w, h, 4, OIIO::TypeDesc::UINT8);
  ASSERT_TRUE(out->open(path.string(), spec));
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
  // Closing completes the file, which must be whole on disk before the engine starts to load it.
  out->close();
}

TEST_F(EngineTest, ImageClipShowsItsPictureFittedToTheHeight) {
  auto path = scratch_dir() / "square.png";
  write_png(path, 8, 8, {255, 128, 0, 255});
  Clip clip;
  clip.source = ImageFile{path};
  Layer layer = layer_with(1, {clip});
  Layer second = layer_with(2, {clip});
  Composition comp = comp_of({layer, second});
  double t = 1.0;
  auto deadline = std::chrono::steady_clock::now() + kv::testing::kPatience;
  // This frame creates the image entry. The loop below dereferences begin(), which needs a map
  // that is not empty.
  frame(comp, t);
  ASSERT_EQ(engine->images.size(), 1u);  // two layers share one entry
  while (engine->images.begin()->second.state == ImageState::Loading && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    frame(comp, t += 0.02);
  }
  ASSERT_EQ(engine->images.begin()->second.state, ImageState::Ready);
  frame(comp, t += 0.02);
  // Fitted to 36 rows, the 8x8 picture is 36 pixels wide and covers x = 14 to 49 of 64. The centre
  // is inside it, x = 2 is not.
  expect_near(centre(), {255, 128, 0, 255});
  // A square picture on a 16:9 composition leaves transparent bars at the sides: black here.
  expect_near(pixel(engine->output, 2, kH / 2), {0, 0, 0, 255}, 0);

  // Unused for 30 s: evicted; shown again later: a new id.
  uint64_t old_id = engine->images.begin()->second.id;
  comp.layers[0].stop();
  comp.layers[1].stop();
  // One second over the limit. Both layers were stopped first, since a picture in use would have
  // its age renewed by the frame.
  fake_now += 31s;
  frame(comp, t += 0.02);
  EXPECT_TRUE(engine->images.empty());
  EXPECT_NE(engine->load_image(path), TextureRef::Image(old_id));
}

// What only some frames need waits for them: the image codec comes with the first picture, and
// the shader translator is set up by a compile worker after the first frame, not by the thread
// that draws it.
TEST_F(EngineTest, TheImageCodecComesWithTheFirstPictureAndTheTranslatorWarmsOnAWorker) {
  Composition comp = comp_of({layer_with(1, {solid({0, 1, 0})})});
  double t = 1.0;
  frame(comp, t);
  // A composition of solids has no use for the codec. The check comes again after the warm-up, to
  // show that the workers do not load it either.
  EXPECT_FALSE(image_codec_loaded());
  frame(comp, t += 0.02);  // the warm-up is asked for once the first frame is out
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!glsl_translator_warmed() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(glsl_translator_warmed());
  EXPECT_GE(engine->compile_pool->threads(), 1u);
  EXPECT_FALSE(image_codec_loaded());

  auto path = scratch_dir() / "first.png";
  write_png(path, 4, 4, {0, 0, 255, 255});
  Clip clip;
  clip.source = ImageFile{path};
  comp.layers[0].clips[0] = clip;
  // The trigger makes the replaced clip a new launch of the cell.
  comp.layers[0].trigger(0);
  deadline = std::chrono::steady_clock::now() + kv::testing::kPatience;
  // Needed before the loop: it puts the image into the map, so that begin() refers to an entry.
  frame(comp, t);
  while (engine->images.begin()->second.state == ImageState::Loading && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    frame(comp, t += 0.02);
  }
  ASSERT_EQ(engine->images.begin()->second.state, ImageState::Ready);
  EXPECT_TRUE(image_codec_loaded());
  frame(comp, t += 0.02);
  expect_near(centre(), {0, 0, 255, 255});
}

TEST_F(EngineTest, CorruptImageFailsOnceAndIsRetriedOnlyAfterFiveSeconds) {
  auto path = scratch_dir() / "broken.png";
  // The eight bytes of the PNG signature followed by text: the file looks like a PNG and fails in
  // decoding. Binary mode keeps the \r\n intact, and the temporary stream closes the file at the
  // end of the statement.
  std::ofstream(path, std::ios::binary) << "\x89PNG\r\n\x1a\nthis is not a picture";
  Clip clip;
  clip.source = ImageFile{path};
  Composition comp = comp_of({layer_with(1, {clip})});
  double t = 1.0;
  frame(comp, t);
  ASSERT_EQ(engine->images.size(), 1u);
  // The reference stays good only while the entry is in the map. The clock moves by 6 s in all,
  // well under the 30 s after which an unused image is evicted.
  const ImageEntry& entry = engine->images.begin()->second;
  uint64_t id = entry.id;
  auto deadline = std::chrono::steady_clock::now() + kv::testing::kPatience;
  while (entry.state == ImageState::Loading && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    frame(comp, t += 0.02);
  }
  ASSERT_EQ(entry.state, ImageState::Failed);
  ASSERT_EQ(engine->notices.size(), 1u);
  EXPECT_TRUE(engine->notices[0].starts_with(path.string() + ": ")) << engine->notices[0];
  expect_near(centre(), {0, 0, 0, 255}, 0);

  fake_now += 4s;
  frame(comp, t += 0.02);
  EXPECT_EQ(entry.state, ImageState::Failed);  // not tried again yet
  // 4 s were too few; together with these 2 s the failure is 6 s old and past the five-second
  // wait.
  fake_now += 2s;
  frame(comp, t += 0.02);
  EXPECT_EQ(entry.state, ImageState::Loading);  // retried under the same id
  EXPECT_EQ(entry.id, id);
  // The retry gets a deadline of its own, because the first one may be nearly used up.
  deadline = std::chrono::steady_clock::now() + kv::testing::kPatience;
  while (entry.state == ImageState::Loading && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    frame(comp, t += 0.02);
  }
  EXPECT_EQ(entry.state, ImageState::Failed);
  EXPECT_EQ(engine->notices.size(), 1u);  // the same text once
}

}  // namespace
}  // namespace kv

// ISF shaders on the GPU (llvmpipe): the shared corpus compiled and rendered through the engine's
// layout, inputs reaching the picture, error texts, shader ids and the engine's compile path.
#include "engine/isf_pipeline.h"
#include "engine/test_render.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "isf/isf.h"
#include "isf/isf_corpus_test_support.h"
#include "platform/test_dir.h"
#include "platform/test_wait.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint32_t kW = 320;
constexpr uint32_t kH = 180;

// The uniforms of an ISF clip's source pass at clip time 1, beat 0.5, with `values`.
Uniforms isf_uniforms(const std::vector<float>& values, uint32_t width, uint32_t height) {
  Uniforms u;
  u.a = {1.0f, 0.5f, 1.0f, 0.0f};
  u.b = {float(width), float(height), 1.0f, 1.0f};
  u.p = {0.5f, 0.5f, 1.0f, 0.0f};
  u.color = {1.0f, 1.0f, 1.0f, 1.0f};
  u.xf = {0.0f, 0.0f, 1.0f, 0.0f};
  u.xf2 = {1.0f, 1.0f, 0.0f, 0.0f};
  for (size_t i = 0; i < values.size() && i < 32; ++i) u.isf[i / 4][i % 4] = values[i];
  return u;
}

// One engine on a device of its own, used by the thread that made it.
struct IsfRig {
  gpu::GpuContext gpu;
  std::unique_ptr<Engine> engine;

  static Result<IsfRig> create(uint32_t width, uint32_t height) {
    auto device = gpu::create_device();
    if (!device) return std::unexpected(device.error());
    IsfRig rig;
    rig.gpu = std::move(*device);
    auto engine = Engine::create(rig.gpu, nullptr, width, height);
    if (!engine) return std::unexpected(engine.error());
    rig.engine = std::move(*engine);
    return rig;
  }

  // Draws `pipeline` into "output" with the dummy texture as both inputs and reads it back; an
  // error text when the GPU reported one or the picture did not come back.
  Result<std::vector<uint8_t>> render(const gpu::Ref<WGPURenderPipeline>& pipeline, const std::vector<float>& values) {
    const uint64_t id = 1;
    engine->custom_pipelines[id] = ShaderEntry{ShaderEntry::State::Ready, pipeline};
    Pass pass;
    pass.kind = PassKind::Custom;
    pass.custom_id = id;
    pass.target = TextureRef::Output();
    pass.uniforms = isf_uniforms(values, engine->width, engine->height);
    std::vector<Pass> passes{pass};
    engine->run_passes(passes);
    auto pixels = gpu::read_texture_rgba8(gpu, engine->output.texture.get(), kv::testing::kPatience);
    engine->custom_pipelines.erase(id);
    std::vector<std::string> errors = engine->gpu_errors->take();
    if (!errors.empty()) return fail(errors.front());
    return pixels;
  }

  Result<std::vector<uint8_t>> compile_and_render(const fs::path& path, const std::vector<float>& values) {
    auto pipeline = compile_isf(gpu, engine->pipeline_layout.get(), engine->module.get(), path);
    if (!pipeline) return std::unexpected(pipeline.error());
    return render(*pipeline, values);
  }
};

std::array<int, 4> pixel_at(const std::vector<uint8_t>& rgba, uint32_t x, uint32_t y) {
  size_t i = (size_t{y} * kW + x) * 4;
  return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

// ---- The shared corpus ---------------------------------------------------------------------------

// How far one file got, and why it stopped.
struct Outcome {
  std::string stage;  // "parse", "unsupported", "translate", "module", "pipeline", "render" or "ok"
  std::string reason;
  bool flat = false;  // ok, but one flat colour
};

// The device-free part of one file: parse and translate. Any thread.
struct Translated {
  std::optional<Outcome> failed;
  std::vector<uint32_t> spirv;
  std::vector<float> values;
};

Translated translate_one(const fs::path& file) {
  IsfParseResult parsed = parse_isf(file);
  if (!parsed) return {Outcome{"parse", parsed.error()}, {}, {}};
  const IsfShader& shader = **parsed;
  if (shader.error) return {Outcome{"unsupported", *shader.error}, {}, {}};
  auto spirv = isf_to_spirv(shader);
  if (!spirv) return {Outcome{"translate", spirv.error()}, {}, {}};
  return {std::nullopt, std::move(*spirv), pack_isf_values(shader)};
}

// The device part: module, pipeline and one frame. The rig's own thread only.
Outcome render_one(IsfRig& rig, const Translated& translated) {
  if (translated.failed) return *translated.failed;
  auto pipeline =
      build_isf_pipeline(rig.gpu, rig.engine->pipeline_layout.get(), rig.engine->module.get(), translated.spirv);
  if (!pipeline) {
    bool module = pipeline.error().starts_with("shader validation: ");
    return {module ? "module" : "pipeline", pipeline.error()};
  }
  auto pixels = rig.render(*pipeline, translated.values);
  if (!pixels) return {"render", pixels.error()};
  // Filters read the transparent dummy texture, so a flat picture is no failure; it is counted
  // to show that the rest draw something.
  return {"ok", "", std::equal(pixels->begin() + 4, pixels->end(), pixels->begin())};
}

TEST(IsfCorpus, EverySupportedShaderRendersAndTheOthersFailWithTheirKnownTexts) {
  std::vector<fs::path> files = isf_corpus::files();
  ASSERT_FALSE(files.empty()) << "no ISF corpus at " << isf_corpus::folder();
  // Largest first: the heaviest shaders (a big constant table takes llvmpipe seconds to compile)
  // then overlap the many small ones.
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    std::error_code ea, eb;
    return fs::file_size(a, ea) > fs::file_size(b, eb);
  });

  // One device on this thread, as in the program: a few workers parse and translate (no GPU),
  // and this thread builds and draws each file as its translation arrives.
  auto rig = IsfRig::create(kW, kH);
  ASSERT_TRUE(rig) << rig.error();
  std::vector<std::optional<Translated>> translated(files.size());
  std::mutex mutex;
  std::condition_variable arrived;
  std::atomic<size_t> next{0};
  auto translate = [&] {
    for (size_t i = next++; i < files.size(); i = next++) {
      Translated t = translate_one(files[i]);
      std::lock_guard lock(mutex);
      translated[i] = std::move(t);
      arrived.notify_one();
    }
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back(translate);
  std::vector<Outcome> outcomes(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    Translated t;
    {
      std::unique_lock lock(mutex);
      arrived.wait(lock, [&] { return translated[i].has_value(); });
      t = std::move(*translated[i]);
    }
    outcomes[i] = render_one(*rig, t);
  }
  for (std::thread& worker : workers) worker.join();

  std::vector<size_t> order(files.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return files[a] < files[b]; });
  std::map<std::string, int> by_stage;
  std::map<std::string, int> unsupported;
  for (size_t i : order) {
    const Outcome& outcome = outcomes[i];
    ++by_stage[outcome.stage];
    if (outcome.flat) ++by_stage["ok, one flat colour"];
    if (outcome.stage == "unsupported") ++unsupported[outcome.reason];
    if (outcome.stage != "ok" && outcome.stage != "unsupported") {
      ADD_FAILURE() << outcome.stage << " " << files[i].filename().string() << ": " << outcome.reason.substr(0, 400);
    }
  }
  std::cout << files.size() << " ISF files:";
  for (const auto& [stage, count] : by_stage) std::cout << " " << stage << " " << count << ";";
  std::cout << "\n";
  for (const auto& [text, count] : unsupported) std::cout << "  unsupported x" << count << ": " << text << "\n";
  for (const auto& [stage, count] : by_stage) ::testing::Test::RecordProperty(stage, count);

  EXPECT_EQ(int(files.size()), isf_corpus::kFiles);
  EXPECT_EQ(by_stage["ok"], isf_corpus::kSupported);
  EXPECT_EQ(unsupported, isf_corpus::unsupported());
}

// ---- Inputs, errors, ids -----------------------------------------------------------------------

class IsfGpu : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto rig = IsfRig::create(kW, kH);
    ASSERT_TRUE(rig) << rig.error();
    rig_ = new IsfRig(std::move(*rig));
  }
  static void TearDownTestSuite() {
    delete rig_;
    rig_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(rig_, nullptr);
    folder_ = testing::fresh_test_dir("kv_isf_gpu", ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  fs::path write(const std::string& name, const std::string& text) {
    fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  static IsfRig* rig_;
  fs::path folder_;
};
IsfRig* IsfGpu::rig_ = nullptr;

constexpr const char* kLevelAndTint = R"(/*{
  "DESCRIPTION": "grey level times a tint, darker at the bottom",
  "INPUTS": [
    { "NAME": "level", "TYPE": "float", "DEFAULT": 0.0 },
    { "NAME": "tint", "TYPE": "color", "DEFAULT": [1.0, 1.0, 1.0, 1.0] }
  ]
}*/
void main() {
  float shade = isf_FragNormCoord.y > 0.5 ? 1.0 : 0.5;
  gl_FragColor = vec4(tint.rgb * (0.2 + 0.6 * level) * shade, 1.0);
}
)";

TEST_F(IsfGpu, FloatAndColourInputsReachThePicture) {
  fs::path path = write("level.fs", kLevelAndTint);
  auto pipeline = compile_isf(rig_->gpu, rig_->engine->pipeline_layout.get(), rig_->engine->module.get(), path);
  ASSERT_TRUE(pipeline) << pipeline.error();

  struct Case {
    std::vector<float> values;  // level, tint rgba
    std::array<int, 4> top;     // isf_FragNormCoord.y points up: the top row is the bright half
  };
  const std::vector<Case> cases = {
      {{0.0f, 1.0f, 1.0f, 1.0f, 1.0f}, {51, 51, 51, 255}},
      {{1.0f, 1.0f, 1.0f, 1.0f, 1.0f}, {204, 204, 204, 255}},
      {{1.0f, 1.0f, 0.0f, 0.5f, 1.0f}, {204, 0, 102, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.values));
    auto pixels = rig_->render(*pipeline, c.values);
    ASSERT_TRUE(pixels) << pixels.error();
    std::array<int, 4> top = pixel_at(*pixels, kW / 2, 10);
    std::array<int, 4> bottom = pixel_at(*pixels, kW / 2, kH - 10);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(top[i], c.top[i], 1) << "channel " << i;
      EXPECT_NEAR(bottom[i], c.top[i] / 2, 1) << "channel " << i;
    }
    EXPECT_EQ(top[3], 255);
  }
}

TEST_F(IsfGpu, FailuresCarryTheStageText) {
  fs::path broken = write("Broken.fs", "/*{ \"INPUTS\": [] }*/\nvoid main() { gl_FragColor = vec4(colr); }\n");
  fs::path passes = write("Passes.fs", "/*{ \"PASSES\": [{}, {}] }*/\nvoid main() { gl_FragColor = vec4(1.0); }\n");
  fs::path missing = folder_ / "Missing.fs";
  struct Case {
    fs::path path;
    std::string starts;
  };
  const std::vector<Case> cases = {
      {broken, "Broken: GLSL error: "},
      {passes, "Passes: multi-pass shaders aren't supported yet"},
      {missing, "Can't read "},
  };
  for (const Case& c : cases) {
    auto pipeline = compile_isf(rig_->gpu, rig_->engine->pipeline_layout.get(), rig_->engine->module.get(), c.path);
    ASSERT_FALSE(pipeline) << c.path;
    EXPECT_TRUE(pipeline.error().starts_with(c.starts)) << pipeline.error();
  }
  // SPIR-V the GPU refuses is a validation failure of the module.
  std::vector<uint32_t> garbage = {0x07230203, 0x00010000, 0, 1, 0};
  auto refused =
      build_isf_pipeline(rig_->gpu, rig_->engine->pipeline_layout.get(), rig_->engine->module.get(), garbage);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("shader validation: ")) << refused.error();
  EXPECT_EQ(refused.error().find('\n'), std::string::npos) << refused.error();
}

TEST(IsfShaderId, FollowsThePathAndTheModificationSecond) {
  EXPECT_EQ(isf_shader_id("a.fs", 0), 0xc48bf1a105f1836full);
  const kv::testing::ScratchDir scratch("kv_isf_id", "file");
  fs::path path = scratch / "shader.fs";
  std::ofstream(path) << "/*{}*/\n";
  fs::last_write_time(path, fs::file_time_type::clock::now());
  uint64_t before = isf_shader_id(path);
  EXPECT_EQ(isf_shader_id(path), before);
  fs::last_write_time(path, fs::last_write_time(path) + 2s);
  EXPECT_NE(isf_shader_id(path), before);
  fs::remove(path);
  EXPECT_EQ(isf_shader_id(path), isf_shader_id(path.string(), 0));
}

TEST_F(IsfGpu, EngineCompilesOnItsOwnThreadsAndDrawsTheClip) {
  Engine& engine = *rig_->engine;
  fs::path path = write("Red.fs", kLevelAndTint);

  Layer layer;
  layer.id = 1;
  layer.name = "ISF";
  Clip clip;
  clip.name = "Red";
  clip.source = IsfClip{path, {1.0f, 1.0f, 0.0f, 0.0f, 1.0f}};
  layer.clips.push_back(clip);
  layer.playing = 0;
  Composition comp;
  comp.width = kW;
  comp.height = kH;
  comp.layers.push_back(layer);

  const uint64_t id = isf_shader_id(path);
  std::array<int, 4> top{};
  auto deadline = std::chrono::steady_clock::now() + 60s;  // a hang guard: the ISF check runs in a child first
  while (std::chrono::steady_clock::now() < deadline) {
    engine.render_frame(comp, FrameClock{1.0, 0.0, comp.bpm}, 1.0 / 60.0, AudioBands{});
    auto entry = engine.custom_pipelines.find(id);
    ASSERT_NE(entry, engine.custom_pipelines.end());
    ASSERT_NE(entry->second.state, ShaderEntry::State::Failed) << ::testing::PrintToString(engine.notices);
    if (entry->second.state == ShaderEntry::State::Ready) {
      engine.render_frame(comp, FrameClock{1.0, 0.0, comp.bpm}, 1.0 / 60.0, AudioBands{});
      auto pixels = gpu::read_texture_rgba8(rig_->gpu, engine.output.texture.get(), kv::testing::kPatience);
      ASSERT_TRUE(pixels) << pixels.error();
      top = pixel_at(*pixels, kW / 2, 10);
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_NEAR(top[0], 204, 2);
  EXPECT_NEAR(top[1], 0, 2);
  EXPECT_NEAR(top[2], 0, 2);
  // Asking again for the same file starts nothing new.
  EXPECT_EQ(engine.load_isf(path), id);
}

// llvmpipe ends a loop after 65,535 rounds, so there this "endless" loop takes tens of seconds a
// frame at 1280 x 720 (on other GPUs it never ends): the check at the live size must catch it.
TEST_F(IsfGpu, EndlessLoopFailsItsCheckWithANoticeWhileTheLiveEngineKeepsRendering) {
  auto made = Engine::create(rig_->gpu, nullptr, 1280, 720);
  ASSERT_TRUE(made) << made.error();
  Engine& engine = **made;
  struct Case {
    const char* file;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"Endless.fs",
       R"(/*{"INPUTS":[{"NAME":"amt","TYPE":"float","DEFAULT":0.5}]}*/ void main(){float x=0.0;)"
       R"(for(int i=0;i>=0;i+=0){x+=amt;if(x<-1.0)break;}gl_FragColor=vec4(x,0.0,0.0,1.0);})"},
  };
  Composition comp;
  comp.width = 1280;
  comp.height = 720;
  add_layer(comp);
  Clip plasma;
  plasma.name = "Plasma";
  plasma.source = Generator::Plasma;
  comp.layers.back().clips.assign(1, plasma);
  comp.layers.back().trigger(0);
  std::vector<uint64_t> ids;
  for (const Case& c : cases) {
    add_layer(comp);
    Clip clip;
    clip.name = c.file;
    clip.source = IsfClip{write(c.file, c.text), {0.5f}};
    comp.layers.back().clips.assign(1, clip);
    comp.layers.back().blend = BlendMode::Screen;
    comp.layers.back().trigger(0);
    ids.push_back(isf_shader_id(std::get<IsfClip>(clip.source).path));
  }

  // The live output goes on while the checks run in their children: frames keep coming and
  // keep changing (the plasma moves).
  int frames = 0, changes = 0;
  std::array<int, 4> last{};
  double elapsed = 1.0;
  auto pending = [&] {
    return std::any_of(ids.begin(), ids.end(), [&](uint64_t id) {
      auto entry = engine.custom_pipelines.find(id);
      return entry == engine.custom_pipelines.end() || entry->second.state == ShaderEntry::State::Pending;
    });
  };
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  do {
    engine.render_frame(comp, FrameClock{elapsed += 0.37, 0.0, comp.bpm}, 0.37, AudioBands{});
    auto pixels = gpu::read_texture_rgba8(rig_->gpu, engine.output.texture.get(), kv::testing::kPatience);
    ASSERT_TRUE(pixels) << pixels.error();
    size_t at = (size_t{360} * 1280 + 600) * 4;
    std::array<int, 4> now{(*pixels)[at], (*pixels)[at + 1], (*pixels)[at + 2], (*pixels)[at + 3]};
    if (frames++ > 0 && now != last) ++changes;
    last = now;
  } while (pending() && std::chrono::steady_clock::now() < deadline);

  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(engine.custom_pipelines.at(ids[i]).state, ShaderEntry::State::Failed) << cases[i].file;
    const std::string notice = std::string("Shader failed to compile: ") + cases[i].file + ": " +
                               std::string(kTestRenderTimedOut);
    EXPECT_NE(std::find(engine.notices.begin(), engine.notices.end(), notice), engine.notices.end())
        << ::testing::PrintToString(engine.notices);
  }
  EXPECT_GE(frames, 10);
  EXPECT_GE(changes, frames / 2);
}

}  // namespace
}  // namespace kv

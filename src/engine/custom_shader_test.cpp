// Custom shaders and ISF files through the engine's compile workers: ids, the compiled text and
// its line numbers, the worker pool, and whole frames on llvmpipe read back.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "engine/compile_pool.h"
#include "engine/engine.h"
#include "engine/isf_pipeline.h"
#include "gpu/gpu_test_support.h"
#include "platform/test_dir.h"
#include "platform/test_wait.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using State = ShaderEntry::State;

// centre() reads the pixel at column 32, row 18 of this 64 x 36 output.
constexpr uint32_t kW = 64;
constexpr uint32_t kH = 36;
constexpr std::string_view kShadeHead =
    "fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {\n";
// The parameter list is the same as in kShadeHead and the function name alone differs. Code of one
// kind is therefore valid WGSL by itself, and compiling it as the other kind fails on the missing
// function.
constexpr std::string_view kEffectHead =
    "fn effect(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {\n";

// The body brings its own indentation, and the columns in compiler messages count it.
std::string generator(std::string_view body) { return std::string(kShadeHead) + std::string(body) + "\n}\n"; }
std::string effect(std::string_view body) { return std::string(kEffectHead) + std::string(body) + "\n}\n"; }

// Takes the place of start_thread in a pool: it drops the function without running it and reports
// failure. Its error text differs from the messages the jobs carry, so a test can tell which of
// the two the pool hands back.
Result<std::thread> refuse_thread(std::function<void()>) { return fail("Resource temporarily unavailable"); }

using kv::testing::wait_until;

// ---- Ids and the compiled text (no GPU) --------------------------------------------------------

TEST(ShaderId, KnownIdsAndOneIdPerKind) {
  // The fixed values pin the way ids are computed: a changed hash fails here even if it still
  // tells the inputs apart. The same code "abc" must give a different id for each kind, because
  // generators and effects share the map custom_pipelines.
  EXPECT_EQ(shader_id(ShaderKind::Generator, "abc"), 0x4c2433dd8fde648eull);
  EXPECT_EQ(shader_id(ShaderKind::Effect, "abc"), 0x99c07c0fb9b4dd7bull);
  EXPECT_NE(shader_id(ShaderKind::Generator, "abd"), shader_id(ShaderKind::Generator, "abc"));
}

TEST(CustomShaderText, ModuleMarkerCodeAndWrapperInOrder) {
  const std::string_view module = compositor_module_text();
  // The newline count below equals the number of lines only if the last line is terminated too.
  ASSERT_TRUE(module.ends_with('\n'));
  const uint32_t module_lines = uint32_t(std::count(module.begin(), module.end(), '\n'));
  EXPECT_EQ(custom_code_first_line(), module_lines + 3);

  struct Case {
    ShaderKind kind;
    std::string marker;
    std::string call;
  };
  // The two calls fill the same seven parameters from different places. A generator gets
  // layer_coords for p and takes a and b from u.p.x and u.p.y; an effect gets centered and takes
  // them from u.a.z and u.p.x.
  const Case cases[] = {
      {ShaderKind::Generator, "// ---- custom Generator ----",
       "    return shade(in.uv, layer_coords(in.uv), u.a.x, u.a.y, u.p.x, u.p.y, u.color.rgb);"},
      {ShaderKind::Effect, "// ---- custom Effect ----",
       "    return effect(in.uv, centered(in.uv), u.a.x, u.a.y, u.a.z, u.p.x, u.color.rgb);"},
  };
  for (const Case& c : cases) {
    const std::string text = custom_shader_text(c.kind, "CODE");
    ASSERT_TRUE(text.starts_with(module));
    // The whole tail is compared, line breaks included, because one line more or less before the
    // code would shift the line numbers in error messages.
    EXPECT_EQ(text.substr(module.size()),
              "\n" + c.marker + "\nCODE\n\n@fragment\nfn fs_custom(in: VsOut) -> @location(0) vec4<f32> {\n" + c.call +
                  "\n}\n");
  }
}

// ---- The worker pool (no GPU) ------------------------------------------------------------------

std::string thread_name() {
  // Linux limits a thread name to 16 bytes with the terminating zero. The longest name used here,
  // "shader-compile", has 14 characters and fits uncut.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(CompilePool, RunsEveryJobOnAtMostItsThreadsUnderTheJobsName) {
  CompilePool pool(2);
  // The jobs count themselves in and out of running, and most keeps the highest value that any of
  // them saw on entry.
  std::atomic<int> running = 0, most = 0, done = 0;
  std::mutex mutex;
  std::set<std::string> names;
  for (int i = 0; i < 8; ++i) {
    // The names alternate, so with eight jobs on at most two threads some worker has to run more
    // than one job, and the name must fit the job rather than the thread.
    const char* name = i % 2 ? "isf-compile" : "shader-compile";
    ASSERT_TRUE(pool.submit({name, "refused", [&, name] {
                               int now = ++running;
                               int seen = most.load();
                               // Raises most to now without a lock. A failed exchange reloads
                               // seen, so the loop ends either when this job has stored its value
                               // or when another has stored one at least as high.
                               while (now > seen && !most.compare_exchange_weak(seen, now)) {
                               }
                               {
                                 std::lock_guard lock(mutex);
                                 names.insert(thread_name() == name ? name : "wrong name: " + thread_name());
                               }
                               // The pause makes the jobs overlap; without it one worker could
                               // finish each job before the next begins, and a pool that starts
                               // too many threads would go unnoticed.
                               std::this_thread::sleep_for(10ms);
                               --running;
                               // This has to be the job's last step: once the test sees 8, no job
                               // touches names or most any more, so both can be read below without
                               // the mutex.
                               ++done;
                             }}));
  }
  ASSERT_TRUE(wait_until([&] { return done == 8; }));
  EXPECT_LE(most.load(), 2);
  EXPECT_EQ(pool.threads(), 2u);
  EXPECT_EQ(names, (std::set<std::string>{"isf-compile", "shader-compile"}));
}

TEST(CompilePool, RefusedThreadFailsTheJobOnlyWhileNoWorkerRuns) {
  // The limit is 3, so the single thread at the end of the test is due to the refusals and not to
  // the limit.
  CompilePool pool(3, refuse_thread);
  std::atomic<int> ran = 0;
  auto job = [&] {
    // The second field is the text that submit() returns when no thread can be had for the job.
    return CompilePool::Job{"shader-compile", "failed to spawn shader compile thread", [&] { ++ran; }};
  };

  Status refused = pool.submit(job());
  ASSERT_FALSE(refused);
  // The caller gets the job's own message, not the "Resource temporarily unavailable" of
  // refuse_thread.
  EXPECT_EQ(refused.error(), "failed to spawn shader compile thread");
  EXPECT_EQ(pool.threads(), 0u);

  pool.set_starter(start_thread);
  ASSERT_TRUE(pool.submit(job()));
  // With one worker alive, a refused second thread only means the job waits its turn.
  pool.set_starter(refuse_thread);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(pool.submit(job()));
  // One job submitted under start_thread and four under refuse_thread make 5. The very first job
  // was refused and is not among them.
  ASSERT_TRUE(wait_until([&] { return ran == 5; }));
  EXPECT_EQ(pool.threads(), 1u);
}

TEST(CompilePool, DestructionDropsQueuedJobsAndWaitsForTheRunningOne) {
  // These live outside the inner block because the jobs refer to them, and they are read after the
  // pool has ended.
  std::atomic<bool> started = false, finished = false;
  std::atomic<int> queued_ran = 0;
  {
    // With a single thread, the five jobs submitted after the sleeping one have to stay in the
    // queue.
    CompilePool pool(1);
    ASSERT_TRUE(pool.submit({"shader-compile", "refused", [&] {
                               started = true;
                               std::this_thread::sleep_for(50ms);
                               finished = true;
                             }}));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.submit({"shader-compile", "refused", [&] { ++queued_ran; }}));
    // Without this wait the pool could end before a worker had picked up the first job; that job
    // would then be dropped like the others and finished would stay false.
    ASSERT_TRUE(wait_until([&] { return started.load(); }));
  }
  // The job sleeps 50 ms after setting started, so finished can be true at this point only if the
  // destructor waited for it.
  EXPECT_TRUE(finished);
  EXPECT_EQ(queued_ran, 0);
}

// A job that cannot be stopped (a long translation) must not hold the end of the pool, which is
// the program's exit: the pool ends while the job runs on, and the job finishes later by itself.
TEST(CompilePool, ARunningJobThatGoesOnDoesNotHoldTheDestruction) {
  // Everything the job touches is kept in one object, so that the job can hold it alive by itself
  // after the pool and the inner block are gone.
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<bool> started = false, finished = false;
  };
  // Shared ownership is needed here: the job captures the pointer by value, and references to
  // locals could dangle if the job ran on past the end of the test.
  auto gate = std::make_shared<Gate>();
  {
    CompilePool pool(1);
    ASSERT_TRUE(pool.submit({"isf-compile", "refused", [gate] {
                               gate->started = true;
                               std::unique_lock lock(gate->mutex);
                               // The time limit keeps a broken pool from hanging the test forever.
                               // If the destructor did wait for the job, it would return after 120
                               // s with finished set, and the check below would fail.
                               gate->opened.wait_for(lock, 120s, [&] { return gate->open; });
                               gate->finished = true;
                             }}));
    ASSERT_TRUE(wait_until([&] { return gate->started.load(); }, 120s));
  }
  // The gate is still closed here, so the job can have finished only by sitting out its whole time
  // limit.
  EXPECT_FALSE(gate->finished) << "the pool's end waited for the running job";
  {
    // Setting open under the mutex closes the gap between the job's check of the condition and its
    // going to sleep; a notification falling into that gap would be lost.
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->opened.notify_all();
  // The job is seen to its end here, so it is not left running into the tests that follow.
  EXPECT_TRUE(wait_until([&] { return gate->finished.load(); }, 120s));
}

// ---- Through the engine, on llvmpipe -----------------------------------------------------------

struct Rgba {
  // The channels are int rather than bytes so that the stream operator prints numbers and not
  // characters.
  int r, g, b, a;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};
// GoogleTest picks this operator up, so a failed comparison shows the two colours instead of raw
// bytes.
std::ostream& operator<<(std::ostream& out, const Rgba& c) {
  return out << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

// Gives each test an engine and an empty composition of its own on a shared device. The helpers
// run on the test's thread and look straight into the engine's maps and queues, so a test can
// check an entry's state between two frames.
class CustomShaderEngine : public gpu::testing::SharedDeviceTest<::testing::Test> {
 protected:
  void SetUp() override {
    ASSERT_NE(gpu_, nullptr);
    auto made = Engine::create(*gpu_, nullptr, kW, kH);
    ASSERT_TRUE(made) << made.error();
    engine = std::move(*made);
    comp.width = kW;
    comp.height = kH;
  }
  void TearDown() override {
    // The engine goes first, so that its compile pool is shut down before the files it may have
    // been given are removed.
    engine.reset();
    std::error_code ec;
    if (!scratch.empty()) std::filesystem::remove_all(scratch, ec);
  }

  std::filesystem::path write_file(const std::string& name, std::string_view text) {
    // The directory is made by the first file a test writes. A test without files leaves scratch
    // empty, and TearDown() then removes nothing.
    if (scratch.empty()) {
      scratch = kv::testing::fresh_test_dir("kv_custom_shader_test",
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    std::filesystem::path path = scratch / name;
    // The temporary stream is closed at the end of this statement, so the text is written out
    // before the path is handed to the engine.
    std::ofstream(path) << text;
    return path;
  }

  void add_layer(Clip clip) {
    Layer layer;
    // Ids count from 1 and stay unique as long as a test adds layers without removing any.
    layer.id = comp.layers.size() + 1;
    layer.name = "Layer";
    layer.clips.push_back(std::move(clip));
    // Index 0 is the clip pushed just above, the layer's single one.
    layer.playing = 0;
    comp.layers.push_back(std::move(layer));
  }

  void frame() {
    // The clock moves by the same 1/60 s that is passed as the frame's duration. It starts at 1.0,
    // so the first frame is drawn at about 1.017.
    time += 1.0 / 60.0;
    engine->render_frame(comp, FrameClock{time, 0.0, comp.bpm}, 1.0 / 60.0, AudioBands{});
  }
  State state(uint64_t id) {
    auto it = engine->custom_pipelines.find(id);
    EXPECT_NE(it, engine->custom_pipelines.end());
    // An unknown id is a test failure, but it reads as Failed and not as Pending, so settle() does
    // not wait out its whole deadline for it.
    return it == engine->custom_pipelines.end() ? State::Failed : it->second.state;
  }
  // Renders frames until none of the ids is Pending (at most 60 s).
  void settle(std::initializer_list<uint64_t> ids) { settle(std::vector<uint64_t>(ids)); }
  void settle(const std::vector<uint64_t>& ids) {
    auto pending = [&] {
      return std::any_of(ids.begin(), ids.end(), [&](uint64_t id) { return state(id) == State::Pending; });
    };
    auto deadline = std::chrono::steady_clock::now() + kv::testing::kPatience;
    // Waiting alone would not do: an entry changes its state when the engine takes in the workers'
    // results on this thread, so frames have to go on while the compiles run.
    while (pending() && std::chrono::steady_clock::now() < deadline) {
      frame();
      std::this_thread::sleep_for(2ms);
    }
    // A fatal assertion in a helper leaves the helper but not the test. That is why the callers
    // check the state again before they look at pixels.
    ASSERT_FALSE(pending()) << "compiles still pending after " << kv::testing::kPatience.count() << " s";
  }
  Rgba centre() {
    auto pixels = gpu::read_texture_rgba8(engine->gpu, engine->output.texture.get(), kv::testing::kPatience);
    EXPECT_TRUE(pixels) << pixels.error();
    if (!pixels) return {};
    // Four bytes a pixel, row by row: (18 * 64 + 32) * 4 = 4736 is the offset of the red byte.
    size_t i = (size_t{kH / 2} * kW + kW / 2) * 4;
    return {(*pixels)[i], (*pixels)[i + 1], (*pixels)[i + 2], (*pixels)[i + 3]};
  }
  // Engine::notices also receives GPU errors and image failures. The prefix is the one
  // store_shader_result() puts before a compile error, so counts and comparisons cover compiles
  // alone.
  std::vector<std::string> compile_notices() const {
    std::vector<std::string> found;
    for (const std::string& notice : engine->notices) {
      if (notice.starts_with("Shader failed to compile: ")) found.push_back(notice);
    }
    return found;
  }

  std::unique_ptr<Engine> engine;
  Composition comp;
  double time = 1.0;
  std::filesystem::path scratch;
};

Clip shader_clip(std::string code) {
  CustomShader shader;
  shader.name = "custom";
  shader.code = std::move(code);
  return Clip::from_shader(std::move(shader));
}

Clip solid(Color color) {
  Clip clip;
  clip.name = "Solid";
  clip.source = Generator::Solid;
  clip.color = color;
  return clip;
}

TEST_F(CustomShaderEngine, ConstantGeneratorDrawsItsColourOnceReady) {
  const std::string code = generator("    return vec4<f32>(0.2, 0.4, 0.6, 1.0);");
  const uint64_t id = shader_id(ShaderKind::Generator, code);
  add_layer(shader_clip(code));
  // The device as it is, then as one that does not lock itself (workers then build nothing).
  for (bool thread_safe : {gpu_->thread_safe, false}) {
    SCOPED_TRACE(thread_safe ? "device used by the workers" : "device used by the UI thread only");
    // The copy refers to the same device; only the flag that tells the engine whether its workers
    // may use it is changed.
    gpu::GpuContext context = *gpu_;
    context.thread_safe = thread_safe;
    // The old engine must be gone before the next is created. Both use the same error sink, and
    // the destructor of the old one would otherwise uninstall the handlers that the new one has
    // just installed.
    engine.reset();
    auto made = Engine::create(context, nullptr, kW, kH);
    ASSERT_TRUE(made) << made.error();
    engine = std::move(*made);
    frame();
    EXPECT_EQ(centre(), (Rgba{0, 0, 0, 255}));  // pending: the layer is transparent
    settle({id});
    ASSERT_EQ(state(id), State::Ready) << ::testing::PrintToString(engine->notices);
    // One more frame after settle(), so that the picture is drawn with the entry known to be Ready
    // from the start.
    frame();
    // The target stores plain 8-bit values without gamma conversion: 0.2 * 255 = 51, 0.4 * 255 =
    // 102 and 0.6 * 255 = 153.
    EXPECT_EQ(centre(), (Rgba{51, 102, 153, 255}));
  }
}

TEST_F(CustomShaderEngine, InvertingEffectInvertsAKnownLayer) {
  const std::string code = effect("    let c = sample0(uv);\n    return vec4<f32>(vec3<f32>(1.0) - c.rgb, c.a);");
  Clip clip = solid({0.2f, 0.4f, 0.6f});
  Effect invert;
  invert.custom = CustomShader{"invert", "", code, "", "", {}};
  clip.effects.push_back(invert);
  add_layer(clip);
  frame();
  EXPECT_EQ(centre(), (Rgba{51, 102, 153, 255}));  // pending: the effect is left out
  const uint64_t id = shader_id(ShaderKind::Effect, code);
  settle({id});
  ASSERT_EQ(state(id), State::Ready) << ::testing::PrintToString(engine->notices);
  frame();
  // Each channel is 255 minus the colour seen before: 255 - 51 = 204, 255 - 102 = 153, 255 - 153 =
  // 102.
  EXPECT_EQ(centre(), (Rgba{204, 153, 102, 255}));
}

TEST_F(CustomShaderEngine, CompileErrorsAreOneNoticeEachWithLinesOfTheWholeText) {
  // Messages count the lines of the whole compiled text: line n of the code is reported as line
  // custom_code_first_line() + n - 1.
  const std::string line3 = std::to_string(custom_code_first_line() + 2);
  struct Case {
    std::string name;
    ShaderKind kind;
    std::string code;
    std::string want;  // part of the notice
  };
  // Column 22 follows from the indentation: four spaces, "return " with 7 characters and
  // "vec4<f32>(" with 10 come before colr. The two other cases hold valid functions under the
  // wrong name, so the error must name the function that the wrapper calls.
  const Case cases[] = {
      {"unknown value on line 3", ShaderKind::Generator, generator("    let k = 0.5;\n    return vec4<f32>(colr, k);"),
       ":" + line3 + ":22 error: unresolved value 'colr'\n    return vec4<f32>(colr, k);"},
      {"effect code as a generator", ShaderKind::Generator, effect("    return vec4<f32>(1.0);"), "'shade'"},
      {"generator code as an effect", ShaderKind::Effect, generator("    return vec4<f32>(1.0);"), "'effect'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so that the count of one below belongs to this compile alone.
    engine->notices.clear();
    const uint64_t id = engine->compile_custom_shader(c.kind, c.code);
    settle({id});
    ASSERT_EQ(state(id), State::Failed);
    auto notices = compile_notices();
    ASSERT_EQ(notices.size(), 1u) << ::testing::PrintToString(engine->notices);
    EXPECT_NE(notices[0].find(c.want), std::string::npos) << "expected \"" << c.want << "\" in " << notices[0];

    // Never compiled again: asking once more finds the Failed entry, and no notice follows.
    engine->notices.clear();
    EXPECT_EQ(engine->compile_custom_shader(c.kind, c.code), id);
    EXPECT_EQ(state(id), State::Failed);
    // A second compile would report through a later frame, so a few frames are given to it before
    // the notices are checked.
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_TRUE(compile_notices().empty()) << ::testing::PrintToString(engine->notices);
  }
  // A failed generator leaves its layer transparent.
  add_layer(shader_clip(cases[0].code));
  frame();
  EXPECT_EQ(centre(), (Rgba{0, 0, 0, 255}));
}

TEST_F(CustomShaderEngine, MoreRequestsThanWorkersAllEndReady) {
  const size_t workers = engine->compile_pool->max_threads();
  std::vector<uint64_t> ids;
  // Three more requests than workers, so some must wait in the queue. Even with a single worker
  // the loop reaches i = 2, whose shader is the one put on a layer.
  for (size_t i = 0; i < workers + 3; ++i) {
    // The index makes every text different; equal texts would share one id and be compiled once.
    const std::string code = generator("    return vec4<f32>(" + std::to_string(i) + ".0 / 16.0, 0.5, 0.25, 1.0);");
    ids.push_back(engine->compile_custom_shader(ShaderKind::Generator, code));
    if (i == 2) add_layer(shader_clip(code));
  }
  settle(ids);
  for (uint64_t id : ids) EXPECT_EQ(state(id), State::Ready) << ::testing::PrintToString(engine->notices);
  EXPECT_LE(engine->compile_pool->threads(), workers);
  frame();
  // This is the shader with i = 2: 2 / 16 * 255 = 31.9 rounds to 32, 0.5 * 255 = 127.5 to 128 and
  // 0.25 * 255 = 63.75 to 64.
  EXPECT_EQ(centre(), (Rgba{32, 128, 64, 255}));
}

TEST_F(CustomShaderEngine, OnGlDevicesTheEngineMakesOneDeviceCallAFrame) {
  if (engine->workers_may_use_device()) GTEST_SKIP() << "the workers build whole pipelines on this device";
  std::vector<uint64_t> ids;
  for (int i = 0; i < 3; ++i) {
    const std::string code = generator("    return vec4<f32>(" + std::to_string(i) + ".0 / 4.0, 0.0, 0.0, 1.0);");
    ids.push_back(engine->compile_custom_shader(ShaderKind::Generator, code));
  }
  std::this_thread::sleep_for(200ms);  // the workers prepare all three meanwhile, on a quiet machine
  // Each shader takes a frame for its module and one for its pipeline, one call a frame: no frame
  // makes two entries Ready, and two Ready entries are at least two frames apart.
  int frames = 0, last_ready_frame = -2, module_frames = 0;
  size_t ready = 0;
  const auto deadline = std::chrono::steady_clock::now() + kv::testing::kPatience;
  while (ready < ids.size() && std::chrono::steady_clock::now() < deadline) {
    frame();
    ++frames;
    size_t now = size_t(std::count_if(ids.begin(), ids.end(), [&](uint64_t id) { return state(id) == State::Ready; }));
    ASSERT_LE(now, ready + 1) << "frame " << frames;
    if (now > ready) {
      EXPECT_GE(frames - last_ready_frame, 2) << "frame " << frames;
      last_ready_frame = frames;
    }
    ready = now;
    // After a frame, the front entry has a module only if that very frame made it, since the next
    // frame builds its pipeline and removes it. Each shader is therefore counted once.
    if (!engine->device_builds.empty() && engine->device_builds.front().module) ++module_frames;
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(ready, ids.size()) << ::testing::PrintToString(engine->notices);
  EXPECT_EQ(module_frames, int(ids.size()));
}

TEST_F(CustomShaderEngine, RefusedThreadFailsWithANoticeAndTheEngineGoesOn) {
  // Replaces the engine's own pool before anything has been submitted to it.
  engine->compile_pool = std::make_unique<CompilePool>(2, refuse_thread);
  const std::string code = generator("    return vec4<f32>(1.0, 0.0, 0.0, 1.0);");
  const uint64_t id = engine->compile_custom_shader(ShaderKind::Generator, code);
  // No frame is needed: a refused submission fails the entry within the call itself.
  EXPECT_EQ(state(id), State::Failed);
  const std::filesystem::path isf =
      write_file("red.fs", "/*{ \"INPUTS\": [] }*/\nvoid main() { gl_FragColor = vec4(1.0); }\n");
  const uint64_t isf_id = engine->load_isf(isf);
  EXPECT_EQ(state(isf_id), State::Failed);
  EXPECT_EQ(compile_notices(),
            (std::vector<std::string>{"Shader failed to compile: failed to spawn shader compile thread",
                                      "Shader failed to compile: failed to spawn ISF compile thread"}));

  // Threads can be started again: new shaders compile, the failed ones stay failed.
  engine->compile_pool->set_starter(start_thread);
  const std::string green = generator("    return vec4<f32>(0.0, 1.0, 0.0, 1.0);");
  add_layer(shader_clip(green));
  // This frame requests the compile and so creates the entry; settle() would report an unknown id
  // without it.
  frame();
  settle({shader_id(ShaderKind::Generator, green)});
  frame();
  EXPECT_EQ(centre(), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(state(id), State::Failed);
}

TEST_F(CustomShaderEngine, IsfFilesCompileIntoTheSameMap) {
  const std::filesystem::path red = write_file(
      "red.fs",
      "/*{ \"DESCRIPTION\": \"red\", \"INPUTS\": [] }*/\nvoid main() { gl_FragColor = vec4(0.8, 0.0, 0.0, 1.0); }\n");
  const std::filesystem::path broken = write_file("broken.fs", "void main() {}\n");
  Clip clip;
  clip.name = "Red";
  clip.source = IsfClip{red, {}};
  add_layer(clip);
  frame();
  const uint64_t id = isf_shader_id(red);
  // The frame above has already requested this file through the clip. Loading it again must return
  // the same id and add no entry, which the map's size of 2 confirms.
  EXPECT_EQ(engine->load_isf(red), id);
  const uint64_t broken_id = engine->load_isf(broken);
  EXPECT_EQ(engine->custom_pipelines.size(), 2u);
  settle({id, broken_id});
  ASSERT_EQ(state(id), State::Ready) << ::testing::PrintToString(engine->notices);
  EXPECT_EQ(state(broken_id), State::Failed);
  EXPECT_EQ(compile_notices(),
            (std::vector<std::string>{"Shader failed to compile: Not an ISF file: no /*{ ... }*/ header"}));
  frame();
  // 0.8 * 255 = 204.
  EXPECT_EQ(centre(), (Rgba{204, 0, 0, 255}));
}

TEST_F(CustomShaderEngine, DroppingTheEngineWhileCompilesRunIsSafe) {
  // Twelve different texts, to have compiles both running and queued when the engine goes.
  for (int i = 0; i < 12; ++i) {
    engine->compile_custom_shader(ShaderKind::Effect, effect("    return vec4<f32>(" + std::to_string(i) + ".0);"));
  }
  engine->load_isf(write_file("gone.fs", "/*{}*/\nvoid main() { gl_FragColor = vec4(1.0); }\n"));
  engine.reset();  // joins the workers; their late results go nowhere
  // The device outlives the dropped engine, so a second engine that still compiles and draws shows
  // that the device was left usable.
  auto made = Engine::create(*gpu_, nullptr, kW, kH);
  ASSERT_TRUE(made) << made.error();
  engine = std::move(*made);
  const std::string code = generator("    return vec4<f32>(0.0, 0.0, 1.0, 1.0);");
  add_layer(shader_clip(code));
  frame();
  settle({shader_id(ShaderKind::Generator, code)});
  frame();
  EXPECT_EQ(centre(), (Rgba{0, 0, 255, 255}));
}

}  // namespace
}  // namespace kv

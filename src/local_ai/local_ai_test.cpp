// The local model runtime on a tiny random-weight model written by the test: generation with
// progress, cancel, the idle unloader (never during or right after a generation), reload,
// switching models, and the files refused before a load; and the model catalogue.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "local_ai/local_models.h"
#include "local_ai/local_runtime.h"
#include "local_ai/tiny_model.h"
#include "platform/test_dir.h"
#include "platform/test_wait.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(LocalModels, CatalogueEntriesAndWhereAnInstalledFileIsFound) {
  ASSERT_EQ(LOCAL_MODELS.size(), 2u);
  EXPECT_EQ(LOCAL_MODELS[0].id, "qwen2.5-coder-7b");
  EXPECT_EQ(LOCAL_MODELS[0].file, "Qwen2.5-Coder-7B-Instruct-Q4_K_M.gguf");
  EXPECT_EQ(LOCAL_MODELS[0].size_bytes, 4'680'000'000u);
  EXPECT_EQ(LOCAL_MODELS[1].name, "Qwen2.5 Coder 1.5B");
  EXPECT_EQ(LOCAL_MODELS[1].note, "For laptops. Fast, but simpler results and more retries.");
  EXPECT_EQ(LOCAL_MODELS[1].size_bytes, 990'000'000u);
  for (const LocalModelInfo& entry : LOCAL_MODELS) {
    EXPECT_TRUE(entry.url.starts_with("https://")) << entry.url;
    EXPECT_TRUE(entry.url.ends_with(entry.file)) << entry.url;
    EXPECT_TRUE(entry.url.find("/resolve/main/") != std::string_view::npos);
    EXPECT_EQ(find_local_model(entry.id), &entry);
  }
  EXPECT_EQ(find_local_model("nope"), nullptr);

  testing::ScratchDir dir("local-ai", "catalogue");
  const auto data = dir.path() / "data", program = dir.path() / "app" / "bin";
  const auto folders = model_search_dirs(data, program);
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[0], program / "models");
  EXPECT_EQ(folders[2], data / "models");
  EXPECT_EQ(model_search_dirs(data, std::nullopt), std::vector{data / "models"});

  EXPECT_EQ(find_model_file(folders, LOCAL_MODELS[0].file), std::nullopt);
  write_file(data / "models" / LOCAL_MODELS[0].file, "GGUF");
  write_file(data / "models" / LOCAL_MODELS[1].file, "GGUF");
  EXPECT_EQ(find_model_file(folders, LOCAL_MODELS[0].file), data / "models" / LOCAL_MODELS[0].file);
  EXPECT_EQ(find_model_file(folders, LOCAL_MODELS[1].file), data / "models" / LOCAL_MODELS[1].file);
  // One shipped beside the program wins; a folder of the file's name is no file.
  write_file(program / "models" / LOCAL_MODELS[0].file, "GGUF");
  std::filesystem::create_directories(program / ".." / "Resources" / "models" / LOCAL_MODELS[1].file);
  EXPECT_EQ(find_model_file(folders, LOCAL_MODELS[0].file), program / "models" / LOCAL_MODELS[0].file);
  EXPECT_EQ(find_model_file(folders, LOCAL_MODELS[1].file), data / "models" / LOCAL_MODELS[1].file);
}

// Another hub (a stand-in on this computer) serves the catalogue's files under the same paths.
TEST(LocalModels, AnotherHubServesTheCataloguePaths) {
  const std::string path = "/bartowski/Qwen2.5-Coder-1.5B-Instruct-GGUF/resolve/main/Qwen2.5-Coder-1.5B-Instruct-Q4_K_M.gguf";
  EXPECT_EQ(LOCAL_MODELS[1].url, std::string(kModelHub) + path);
  const struct {
    std::string url;
    const char* hub;
    std::string expected;
  } cases[] = {
      {std::string(LOCAL_MODELS[1].url), "http://127.0.0.1:8080", "http://127.0.0.1:8080" + path},
      {std::string(LOCAL_MODELS[1].url), "http://127.0.0.1:8080//", "http://127.0.0.1:8080" + path},
      {std::string(LOCAL_MODELS[1].url), "https://mirror.example/hub", "https://mirror.example/hub" + path},
      {std::string(LOCAL_MODELS[1].url), kModelHub.data(), std::string(LOCAL_MODELS[1].url)},
      {"https://huggingface.com/x", "http://127.0.0.1:1", "https://huggingface.com/x"},
      {"https://elsewhere.example/x", "http://127.0.0.1:1", "https://elsewhere.example/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(model_file_url(c.url, c.hub), c.expected) << c.url << " " << c.hub;
}

TEST(LocalModelFile, WrongFilesAreRefusedBeforeTheyAreLoaded) {
  testing::ScratchDir dir("local-ai", "files");
  const auto text = dir.path() / "notes.gguf", small = dir.path() / "small.gguf";
  write_file(text, "this is not a model");
  write_file(small, std::string("GGUF") + std::string(996, '\0'));
  struct Case {
    std::filesystem::path path;
    std::optional<uint64_t> expected;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {dir.path() / "missing.gguf", std::nullopt, "the file does not exist"},
      {text, std::nullopt, "it is not a GGUF model file"},
      {small, 1000, ""},
      {small, 1015, ""},
      {small, 2000, "it holds 1000 bytes, not the expected 2000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.filename().string() + " " + std::to_string(c.expected.value_or(0)));
    Status checked = check_model_file(c.path, c.expected);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_TRUE(checked.error().starts_with(c.error)) << checked.error();
    }
  }
  // Through the runtime: a catalogue file name whose size is far off is refused with the load text.
  const auto fake = dir.path() / std::string(LOCAL_MODELS[1].file);
  write_file(fake, std::string("GGUF") + std::string(60, '\0'));
  const std::vector<ChatMessage> chat{{"user", "hello"}};
  auto reply = local_generate(fake, chat, 8, {});
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("Could not load " + fake.string() + ": it holds 64 bytes")) << reply.error();
  auto not_gguf = local_generate(text, chat, 8, {});
  ASSERT_FALSE(not_gguf);
  EXPECT_EQ(not_gguf.error(), "Could not load " + text.string() + ": it is not a GGUF model file");
  EXPECT_EQ(local_runtime_state().model, std::nullopt);
}

class TinyModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Decoding uses every CPU this thread may run on, and its threads wait for each other at
    // every token: among the other tests of a parallel run that crawls, so this suite keeps to
    // one CPU.
    ASSERT_EQ(testing::keep_to_cpus(1), 1);
    EXPECT_EQ(generation_threads(), 1u);
    dir_ = new testing::ScratchDir("local-ai", "tiny");
    for (int i = 0; i < 2; ++i) {
      testing::TinyModelShape shape;
      shape.seed = 7 + uint32_t(i);
      const auto path = dir_->path() / ("tiny-" + std::to_string(i) + ".gguf");
      Status written = testing::write_tiny_model(testing::tiny_model_vocabulary(), path, shape);
      ASSERT_TRUE(written) << written.error();
      models_[i] = path;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void TearDown() override {
    KEEP_MODEL_LOADED = false;
    testing::set_idle_unload_delay(kModelIdleUnload);
  }
  static bool wait_until_unloaded(std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (!local_runtime_state().busy && !local_runtime_state().model) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  static inline testing::ScratchDir* dir_ = nullptr;
  static inline std::filesystem::path models_[2];
  const std::vector<ChatMessage> chat_{{"system", "You write shaders."}, {"user", "A red circle."}};
};

TEST_F(TinyModel, GeneratesWithProgressCancelsAndSwitchesModels) {
  std::vector<size_t> seen;
  auto reply = local_generate(models_[0], chat_, 40, [&](size_t i) {
    seen.push_back(i);
    return true;
  });
  ASSERT_TRUE(reply) << reply.error();
  // Random weights rarely hit an end token early; when they do, fewer calls are seen.
  ASSERT_FALSE(seen.empty());
  for (size_t k = 0; k < seen.size(); ++k) EXPECT_EQ(seen[k], 16 * k);
  EXPECT_LE(seen.size(), 3u);
  EXPECT_EQ(local_runtime_state().model, models_[0]);

  // Cancel at the second call: the partial text is dropped and the model stays.
  size_t calls = 0;
  auto cancelled = local_generate(models_[0], chat_, 200, [&](size_t) { return ++calls < 2; });
  if (calls == 2) {
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), "Cancelled");
  }
  EXPECT_EQ(local_runtime_state().model, models_[0]);

  // Another file frees the first and loads itself.
  auto other = local_generate(models_[1], chat_, 8, {});
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(local_runtime_state().model, models_[1]);

  // Texts the template cannot take, and a prompt that fills the context, leave the model loaded.
  auto nul = local_generate(models_[1], std::vector<ChatMessage>{{"user", std::string("a\0b", 3)}}, 8, {});
  ASSERT_FALSE(nul);
  EXPECT_TRUE(nul.error().starts_with("Chat template error: ")) << nul.error();
  std::string long_text;
  for (int i = 0; i < 2200; ++i) long_text += "shader ";
  auto too_long = local_generate(models_[1], std::vector<ChatMessage>{{"user", long_text}}, 900, {});
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "Conversation is too long for this model's context window");
  EXPECT_EQ(local_runtime_state().model, models_[1]);
}

TEST_F(TinyModel, IdleUnloadFreesTheModelOnlyAfterTheIdleTimeSinceTheLastUse) {
  ASSERT_TRUE(local_generate(models_[0], chat_, 4, {}));
  ASSERT_EQ(local_runtime_state().model, models_[0]);

  // Kept loaded: an unloader that wakes leaves it.
  testing::set_idle_unload_delay(100ms);
  KEEP_MODEL_LOADED = true;
  spawn_idle_unload();
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(local_runtime_state().model, models_[0]);
  KEEP_MODEL_LOADED = false;

  // An unloader that wakes during a long generation waits for it, then finds the model just
  // used and leaves it. The generation is made long by a slow progress callback, whatever the
  // speed of the machine. The idle time is long beside the moments a loaded machine may keep a
  // thread waiting, so that the unloader looks before the model has been idle that long.
  testing::set_idle_unload_delay(1000ms);
  spawn_idle_unload();
  const auto started = std::chrono::steady_clock::now();
  (void)local_generate(models_[0], chat_, 100000, [&](size_t) {
    std::this_thread::sleep_for(20ms);
    return std::chrono::steady_clock::now() - started < 2500ms;  // outlives the unloader's sleep
  });
  const auto lasted = std::chrono::steady_clock::now() - started;
  std::this_thread::sleep_for(50ms);
  // A random end token can end the generation early; then there is nothing to show.
  if (lasted >= 2000ms) {
    EXPECT_EQ(local_runtime_state().model, models_[0]);
  }

  // Idle: freed; the next job loads it again.
  testing::set_idle_unload_delay(150ms);
  spawn_idle_unload();
  EXPECT_TRUE(wait_until_unloaded(kv::testing::kPatience));
  auto again = local_generate(models_[0], chat_, 4, {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(local_runtime_state().model, models_[0]);
}

TEST(LocalRuntime, SeedAndThreads) {
  EXPECT_LT(clock_seed(), 1'000'000'000u);
  EXPECT_GE(generation_threads(), 1u);
}

}  // namespace
}  // namespace kv

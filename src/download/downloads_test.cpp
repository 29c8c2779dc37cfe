/*
 * Runs download jobs against HTTP servers on this computer and checks what they leave behind: the
 * final state, the bytes on disk and the requests the server saw. The StockDownloads fixture gives
 * a test its own scratch folder and server; a typical test adds a route, spawns a job, blocks in
 * wait_for until it ends and compares the file with a generated body. Resuming is proved by the
 * recorded Range header, because the finished file would look the same after a full download. The
 * last tests use no server and cover failing workers, slugs and folder locations.
 */
#include "download/downloads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "download/download_paths.h"
#include "download/download_test_support.h"
#include "download/gated_test_server.h"
#include "download/http_download.h"
#include "download/http_test_server.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/test_dir.h"
#include "platform/thread.h"

namespace kv {
namespace {
namespace fs = std::filesystem;
using testing::GatedServer;
using testing::TestHttpServer;
using testing::TestRoute;
using testing::wait_for;

// Repeatable bytes in which a misplaced block shows up: i >> 9 adds one after each 512 bytes, so
// neighbouring blocks differ. With seed 3, byte 0 is 21 and byte 512 is 22.
std::string pattern(size_t size, unsigned seed = 3) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xff);
  return bytes;
}

// An unreadable file gives "<missing>", so a comparison fails with a legible message instead of
// ending the test.
std::string contents(const fs::path& path) { return platform::read_file(path).value_or("<missing>"); }

class StockDownloads : public ::testing::Test {
 protected:
  const kv::testing::ScratchDir dir_{"kv_dl", ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  // Initialised from dir_, so it has to be declared after it. The folder is not created here; a
  // test that puts a file there first must create it.
  const fs::path library_ = dir_ / "data" / "library";
  TestHttpServer server_;
};

TEST_F(StockDownloads, ACutTransferFailsKeepsItsPartAndTheNextJobResumesIt) {
  const std::string body = pattern(2'500'000);
  // The first reply breaks off after 900,000 of 2,500,000 bytes; the second job gets an uncut one
  // from the same route.
  server_.route("/clip.mp4", TestRoute::of(body).cut_first(900'000));
  DownloadJob first = spawn_stock_download("Pexels:1", library_, "pexels-1-neon.mp4", server_.url("/clip.mp4"), true);
  EXPECT_EQ(first.label, "Pexels:1");
  DownloadState failed = wait_for(first);
  ASSERT_EQ(failed.kind, DownloadState::Kind::Failed);
  EXPECT_TRUE(failed.error.starts_with("Download interrupted: ")) << failed.error;
  // The part file must hold exactly the bytes that arrived, since its size is the offset at which
  // the next job resumes.
  EXPECT_EQ(contents(library_ / "pexels-1-neon.mp4.part"), body.substr(0, 900'000));
  EXPECT_FALSE(fs::exists(library_ / "pexels-1-neon.mp4"));

  DownloadJob again = spawn_stock_download("Pexels:1", library_, "pexels-1-neon.mp4", server_.url("/clip.mp4"), true);
  DownloadState done = wait_for(again);
  ASSERT_EQ(done.kind, DownloadState::Kind::Done) << done.error;
  EXPECT_EQ(done.path, library_ / "pexels-1-neon.mp4");
  EXPECT_EQ(contents(done.path), body);
  EXPECT_FALSE(fs::exists(library_ / "pexels-1-neon.mp4.part"));
  EXPECT_EQ(server_.requests().back().range, "bytes=900000-");
  // The count includes what was already on disk: 900,000 kept plus 1,600,000 received makes
  // 2,500,000.
  EXPECT_EQ(again.progress->done, body.size());
  EXPECT_EQ(again.progress->total, body.size());
}

TEST_F(StockDownloads, ACompletePartIsConfirmedByA416AndMovedIntoPlace) {
  const std::string body = pattern(5000);
  server_.route("/p.jpg", TestRoute::of(body));
  fs::create_directories(library_);
  // The temporary stream closes at the end of this statement, so the 5,000 bytes are on disk
  // before the job measures the file.
  std::ofstream(library_ / "p.jpg.part", std::ios::binary) << body;
  DownloadState done = wait_for(spawn_stock_download("Pixabay:2", library_, "p.jpg", server_.url("/p.jpg"), true));
  ASSERT_EQ(done.kind, DownloadState::Kind::Done) << done.error;
  EXPECT_EQ(contents(library_ / "p.jpg"), body);
  // A single request shows that the 416 was accepted as proof of completeness; a restart from zero
  // would have added a second one. The range asks from byte 5000, one past the last byte, 4999.
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].range, "bytes=5000-");
}

TEST_F(StockDownloads, RefusedAddressesAndNamesNeverReachTheNetwork) {
  struct Case {
    const char* name;
    std::string file;
    std::string url;
    bool allow_http;
    std::string error;
  };
  // The first and third cases point at the running server, so a request that slipped past the
  // checks would be recorded there and break the final expectation.
  const Case cases[] = {
      {"plain HTTP from a reply", "a.mp4", server_.url("/a.mp4"), false, "Refused an address that is not HTTPS"},
      {"another scheme", "a.mp4", "file:///etc/passwd", true, "Refused an address that is not HTTPS"},
      {"a name with a folder", "../a.mp4", server_.url("/a.mp4"), true, "Refused the file name \"../a.mp4\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadState state = wait_for(spawn_stock_download("k", library_, c.file, c.url, c.allow_http));
    ASSERT_EQ(state.kind, DownloadState::Kind::Failed);
    EXPECT_EQ(state.error, c.error);
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(StockDownloads, CancelDuringTheTransferKeepsTheBytesAndTheNextJobAsksForTheRest) {
  const std::string body = pattern(3 << 20, 9);
  GatedServer gated(body);
  DownloadJob job = spawn_stock_download("Wikimedia:7", library_, "big.bin", gated.url(), true);
  const auto deadline = std::chrono::steady_clock::now() + kv::testing::kPatience;
  // The server holds the transfer at 1 MiB, so once the count gets there the job is surely in the
  // middle of its 3 MiB body. The deadline keeps a stuck job from hanging the test.
  while (job.progress->done < GatedServer::kGate && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GE(job.progress->done, GatedServer::kGate);
  // Cancel has to be set before the gate opens; in the other order the rest of the body could
  // arrive first and the job could end as Done.
  job.progress->cancel = true;
  gated.open_gate();
  DownloadState cancelled = wait_for(job);
  ASSERT_EQ(cancelled.kind, DownloadState::Kind::Failed);
  EXPECT_EQ(cancelled.error, "Cancelled");
  const std::string kept = contents(library_ / "big.bin.part");
  ASSERT_GE(kept.size(), GatedServer::kGate);
  // How much arrives before the cancel is noticed varies, so the test accepts a size from the gate
  // up to just under the full body and requires only that it is a true prefix.
  ASSERT_LT(kept.size(), body.size());
  EXPECT_EQ(kept, body.substr(0, kept.size()));

  // Another server now offers the same body. Resuming depends on the part file in the folder and
  // not on the address used before.
  server_.route("/big.bin", TestRoute::of(body));
  DownloadState done = wait_for(spawn_stock_download("Wikimedia:7", library_, "big.bin", server_.url("/big.bin"), true));
  ASSERT_EQ(done.kind, DownloadState::Kind::Done) << done.error;
  EXPECT_EQ(contents(library_ / "big.bin"), body);
  EXPECT_EQ(server_.requests().back().range, "bytes=" + std::to_string(kept.size()) + "-");
}

TEST_F(StockDownloads, LocalModelsMustStartWithTheGgufMagic) {
  const fs::path models = dir_ / "models";
  server_.route("/good.gguf", TestRoute::of("GGUF" + pattern(1000)));
  server_.route("/page.gguf", TestRoute::of("<html>sign in first</html>"));
  DownloadState good = wait_for(spawn_model_download("qwen", models, {"good.gguf", server_.url("/good.gguf"), 1004}));
  ASSERT_EQ(good.kind, DownloadState::Kind::Done) << good.error;
  EXPECT_EQ(good.path, models / "good.gguf");
  // The expected size of 99 does not match the 26-byte page either, yet the error to be reported
  // is the missing magic.
  DownloadState page = wait_for(spawn_model_download("qwen", models, {"page.gguf", server_.url("/page.gguf"), 99}));
  ASSERT_EQ(page.kind, DownloadState::Kind::Failed);
  EXPECT_EQ(page.error, "Downloaded file is not a GGUF model");
  // If the part stayed, the next job would try to resume from the bytes of a web page.
  EXPECT_FALSE(fs::exists(models / "page.gguf.part"));
  EXPECT_FALSE(fs::exists(models / "page.gguf"));
}

// Model files come from the hub over https, or from a stand-in hub on this computer.
TEST_F(StockDownloads, ModelFilesAreNotFetchedOverPlainHttpFromElsewhere) {
  const fs::path models = dir_ / "models";
  const std::string refused = "Download failed: the model hub address must use https";
  // Both model downloads are tried, as each has its own spawn function and must apply the address
  // rule. The absent part files show that nothing was written.
  DownloadState model = wait_for(spawn_model_download("qwen", models, {"m.gguf", "http://hub.example/m.gguf", 9}));
  ASSERT_EQ(model.kind, DownloadState::Kind::Failed);
  EXPECT_EQ(model.error, refused);
  DownloadState image = wait_for(spawn_image_model_download("sd15-lcm", models, {{"w.bin", "http://hub.example/w", 9}}));
  ASSERT_EQ(image.kind, DownloadState::Kind::Failed);
  EXPECT_EQ(image.error, refused);
  EXPECT_FALSE(fs::exists(models / "m.gguf.part"));
  EXPECT_FALSE(fs::exists(models / "w.bin.part"));
}

TEST_F(StockDownloads, ImageModelsSkipInstalledFilesAndKeepTheCatalogueTotal) {
  const fs::path models = dir_ / "models";
  fs::create_directories(models);
  // This file counts as installed, and the server gets no route for it.
  std::ofstream(models / "unet.bin", std::ios::binary) << pattern(3000);
  const std::string vae = pattern(2000, 5);
  server_.route("/vae.bin", TestRoute::of(vae));
  DownloadJob job = spawn_image_model_download(
      "sd15-lcm", models, {{"unet.bin", server_.url("/unet.bin"), 3000}, {"vae.bin", server_.url("/vae.bin"), 2000}});
  DownloadState done = wait_for(job);
  ASSERT_EQ(done.kind, DownloadState::Kind::Done) << done.error;
  EXPECT_EQ(done.path, models);
  EXPECT_EQ(contents(models / "vae.bin"), vae);
  EXPECT_EQ(job.progress->total, 5000u);
  // The skipped file counts as done: 3,000 bytes from it and 2,000 fetched.
  EXPECT_EQ(job.progress->done, 5000u);
  ASSERT_EQ(server_.requests().size(), 1u) << "the installed file is not fetched";
  EXPECT_EQ(server_.requests()[0].path, "/vae.bin");
}

TEST(DownloadWorkers, AWorkerThatDiesOrNeverStartsLeavesAFailureNotARunningJob) {
  // The exception must end up in the job's slot, with its own text after the fixed sentence.
  DownloadState thrown = wait_for(spawn_download_job("x", [](DownloadProgress&) -> Result<fs::path> {
    throw std::runtime_error("out of memory");
  }));
  ASSERT_EQ(thrown.kind, DownloadState::Kind::Failed);
  EXPECT_EQ(thrown.error, "The download stopped unexpectedly: out of memory");

  platform::refuse_thread_starts_for_tests(true);
  DownloadJob refused = spawn_download_job("y", [](DownloadProgress&) -> Result<fs::path> { return fs::path("/x"); });
  // Thread starts are allowed again before the first assertion, so a failing ASSERT cannot leave
  // them refused for later tests.
  platform::refuse_thread_starts_for_tests(false);
  // A plain poll is enough, because without a worker the failure must be there as soon as the job
  // is returned.
  DownloadState state = poll_download_job(refused);
  ASSERT_EQ(state.kind, DownloadState::Kind::Failed);
  EXPECT_EQ(state.error, "failed to spawn download thread");
}

TEST(DownloadNames, SlugsKeepLettersAndDigitsOfAnyScript) {
  // The limit counts words: with 4, "4K" is dropped from the first title, and with 5 it stays.
  // Runs of separators become one hyphen, and text without letters or digits gives an empty slug.
  // Only ASCII letters are lowered, so "Ä" keeps its case while "Köln" becomes "köln".
  const struct {
    const char* text;
    size_t words;
    const char* slug;
  } cases[] = {
      {"Sunset over the Sea, 4K!", 4, "sunset-over-the-sea"},
      {"Sunset over the Sea, 4K!", 5, "sunset-over-the-sea-4k"},
      {"----", 4, ""},
      {"", 4, ""},
      {"Neon  Tunnel\tLoop", 4, "neon-tunnel-loop"},
      {"Ärger über Köln", 4, "Ärger-über-köln"},
      {"東京 夜景 2024", 4, "東京-夜景-2024"},
      {"a_b.c/d", 4, "a-b-c-d"},
      {"one two", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(slugify(c.text, c.words), c.slug) << c.text;
}

TEST(DownloadNames, FoldersLieInTheDataFolder) {
  EXPECT_EQ(library_dir(), platform::data_dir() / "library");
  EXPECT_EQ(models_dir(), platform::data_dir() / "models");
}

}  // namespace
}  // namespace kv

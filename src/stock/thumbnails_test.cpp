/*
 * Tests how stock thumbnails are decoded, fetched and shared out to workers, with pictures made on
 * the spot and served by a local HTTP server. The later tests feed oversized or endlessly
 * redirecting replies to the thumbnail, search and download code and check both the error text and
 * the memory used. For that the parent test starts this same binary again for each case, naming
 * the case and the server in environment variables. The child runs just that case and prints its
 * error text and peak memory on labelled lines, which the parent reads back from a file. The
 * server stays in the parent, so the memory it needs for large replies does not count against the
 * child.
 */
#include "stock/thumbnails.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>

#include "download/downloads.h"
#include "download/http_download.h"
#include "platform/atomic_file.h"
#include "platform/test_build.h"
#include "platform/test_dir.h"
#include "platform/test_wait.h"
#include "platform/thread.h"
#include "stock/stock_search.h"
#include "stock/stock_test_server.h"

// POSIX leaves it to the program to declare this variable; run_child copies it for the child.
extern char** environ;

namespace kv::stock {
namespace {
namespace fs = std::filesystem;
using testing::StockTestServer;

// A picture file's bytes, written by OpenImageIO.
std::string picture(int width, int height, const char* ext) {
  const kv::testing::ScratchDir dir("kv_thumb_pic", ext);
  // OpenImageIO picks the writer from the extension, so ext alone decides whether the bytes are
  // PNG, JPEG or BMP.
  const fs::path path = dir / (std::string("p.") + ext);
  std::vector<std::uint8_t> pixels(size_t(width) * height * 3);
  // One flat colour, so scaling cannot change what the middle pixel should be.
  for (size_t i = 0; i < pixels.size(); i += 3) {
    pixels[i] = 200;
    pixels[i + 1] = 40;
    pixels[i + 2] = 10;
  }
  auto out = OIIO::ImageOutput::create(path.string());
  OIIO::ImageSpec spec(width, height, 3, OIIO::TypeDesc::UINT8);
  EXPECT_TRUE(out && out->open(path.string(), spec) && out->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
  // The file is complete only once it is closed, so this has to come before it is read back.
  out->close();
  return platform::read_file(path).value_or("");
}

// Appends one PNG chunk: the length of the data alone, the four-letter type, the data, then a
// checksum.
void append_chunk(std::string& png, const char* type, const std::string& data) {
  auto be32 = [&](std::uint32_t v) {
    // Most significant byte first, as PNG wants it: 30000 is 0x7530 and becomes 00 00 75 30.
    for (int s = 24; s >= 0; s -= 8) png += static_cast<char>((v >> s) & 0xff);
  };
  be32(static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  // The checksum covers the type and the data but not the length, which is why those two are
  // joined in body first.
  be32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A real PNG of side x side grey pixels, all zero: about a thousandth of its decoded size.
std::string png_bomb(std::uint32_t side) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  for (std::uint32_t v : {side, side}) {
    for (int s = 24; s >= 0; s -= 8) header += static_cast<char>((v >> s) & 0xff);
  }
  // The length is given because the zero bytes would otherwise end the string after its first
  // byte.
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, deflate, no filter, no interlace
  append_chunk(png, "IHDR", header);
  z_stream z{};
  deflateInit(&z, 9);
  // One row as PNG stores it: a filter byte of 0, then one byte for each grey pixel, hence side +
  // 1.
  const std::string row(side + 1, '\0');
  std::string compressed;
  std::vector<char> out(1 << 16);
  // The rows go through deflate one at a time, so the full picture is never held in memory: at
  // side 30000 that would be 30000 x 30001 bytes, about 900 MB. The extra round at y == side
  // brings no input and only makes deflate write out its end.
  for (std::uint32_t y = 0; y <= side; ++y) {
    const bool last = y == side;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
    z.avail_in = last ? 0 : static_cast<uInt>(row.size());
    // A completely filled output buffer may mean that deflate has more to give, so it is called
    // again until some room is left over.
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      compressed.append(out.data(), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  append_chunk(png, "IDAT", compressed);
  append_chunk(png, "IEND", "");
  return png;
}

// The box is 256 x 144 and the proportions are kept. The 300 x 600 picture is limited by its
// height: 144 / 600 = 0.24, and 300 x 0.24 = 72. The 4000 x 2 line would come out 0.128 pixels
// high, so the expected height of 1 checks that no side shrinks to nothing.
TEST(Thumbnails, PicturesAreDecodedByContentAndFittedInto256By144) {
  const struct {
    const char* name;
    int width, height;
    const char* ext;
    std::uint32_t w, h;
  } cases[] = {
      {"wide PNG", 640, 360, "png", 256, 144},
      {"tall JPEG", 300, 600, "jpg", 72, 144},
      {"small square scaled up", 50, 50, "png", 144, 144},
      {"exact size", 256, 144, "bmp", 256, 144},
      {"thin line", 4000, 2, "png", 256, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<ThumbResult> thumb = decode_thumbnail("Pexels:1", picture(c.width, c.height, c.ext));
    ASSERT_TRUE(thumb) << thumb.error();
    EXPECT_EQ(thumb->key, "Pexels:1");
    EXPECT_EQ(thumb->size[0], c.w);
    EXPECT_EQ(thumb->size[1], c.h);
    ASSERT_EQ(thumb->rgba.size(), size_t(c.w) * c.h * 4);
    // Byte offset of the middle pixel, four bytes to a pixel. For 72 x 144 it is (72 x 72 + 36) x
    // 4 = 20880.
    const size_t mid = (size_t(c.h / 2) * c.w + c.w / 2) * 4;
    // The tolerance leaves room for JPEG loss and rounding. Alpha must be exact, as the source
    // pictures have none and count as opaque.
    EXPECT_NEAR(thumb->rgba[mid], 200, 6);
    EXPECT_NEAR(thumb->rgba[mid + 1], 40, 6);
    EXPECT_EQ(thumb->rgba[mid + 3], 255);
  }
  EXPECT_FALSE(decode_thumbnail("k", "<html>not found</html>"));
  // The first 60 bytes still hold the PNG signature (8) and the whole IHDR chunk (25), so the size
  // can be read but the picture data is cut short.
  EXPECT_FALSE(decode_thumbnail("k", picture(64, 64, "png").substr(0, 60)));
}

// Two of the four requests fail in different ways, one by its status and one by a body that is no
// picture, and neither may leave a result or hold up the batch.
TEST(Thumbnails, WorkersSendWhatTheyFetchAndDropFailuresSilently) {
  StockTestServer server;
  const std::string png = picture(320, 180, "png");
  server.reply("/a.png", 200, png, "image/png");
  server.reply("/b.png", 200, png, "image/png");
  server.reply("/gone.png", 404, "missing", "text/plain");
  server.reply("/page.png", 200, "<html></html>", "text/html");
  server.start();
  std::vector<ThumbRequest> requests = {{"Pexels:1", server.base() + "/a.png"},
                                        {"Pexels:2", server.base() + "/gone.png"},
                                        {"Pexels:3", server.base() + "/page.png"},
                                        {"Pexels:4", server.base() + "/b.png"}};
  Result<ThumbReceiver> receiver = spawn_thumbnail_workers(requests, {.allow_plain_http = true});
  ASSERT_TRUE(receiver) << receiver.error();
  std::vector<ThumbResult> got;
  const auto deadline = std::chrono::steady_clock::now() + kv::testing::kPatience;
  // Only the end of the workers is polled. Results pile up in the batch meanwhile, so a single
  // take_all afterwards gets them all.
  while (!receiver->finished() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(receiver->finished());
  for (ThumbResult& r : receiver->take_all()) got.push_back(std::move(r));
  std::vector<std::string> keys;
  for (const ThumbResult& r : got) keys.push_back(r.key);
  // Four workers finish in no fixed order, so the keys are sorted before they are compared.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"Pexels:1", "Pexels:4"}));
  // Counted before the direct fetch of /gone.png below, which sends a request of its own.
  EXPECT_EQ(server.seen().size(), 4u) << "one request each, no retry";

  EXPECT_EQ(fetch_thumbnail("k", server.base() + "/a.png", {.allow_plain_http = false}).error(),
            "Refused an address that is not HTTPS");
  EXPECT_EQ(fetch_thumbnail("k", server.base() + "/gone.png", {.allow_plain_http = true}).error(), "HTTP 404");
}

// A batch whose worker threads the system only partly grants still fetches every thumbnail; one
// that gets no worker at all fails with the batch's text.
TEST(Thumbnails, ABatchWithFewerWorkersStillFetchesEveryThumbnail) {
  StockTestServer server;
  const std::string png = picture(64, 36, "png");
  for (int i = 0; i < 6; ++i) server.reply("/t" + std::to_string(i) + ".png", 200, png, "image/png");
  server.start();
  std::vector<ThumbRequest> requests;
  for (int i = 0; i < 6; ++i) {
    requests.push_back({"Pexels:" + std::to_string(i), server.base() + "/t" + std::to_string(i) + ".png"});
  }

  // The limit is in force only around the spawn call, and is lifted before the first assertion
  // that could leave the test early.
  platform::allow_thread_starts_for_tests(1);
  Result<ThumbReceiver> receiver = spawn_thumbnail_workers(requests, {.allow_plain_http = true});
  platform::refuse_thread_starts_for_tests(false);
  ASSERT_TRUE(receiver) << receiver.error();
  const auto deadline = std::chrono::steady_clock::now() + kv::testing::kPatience;
  while (!receiver->finished() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(receiver->finished());
  // Six results show that the single worker went on until the queue was empty instead of taking
  // just a share.
  EXPECT_EQ(receiver->take_all().size(), requests.size());

  platform::refuse_thread_starts_for_tests(true);
  Result<ThumbReceiver> none = spawn_thumbnail_workers(requests, {.allow_plain_http = true});
  platform::refuse_thread_starts_for_tests(false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "failed to spawn thumbnail thread");
}

// ---- Bad input: each case runs in a child process of this test binary, so that its peak
// resident memory can be read on its own.

constexpr const char* kCaseVariable = "KV_BAD_INPUT_CASE";
// The case travels in the environment, since the child's command line is taken up by the test
// filter.
constexpr const char* kBaseVariable = "KV_BAD_INPUT_BASE";

// Runs one named case inside the child and returns the error text it ends with. An unknown name
// does no work, just like the baseline.
std::string run_bad_input_case(const std::string& name, const std::string& base) {
  StockServices services;
  services.pexels_api = services.pixabay_api = services.commons_api = base;
  services.allow_plain_http = true;
  if (name == "json") return run_stock_search(services, StockSource::Commons, StockKind::Loops, "x", "").error();
  if (name == "bomb") return fetch_thumbnail("k", base + "/bomb.png", {.allow_plain_http = true}).error();
  if (name == "huge-thumb") return fetch_thumbnail("k", base + "/huge.png", {.allow_plain_http = true}).error();
  if (name == "loop-search") return run_stock_search(services, StockSource::Commons, StockKind::Loops, "x", "").error();
  if (name == "loop-download") {
    const kv::testing::ScratchDir dir("kv_bad_input", "loop");
    DownloadProgress progress;
    return http_download_resumable(base + "/loop", dir / "f.part", 0, progress).error();
  }
  return "nothing done";  // the baseline: the same process doing no work
}

// The child's side of the bad input test. In an ordinary run the variable is unset and the test
// skips itself.
TEST(BadInputChild, Run) {
  const char* name = std::getenv(kCaseVariable);
  if (name == nullptr) GTEST_SKIP() << "run by BadInput.EachEndsWithAClearTextInBoundedMemory";
  const std::string text = run_bad_input_case(name, std::getenv(kBaseVariable));
  // The peak of this process image alone (wait4 would count the parent's image before exec).
  const std::string status = platform::read_file("/proc/self/status").value_or("");
  // VmHWM is the kernel's record of peak resident memory, in kB. The label is six characters long;
  // stol skips the blanks after it and stops at the unit.
  const size_t at = status.find("VmHWM:");
  ASSERT_NE(at, std::string::npos);
  // run_child looks for these two labels and cuts the text at the first line end, so the error
  // text has to fit on one line.
  std::cout << "TEXT:" << text << "\nPEAK:" << std::stol(status.substr(at + 6)) << "\n";
}

// The defaults stand for a child that never ran, and they fail the caller's checks on the exit
// code and the peak.
struct ChildRun {
  int exit_code = -1;
  long peak_kib = 0;
  std::string output;
};

// Starts this binary again for one case, waits for it to end and picks the text and the peak out
// of its redirected output.
ChildRun run_child(const std::string& name, const std::string& base, const fs::path& output) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string(kCaseVariable) + "=" + name);
  env_text.push_back(std::string(kBaseVariable) + "=" + base);
  // The pointers are taken only after env_text has its last entry, because a growing vector may
  // move its strings. posix_spawn needs the list to end with a null pointer.
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=BadInputChild.Run";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Sends the child's standard output to the file, where the labelled lines stand among the test
  // framework's own.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  ChildRun run;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, env.data()) != 0) return run;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal has no exit status and is reported as -1, so a crash fails the test
  // as well.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const std::string text = platform::read_file(output).value_or("");
  const size_t at = text.find("TEXT:");
  // With the label at 100 and the line end at 117, the length is 117 - 100 - 5 = 12, which is
  // "nothing done".
  if (at != std::string::npos) run.output = text.substr(at + 5, text.find('\n', at) - at - 5);
  const size_t peak = text.find("PEAK:");
  if (peak != std::string::npos) run.peak_kib = std::stol(text.substr(peak + 5));
  return run;
}

TEST(BadInput, EachEndsWithAClearTextInBoundedMemory) {
  StockTestServer server;
  std::string json_50mb = R"({"query":{"pages":{)";
  // Adds entries until the reply passes 50 MiB. The closing "end" entry takes up the last comma,
  // so the JSON is well formed and only its size can be the reason for refusing it.
  for (int i = 0; json_50mb.size() < (50u << 20); ++i) {
    json_50mb += "\"" + std::to_string(i) + R"(":{"pageid":)" + std::to_string(i) +
                 R"(,"title":"File:padding padding padding padding padding.jpg"},)";
  }
  json_50mb += R"("end":{}}}})";
  server.reply("/w/api.php", 200, json_50mb);
  // 30000 x 30000 is 900 million pixels, far above the limit of 4096 x 4096, about 16.8 million.
  const std::string bomb = png_bomb(30000);
  server.reply("/bomb.png", 200, bomb, "image/png");
  // One MiB more than the 8 MiB a thumbnail body may have.
  server.reply("/huge.png", 200, std::string(9u << 20, 'x'), "image/png");
  server.get("/loop", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/loop"); });
  server.start();
  StockTestServer looping;  // a search host whose every path redirects to itself
  looping.get("/w/api.php", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/w/api.php?again=1");
  });
  looping.start();

  const kv::testing::ScratchDir dir("kv_bad_input", "parent");
  const struct {
    const char* name;
    std::string base;
    std::string text;
  } cases[] = {
      {"baseline", server.base(), "nothing done"},
      {"json", server.base(), "Network error: the reply is larger than 8388608 bytes"},
      {"bomb", server.base(), "The thumbnail is too large: 30000 x 30000 pixels"},
      {"huge-thumb", server.base(), "the reply is larger than 8388608 bytes"},
      {"loop-search", looping.base(), "Network error: Maximum (10) redirects followed"},
      {"loop-download", server.base(), "Download failed: Maximum (10) redirects followed"},
  };
  // In KiB like VmHWM: 160 MiB is 163840. Decoding the 900 MB picture would go well past it.
  constexpr long kBoundKib = 160 * 1024;
  // Built with the address sanitizer, each case is held to the baseline's peak and some room
  // above it instead.
  constexpr long kRoomKib = 32 * 1024;
  long bound_kib = kBoundKib;
  // The baseline has to stay first in the list, because its peak may set the bound for the cases
  // after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildRun run = run_child(c.name, c.base, dir / (std::string(c.name) + ".out"));
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, c.text);
    EXPECT_GT(run.peak_kib, 0);
    // With the sanitizer, a baseline peak of 300000 KiB would give a bound of 300000 + 32768 =
    // 332768 KiB for every later case.
    if (kv::testing::kAddressSanitized && std::string_view(c.name) == "baseline") bound_kib = run.peak_kib + kRoomKib;
    EXPECT_LT(run.peak_kib, bound_kib) << "peak resident memory";
    std::cout << "peak RSS of the " << c.name << " case: " << run.peak_kib / 1024 << " MiB\n";
    ::testing::Test::RecordProperty(std::string("peak_rss_kib_") + c.name, std::to_string(run.peak_kib));
  }
  EXPECT_LT(bomb.size(), 8u << 20) << "the bomb passes the body limit and must be stopped by its size";
}

}  // namespace
}  // namespace kv::stock

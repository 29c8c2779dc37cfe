/*
 * Runs the download and fetch functions against a server on the loopback address and judges each
 * call by its status text, the bytes left on disk and the requests the server logged. The fixture
 * gives a test one part file path, one server and one progress object; a test sets its route and
 * the bytes already on disk before it calls, because the call blocks until the transfer ends. The
 * last two tests need no server: one runs a table of addresses through the address checks, the
 * other moves finished jobs out of a list.
 */
#include "download/http_download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "download/http_test_server.h"
#include "platform/atomic_file.h"
#include "platform/test_dir.h"

namespace kv {
namespace {
namespace fs = std::filesystem;
using testing::TestHttpServer;
using testing::TestRoute;

// The fixed seed gives the same bytes on every run. They vary along the body, so a resume that
// joins at the wrong offset shows up in a comparison, which a body of one repeated byte would
// hide.
std::string pattern_bytes(size_t size) {
  std::string bytes(size, '\0');
  std::mt19937 random(7);
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// GoogleTest builds a new fixture for each test, so the request log and the progress start fresh.
// The scratch directory gets the running test's name, and SetUp can build on it because members
// are constructed before SetUp runs.
class HttpDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override { part_ = dir_ / "file.bin.part"; }

  // Opening without append truncates, so the file then holds exactly these bytes. The temporary
  // stream closes at the end of the statement, which flushes the data before a download looks at
  // the file's size.
  void write_part(std::string_view bytes) { std::ofstream(part_, std::ios::binary) << bytes; }
  // An unreadable file turns into a visible text, so a comparison fails with a clear message.
  std::string part() { return platform::read_file(part_).value_or("<missing>"); }

  const kv::testing::ScratchDir dir_{"kv_http", ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  fs::path part_;
  TestHttpServer server_;
  DownloadProgress progress_;
};

// 3,145,745 bytes: the odd 17 keep the length off any power-of-two buffer boundary, so the last
// piece is a short one.
const std::string kBody = pattern_bytes(3 * 1024 * 1024 + 17);

TEST_F(HttpDownloadTest, FreshDownloadWritesTheFileAndReportsProgress) {
  server_.route("/f", TestRoute::of(kBody));
  ASSERT_TRUE(http_download_resumable(server_.url("/f"), part_, 0, progress_));
  EXPECT_EQ(part(), kBody);
  EXPECT_EQ(progress_.done, kBody.size());
  EXPECT_EQ(progress_.total, kBody.size());
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].range);
  EXPECT_EQ(requests[0].user_agent, "Kavaleon/" + std::string(kVersion));
}

TEST_F(HttpDownloadTest, InterruptedTransferResumesFromThePartFile) {
  // The reply states the full length but closes after 1,500,000 body bytes, which makes the
  // transfer fail. Only the first request for the path is cut, so the second call can finish over
  // the same route.
  server_.route("/f", TestRoute::of(kBody).cut_first(1'500'000));
  auto first = http_download_resumable(server_.url("/f"), part_, 0, progress_);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("Download interrupted: ")) << first.error();
  EXPECT_EQ(part(), kBody.substr(0, 1'500'000));

  // With a new progress object the final count comes from the second call alone: 1,500,000 bytes
  // found on disk plus 1,645,745 received.
  DownloadProgress again;
  ASSERT_TRUE(http_download_resumable(server_.url("/f"), part_, 0, again));
  EXPECT_EQ(part(), kBody);
  EXPECT_EQ(again.done, kBody.size());
  EXPECT_EQ(again.total, kBody.size());
  EXPECT_EQ(server_.requests().back().range, "bytes=1500000-");
}

TEST_F(HttpDownloadTest, BaseCountsEarlierFilesAndLeavesTheTotal) {
  server_.route("/f", TestRoute::of(kBody));
  write_part(kBody.substr(0, 1000));
  progress_.total = 99'000'000;
  ASSERT_TRUE(http_download_resumable(server_.url("/f"), part_, 5000, progress_));
  EXPECT_EQ(part(), kBody);
  // The count ends at 5000 + 3,145,745 = 3,150,745: the 1000 bytes already on disk belong to this
  // file and are counted once.
  EXPECT_EQ(progress_.done, 5000 + kBody.size());
  EXPECT_EQ(progress_.total, 99'000'000u);
}

// What is on disk before the request, what the server does, and what must be on disk after.
struct ResumeCase {
  const char* name;
  size_t on_disk;           // leading bytes of the body already in the part file (or garbage)
  bool garbage;            // the part file holds bytes that are not the body's
  TestRoute route;
  size_t requests;          // 2 when the part file had to be fetched again from the start
};

TEST_F(HttpDownloadTest, PartFilesEndUpHoldingExactlyTheServersFile) {
  const std::string small = pattern_bytes(4000);
  // The server answers 416 once the start reaches the size. With 4000 bytes on disk it states a
  // total of 4000, which matches, so one request is enough; with 6000 it states the same total,
  // which differs, so a second request follows. The garbage rows would fail the content check if
  // the old bytes were kept.
  const ResumeCase cases[] = {
      {"complete part: 416 with the same total", 4000, false, TestRoute::of(small), 1},
      {"server ignores Range: 200 truncates", 1234, false, TestRoute::of(small).no_ranges(), 1},
      {"part longer than the file: 416 with another total", 6000, true, TestRoute::of(small), 2},
      {"416 without a total", 4000, true, TestRoute::of(small).content_range("bytes */*"), 2},
      {"206 that starts elsewhere", 1000, false,
       TestRoute::of(small).content_range("bytes 0-3999/4000"), 2},
  };
  for (const ResumeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A server per row hides the fixture's one, so the request counts start from zero. The part
    // file path is shared, and write_part replaces what the previous row left there.
    TestHttpServer server;
    server.route("/f", c.route);
    write_part(c.garbage ? std::string(c.on_disk, 'x') : small.substr(0, c.on_disk));
    DownloadProgress progress;
    auto status = http_download_resumable(server.url("/f"), part_, 0, progress);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(part(), small);
    ASSERT_FALSE(server.requests().empty());
    EXPECT_EQ(server.requests().front().range, "bytes=" + std::to_string(c.on_disk) + "-");
    EXPECT_EQ(server.requests().size(), c.requests);
    // The repeat must carry no Range header, since the same range would get the same unusable
    // answer.
    if (c.requests == 2) {
      EXPECT_FALSE(server.requests().back().range);
    }
  }
}

TEST_F(HttpDownloadTest, FailuresCarryTheirTexts) {
  server_.route("/missing", TestRoute::error(404));
  auto not_found = http_download_resumable(server_.url("/missing"), part_, 0, progress_);
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error(), "Download failed: HTTP 404");
  // The body of the error reply must not reach the disk, or a later call would resume after it.
  EXPECT_FALSE(fs::exists(part_));

  // A 416 while nothing is on disk is an ordinary failure.
  server_.route("/range", TestRoute::error(416));
  auto refused = http_download_resumable(server_.url("/range"), part_, 0, progress_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Download failed: HTTP 416");

  // The text after the prefix comes from the HTTP client, so only the prefix is compared.
  auto no_server = http_download_resumable("http://127.0.0.1:1/f", part_, 0, progress_);
  ASSERT_FALSE(no_server);
  EXPECT_TRUE(no_server.error().starts_with("Download failed: ")) << no_server.error();

  server_.route("/f", TestRoute::of(kBody));
  // The parent directory does not exist, so the file cannot be created.
  auto unwritable = http_download_resumable(server_.url("/f"), dir_ / "no" / "such.part", 0, progress_);
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(unwritable.error().starts_with("Can't write " + (dir_ / "no" / "such.part").string() + ": "))
      << unwritable.error();
}

TEST_F(HttpDownloadTest, CancelKeepsTheBytesReceived) {
  server_.route("/f", TestRoute::of(kBody));
  write_part(kBody.substr(0, 777));
  // Setting the flag before the call makes the result independent of timing; the 777 bytes must be
  // neither truncated nor added to.
  progress_.cancel = true;
  auto status = http_download_resumable(server_.url("/f"), part_, 0, progress_);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Cancelled");
  EXPECT_EQ(part(), kBody.substr(0, 777));
}

TEST_F(HttpDownloadTest, GetTextReadsSmallRepliesOnly) {
  server_.route("/sums", TestRoute::of("abc  file.zip\n"));
  EXPECT_EQ(http_get_text(server_.url("/sums")).value_or(""), "abc  file.zip\n");
  server_.route("/big", TestRoute::of(kBody));
  EXPECT_FALSE(http_get_text(server_.url("/big"), 1000));
  auto missing = http_get_text(server_.url("/nothing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Download failed: HTTP 404");
}

// A header value that would end its line (a stored key with a line break, say) never reaches the
// wire: the call fails before it connects.
TEST_F(HttpDownloadTest, HeadersWithControlCharactersAreNotSent) {
  // The route exists, so a request that got through would be answered and logged. The empty log
  // after the loop therefore shows that nothing was sent.
  server_.route("/api", TestRoute::of("{}"));
  for (const char* line : {"Authorization: Bearer sk-1\r\nX-Injected: 1", "X-Key: a\nb", "X-Key: tab\there", "X-Key: \x7f"}) {
    SCOPED_TRACE(line);
    HttpGetOptions options;
    options.headers = {line};
    Result<HttpReply> got = http_get(server_.url("/api"), options);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "a request header holds characters that cannot be sent");
    Result<HttpReply> posted = http_post(server_.url("/api"), "{}", options);
    ASSERT_FALSE(posted);
  }
  EXPECT_TRUE(server_.requests().empty());
  // An ordinary header over the same route succeeds, which ties the failures above to the control
  // characters.
  HttpGetOptions plain;
  plain.headers = {"Authorization: Bearer sk-1"};
  EXPECT_TRUE(http_get(server_.url("/api"), plain));
}

// A service's address is https, or plain http to this computer; only a test server under
// another name takes plain http elsewhere.
TEST(ServiceAddresses, PlainHttpGoesToThisComputerOnly) {
  // Being local and being allowed are separate answers: https passes without being local. The row
  // with 127.0.0.1.example.com starts like the loopback address but names another host, so
  // comparing only the start of the host would wrongly accept it.
  const struct {
    const char* url;
    bool local;
    const char* refused;  // check_key_address's text; none when allowed
  } cases[] = {
      {"https://api.pexels.com", false, nullptr},
      {"HTTPS://Example.com/x", false, nullptr},
      {"http://127.0.0.1:8080/feed", true, nullptr},
      {"http://localhost:9", true, nullptr},
      {"http://LOCALHOST/x", true, nullptr},
      {"http://[::1]:9/v1", true, nullptr},
      {"http://example.com", false, "the hub address must use https"},
      {"http://127.0.0.1.example.com/", false, "the hub address must use https"},
      {"http://10.0.0.1/", false, "the hub address must use https"},
      {"ftp://127.0.0.1/", false, "the hub address must use https"},
      {"127.0.0.1:9", false, "the hub address \"127.0.0.1:9\" is not a URL"},
      {"", false, "the hub address \"\" is not a URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_local_http(c.url), c.local);
    const Status allowed = check_key_address(c.url, false, "hub");
    if (c.refused) {
      ASSERT_FALSE(allowed);
      EXPECT_EQ(allowed.error(), c.refused);
    } else {
      EXPECT_TRUE(allowed) << allowed.error();
    }
  }
  // The flag lifts the refusal for an address that the table expects to be refused.
  EXPECT_TRUE(check_key_address("http://example.com", true, "hub"));
}

TEST(DownloadJobs, FinishedJobsLeaveTheListInOrder) {
  std::vector<DownloadJob> jobs(4);
  for (size_t i = 0; i < jobs.size(); ++i) jobs[i].label = "job" + std::to_string(i);
  // Jobs 1 and 2 get a result, one a path and one an error, while jobs 0 and 3 stay pending. Both
  // the remaining and the finished list must keep the original order.
  jobs[1].result->set(fs::path("/tmp/a"));
  jobs[2].result->set(fail("Cancelled"));
  std::vector<std::pair<std::string, DownloadState>> finished;
  take_finished_downloads(jobs, finished);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].label, "job0");
  EXPECT_EQ(jobs[1].label, "job3");
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_EQ(finished[0].first, "job1");
  EXPECT_EQ(finished[0].second.kind, DownloadState::Kind::Done);
  EXPECT_EQ(finished[0].second.path, "/tmp/a");
  EXPECT_EQ(finished[1].second.kind, DownloadState::Kind::Failed);
  EXPECT_EQ(finished[1].second.error, "Cancelled");
  // Index 0 is still job0 after the removal above. Dropping takes it off the list without handing
  // its result to the caller.
  jobs[0].result->set(fs::path("/tmp/b"));
  drop_finished_downloads(jobs);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].label, "job3");
}

}  // namespace
}  // namespace kv

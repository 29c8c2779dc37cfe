/*
 * Exercises the update check from version parsing up to the background thread, with a local
 * StockTestServer playing the release feed. The version and due-time tests call the pure functions
 * with fixed inputs, while the feed tests go through real HTTP requests. The thread test changes
 * KAVALEON_UPDATE_URL for the whole process, so the order of its set and unset calls decides which
 * address a spawned check sees. Replies are registered before the server starts.
 */
#include "update/update_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/version.h"
#include "stock/stock_test_server.h"
#include "platform/test_wait.h"

namespace kv::update {
namespace {
using kv::stock::testing::StockTestServer;

// Puts the text into the settings as it is, without the feed's trimming and checks, so the cases
// below reach parse_version with their "v" and suffixes intact.
Settings with_latest(std::string version) {
  Settings settings;
  settings.latest = Available{std::move(version), "2025-03-01"};
  return settings;
}

TEST(UpdateVersions, ParsingAndComparingWithTheRunningVersion) {
  // The table below is relative to this version; when the release number changes, its cases must
  // be worked out again.
  ASSERT_EQ(kVersion, "0.1.11");
  EXPECT_EQ(parse_version(" v1.2.3-beta+7 "), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(parse_version("0.2.x"), std::nullopt);
  EXPECT_EQ(parse_version("1..2"), std::nullopt);
  EXPECT_EQ(parse_version(""), std::nullopt);
  // Twenty digits, one more than a part may have.
  EXPECT_EQ(parse_version("99999999999999999999"), std::nullopt);
  const struct {
    const char* version;
    bool newer;
  } cases[] = {{"0.1.12", true},     {"0.2", true},       {"v1.0.0-beta", true}, {"0.1.11", false},
               {"0.1.11.0", false},  {"0.1.11+7", false}, {"0.1.10", false},     {"0.2.x", false},
               {"vvv0.1.12-rc1", true}};
  // Only the numbers count: "0.1.11+7" loses its suffix and ties with the running version, and
  // "0.2.x" can't be parsed, so neither is newer.
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(with_latest(c.version)).has_value(), c.newer) << c.version;
  EXPECT_FALSE(is_newer_version(Settings{}));
}

TEST(UpdateVersions, DueOncePerDayUnlessSwitchedOff) {
  Settings settings;
  settings.last_checked = 1'000'000;
  // Exactly 86,400 seconds after the last check, the first moment it is due; the next line is one
  // second short.
  EXPECT_TRUE(update_check_due(settings, 1'086'400, false));
  EXPECT_FALSE(update_check_due(settings, 1'086'399, false));
  EXPECT_FALSE(update_check_due(settings, 999'000, false)) << "a last check in the future";
  EXPECT_FALSE(update_check_due(settings, std::nullopt, false)) << "a clock before the epoch";
  EXPECT_FALSE(update_check_due(settings, 2'000'000, true));
  settings.enabled = false;
  EXPECT_FALSE(update_check_due(settings, 2'000'000, false));
  for (const char* off : {"1", "yes", "true"}) EXPECT_TRUE(update_checks_switched_off(off)) << off;
  for (const char* on : {"", "0"}) EXPECT_FALSE(update_checks_switched_off(on)) << on;
  EXPECT_FALSE(update_checks_switched_off(static_cast<const char*>(nullptr)));
  EXPECT_FALSE(update_checks_switched_off("\xff")) << "not valid text";
  // Reads the real environment, so the test run must have KAVALEON_NO_UPDATE_CHECK set to
  // something other than empty or "0".
  EXPECT_TRUE(update_checks_switched_off()) << "test runs never ask the real feed";
}

TEST(UpdateFeed, RepliesOfTheReleaseFeed) {
  StockTestServer server;
  server.reply("/newer", 200, R"({"version":" v0.1.12-rc1 ","published_at":"2025-03-01T10:00:00Z"})");
  server.reply("/same", 200, R"({"version":"v0.1.11"})");
  server.reply("/older", 200, R"({"version":"0.1.3","published_at":"2024-01-01"})");
  server.reply("/missing", 200, R"({"name":"no version"})");
  server.reply("/vonly", 200, R"({"version":"vvv"})");
  server.reply("/number", 200, R"({"version":12})");
  // In a raw string the escape reaches the server undecoded, and the JSON parser turns it into one
  // two-byte character.
  server.reply("/unicode", 200, R"({"version":"1.0","published_at":"2025-01-0\u00e9T00"})");
  server.reply("/bad", 200, "<html>", "text/html");
  // The body names a valid newer version, so only the error status can make this fetch fail.
  server.reply("/down", 503, R"({"version":"9.9.9"})");
  server.start();
  const Site site;  // the built-in site: its host is named in the failures
  auto fetch = [&](const char* path) { return fetch_latest_release(site, server.base() + path); };

  UpdateCheckResult newer = fetch("/newer");
  ASSERT_TRUE(newer && *newer);
  EXPECT_EQ((*newer)->version, "0.1.12-rc1");
  EXPECT_EQ((*newer)->published, "2025-03-01");
  Settings settings;
  settings.latest = *newer;
  EXPECT_TRUE(is_newer_version(settings));

  UpdateCheckResult same = fetch("/same");
  ASSERT_TRUE(same && *same);
  EXPECT_EQ((*same)->version, "0.1.11");
  // A missing publication time leaves the date empty and does not reject the release.
  EXPECT_EQ((*same)->published, "");
  settings.latest = *same;
  EXPECT_FALSE(is_newer_version(settings));
  UpdateCheckResult older = fetch("/older");
  ASSERT_TRUE(older && *older);
  settings.latest = *older;
  EXPECT_FALSE(is_newer_version(settings));

  // Valid JSON without a usable version is a successful result holding no release, unlike the
  // failures further down.
  for (const char* none : {"/missing", "/vonly", "/number"}) {
    UpdateCheckResult result = fetch(none);
    ASSERT_TRUE(result) << none;
    EXPECT_FALSE(result->has_value()) << none;
  }
  // The accented letter is the tenth character but takes bytes ten and eleven; a cut at ten bytes
  // would split it.
  EXPECT_EQ(fetch("/unicode").value()->published, "2025-01-0\u00e9");

  const std::string bad = fetch("/bad").error();
  EXPECT_TRUE(bad.starts_with("Bad reply: ")) << bad;
  const std::string down = fetch("/down").error();
  EXPECT_TRUE(down.starts_with("Can't reach kavaleon.app: ")) << down;
  // No server is expected on port 1, so the connection itself fails; the message still names the
  // site's host, not the address tried.
  const std::string unreachable = fetch_latest_release(site, "http://127.0.0.1:1/feed").error();
  EXPECT_TRUE(unreachable.starts_with("Can't reach kavaleon.app: ")) << unreachable;
  EXPECT_EQ(server.seen().front().user_agent, kUserAgent);
}

TEST(UpdateFeed, AVersionOfNoSaneLengthOrFormIsABadReply) {
  // Grows by two characters from one, ending at 600,001. That is far over the version limit but
  // under the feed's cap of 1,048,576 bytes, so the version check is what refuses it.
  std::string huge = "1";
  while (huge.size() < 600'000) huge += ".1";
  const struct {
    // "/wide" has 42 bytes but 41 characters, which shows that the message counts characters.
    // "/longest" sits exactly on the limit and is taken, though parse_version would refuse a part
    // of 40 digits.
    std::string path;
    std::string version;
    std::string error;  // empty: taken
  } cases[] = {
      {"/huge", huge,
       "Bad reply: the version is too long (" + std::to_string(huge.size()) + " characters; at most 40)."},
      {"/wide", std::string(20, '1') + "\u00e9" + std::string(20, '1'),
       "Bad reply: the version is too long (41 characters; at most 40)."},
      {"/markup", "1.0<b>", "Bad reply: the version is not a release number (digits and dots, as in 1.2.3)."},
      {"/spaces", "1.0 final", "Bad reply: the version is not a release number (digits and dots, as in 1.2.3)."},
      {"/word", "latest", "Bad reply: the version is not a release number (digits and dots, as in 1.2.3)."},
      {"/longest", std::string(40, '9'), ""},
      {"/prerelease", "v0.1.12-rc.1+build.7", ""},
  };
  StockTestServer server;
  for (const auto& c : cases) server.reply(c.path, 200, R"({"version":")" + c.version + R"("})");
  server.start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    UpdateCheckResult result = fetch_latest_release(Site{}, server.base() + c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(result && *result) << (result ? "no release" : result.error());
      // The expected text loses its leading "v" but keeps the pre-release and build suffixes,
      // which the feed parser preserves.
      EXPECT_EQ((*result)->version, c.version.substr(c.version.front() == 'v' ? 1 : 0));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST(UpdateFeed, TheCheckThreadAsksTheOverridingAddress) {
  StockTestServer server;
  server.reply("/api/releases/latest", 200, R"({"version":"0.3.0"})");
  server.reply("/elsewhere", 200, R"({"version":"0.4.0"})");
  server.start();
  Site site;
  // The trailing slash checks that feed_url joins the path without doubling it; the server's reply
  // is registered under the single-slash path.
  site.base = server.base() + "/";
  EXPECT_EQ(site.host(), "127.0.0.1:" + server.base().substr(server.base().rfind(':') + 1));
  EXPECT_EQ(Site{}.download_page(), "https://kavaleon.app/download");
  // Runs one check to its end by polling, since the result arrives from another thread; the
  // deadline keeps a lost result from hanging the test.
  auto receive = [&] {
    auto receiver = spawn_update_check(site);
    EXPECT_TRUE(receiver);
    std::optional<UpdateCheckResult> result;
    const auto deadline = std::chrono::steady_clock::now() + kv::testing::kPatience;
    while (receiver && receiver->try_receive(result) == OneShot<UpdateCheckResult>::Receiver::Poll::Pending &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A timeout, a failed check and a missing release all fall through to an empty version, so the
    // comparison fails instead of an access to an absent value.
    return result.value_or(fail("no result")).value_or(std::nullopt).value_or(Available{}).version;
  };
  ::unsetenv("KAVALEON_UPDATE_URL");
  EXPECT_EQ(receive(), "0.3.0");
  ::setenv("KAVALEON_UPDATE_URL", (server.base() + "/elsewhere").c_str(), 1);
  // The site's own feed still answers 0.3.0, so 0.4.0 can only have come from the override.
  EXPECT_EQ(receive(), "0.4.0");
  // Plain http goes only to this computer: an address elsewhere is refused before any request.
  ::setenv("KAVALEON_UPDATE_URL", "http://192.0.2.1/feed", 1);
  auto refused = spawn_update_check(site);
  // Starting the thread succeeds even for a refused address; the refusal arrives later as the
  // check's result.
  ASSERT_TRUE(refused);
  std::optional<UpdateCheckResult> result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (refused->try_receive(result) == OneShot<UpdateCheckResult>::Receiver::Poll::Pending &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_NE(result->error().find("the release feed address must use https"), std::string::npos) << result->error();
  ::unsetenv("KAVALEON_UPDATE_URL");
}

TEST(UpdateRetry, FailuresWaitAMinuteDoublingToAnHour) {
  RetryBackoff backoff;
  EXPECT_FALSE(backoff.waiting(0));
  // The seventh delay would be 3840, so the cap applies from there on.
  const double expected[] = {60, 120, 240, 480, 960, 1920, 3600, 3600};
  double now = 1000;
  for (double delay : expected) {
    backoff.failed(now);
    EXPECT_TRUE(backoff.waiting(now + delay - 1)) << delay;
    EXPECT_FALSE(backoff.waiting(now + delay)) << delay;
    // Moves to the exact end of the wait, where the next attempt is allowed and fails again.
    now += delay;
  }
  backoff.succeeded();
  EXPECT_FALSE(backoff.waiting(now));
  // The delay depends only on the argument, not on the failures recorded so far.
  EXPECT_EQ(backoff.delay_after_failures(1000), 3600);
}

}  // namespace
}  // namespace kv::update

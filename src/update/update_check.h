#pragma once
// The daily check for a newer release: one GET of the maker's release feed on an "update-check"
// thread; the UI polls its one result.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/channel.h"
#include "platform/result.h"
#include "update/settings.h"

namespace kv::update {

// The maker's web site: a setting, so that tests can stand in for it. It serves the release
// feed at "/api/releases/latest" and the download page at "/download".
struct Site {
  std::string base = "https://kavaleon.app";

  std::string host() const;           // "kavaleon.app"
  std::string feed_url() const;       // the built-in feed
  std::string download_page() const;  // opened in the browser
};

// No release named by the feed is a result too (none).
using UpdateCheckResult = Result<std::optional<Available>>;

// KAVALEON_NO_UPDATE_CHECK switches checks off when set to anything but empty or "0" (a value
// that is not valid text leaves them on).
bool update_checks_switched_off(const char* value);
bool update_checks_switched_off();  // reads the environment

// The check is due: switched on, not switched off by the environment, and at least a day
// (86,400 s) since the last reply. `now` is whole seconds since the Unix epoch, none before it.
bool update_check_due(const Settings& settings, std::optional<std::uint64_t> now, bool switched_off);
bool update_check_due(const Settings& settings);  // the system clock and the environment

// Whole seconds since the Unix epoch; none when the clock is before it.
std::optional<std::uint64_t> unix_now();

// "v1.2.3-beta" gives {1, 2, 3}; none when a part is not a decimal number.
std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text);

// The longest version text taken from the feed or the stored settings.
inline constexpr std::size_t kMaxVersionChars = 40;

// A version as the feed names it (trimmed, leading "v" removed) is taken only when it is short
// and looks like a release number: a digit, then digits, dots, letters, "-" or "+", at most
// kMaxVersionChars in all. Anything else fails with the reason, for a "Bad reply: " message.
Status check_version_text(std::string_view version);

// The stored release when it is newer than the running version.
std::optional<Available> is_newer_version(const Settings& settings);

// The feed's JSON: {"version": "...", "published_at": "..."}; "Bad reply: ..." when it is no JSON
// or its version fails check_version_text.
UpdateCheckResult parse_release_feed(std::string_view body);

// GETs `url` (15 s for everything, statuses of 400 and above failing). Failures name the site's
// host: "Can't reach kavaleon.app: ...", also when `url` points elsewhere.
UpdateCheckResult fetch_latest_release(const Site& site, const std::string& url);
// The feed URL: KAVALEON_UPDATE_URL when set, else the site's feed.
std::string feed_url_from_environment(const Site& site);

// Starts the "update-check" thread. Fails with "failed to spawn update check thread".
Result<OneShot<UpdateCheckResult>::Receiver> spawn_update_check(const Site& site);

// How long to wait after failed checks before the next automatic one: 1 minute, doubling with
// each failure in a row, at most an hour. A reply clears it.
class RetryBackoff {
 public:
  static constexpr double kFirstDelaySecs = 60.0;
  static constexpr double kLongestDelaySecs = 3600.0;

  void failed(double now);
  void succeeded();
  // True while the next automatic attempt must wait.
  bool waiting(double now) const;
  double delay_after_failures(unsigned failures) const;
  unsigned failures() const { return failures_; }

 private:
  unsigned failures_ = 0;
  double next_attempt_ = 0.0;
};

}  // namespace kv::update

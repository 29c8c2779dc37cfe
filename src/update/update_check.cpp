/*
 * Decides whether a daily check is due, fetches and validates the release feed, and compares the
 * stored release with the running version. spawn_update_check picks the URL on the caller's
 * thread; the new thread then runs fetch_latest_release, which hands the body to
 * parse_release_feed, and the outcome comes back once through a one-shot channel. These functions
 * only read Settings, so the receiver of a result has to store the release and the check time for
 * update_check_due and is_newer_version to use. RetryBackoff stands apart and must be told of each
 * outcome.
 */
#include "update/update_check.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>

#include "download/http_download.h"
#include "model/text_utf8.h"
#include "platform/thread.h"
#include "platform/utf8.h"
#include "platform/version.h"

namespace kv::update {
namespace {

constexpr long kCheckTimeoutSecs = 15;
constexpr size_t kMaxFeedBytes = 1u << 20;
constexpr std::uint64_t kSecondsPerDay = 86400;

// Strips a whole run of them, so "vvv0.1.12" becomes "0.1.12"; text made of nothing else ends up
// empty, which callers must handle.
std::string_view without_leading_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

}  // namespace

std::string Site::host() const {
  std::string_view rest = base;
  if (size_t scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return std::string(rest);
}

std::string Site::feed_url() const {
  std::string url = base;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + "/api/releases/latest";
}

std::string Site::download_page() const {
  std::string url = base;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + "/download";
}

bool update_checks_switched_off(const char* value) {
  if (value == nullptr || !platform::is_valid_utf8(value)) return false;
  const std::string_view text = value;
  return !text.empty() && text != "0";
}

bool update_checks_switched_off() { return update_checks_switched_off(std::getenv("KAVALEON_NO_UPDATE_CHECK")); }

std::optional<std::uint64_t> unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A negative count cast to unsigned would become huge and make a check look due.
  if (seconds < 0) return std::nullopt;
  return static_cast<std::uint64_t>(seconds);
}

bool update_check_due(const Settings& settings, std::optional<std::uint64_t> now, bool switched_off) {
  if (!settings.enabled || switched_off || !now) return false;
  // A last check later than the clock counts as no time passed, as the unsigned subtraction would
  // otherwise wrap round. With 0 for never checked, the whole time since the epoch counts, so a
  // first check is due at once.
  const std::uint64_t since = *now > settings.last_checked ? *now - settings.last_checked : 0;
  return since > kSecondsPerDay - 1;
}

bool update_check_due(const Settings& settings) {
  return update_check_due(settings, unix_now(), update_checks_switched_off());
}

std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text) {
  text = without_leading_v(utf8::trim_white_space(text));
  // Pre-release and build suffixes are dropped, so "0.1.11-beta" and "0.1.11" compare as equal.
  text = text.substr(0, text.find_first_of("-+"));
  std::vector<std::uint64_t> parts;
  while (true) {
    const size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    // Nineteen digits is the longest part that always fits: 9,999,999,999,999,999,999 is below the
    // 64-bit limit of about 1.8e19, so the sum below can't overflow. Empty parts, as in "1..2" or
    // "1.", are refused too.
    if (part.empty() || part.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    parts.push_back(value);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts;
}

Status check_version_text(std::string_view version) {
  if (version.size() > kMaxVersionChars) {
    // The feed's JSON is valid UTF-8: count its characters, not its bytes.
    const auto chars = std::count_if(version.begin(), version.end(),
                                     [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    return fail("the version is too long (" + std::to_string(chars) + " characters; at most " +
                std::to_string(kMaxVersionChars) + ")");
  }
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  auto allowed = [&](char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '+';
  };
  // The emptiness test must come first, as front() needs a character. This is looser than
  // parse_version: "0.2.x" passes here but never counts as newer.
  if (version.empty() || !is_digit(version.front()) || !std::all_of(version.begin(), version.end(), allowed)) {
    return fail("the version is not a release number (digits and dots, as in 1.2.3)");
  }
  return {};
}

std::optional<Available> is_newer_version(const Settings& settings) {
  if (!settings.latest) return std::nullopt;
  std::optional<std::vector<std::uint64_t>> latest = parse_version(settings.latest->version);
  std::optional<std::vector<std::uint64_t>> running = parse_version(kVersion);
  if (!latest || !running) return std::nullopt;
  const size_t length = std::max(latest->size(), running->size());
  for (size_t i = 0; i < length; ++i) {
    const std::uint64_t a = i < latest->size() ? (*latest)[i] : 0;
    const std::uint64_t b = i < running->size() ? (*running)[i] : 0;
    if (a != b) return a > b ? settings.latest : std::nullopt;
  }
  return std::nullopt;
}

// Has three outcomes: a failure for text that isn't JSON or a malformed version, an empty optional
// when no version is named, or the release.
UpdateCheckResult parse_release_feed(std::string_view body) {
  nlohmann::json feed;
  try {
    feed = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("Bad reply: ") + e.what());
  }
  if (!feed.is_object()) return std::optional<Available>{};
  auto version = feed.find("version");
  if (version == feed.end() || !version->is_string()) return std::optional<Available>{};
  // Trimming comes first because a leading space would hide the "v": " v0.1.12-rc1 " becomes
  // "0.1.12-rc1".
  const std::string version_text(without_leading_v(utf8::trim_white_space(version->get_ref<const std::string&>())));
  if (version_text.empty()) return std::optional<Available>{};
  if (Status sane = check_version_text(version_text); !sane) return fail("Bad reply: " + sane.error() + ".");
  Available available;
  available.version = version_text;
  if (auto published = feed.find("published_at"); published != feed.end() && published->is_string()) {
    // Ten characters cover a date such as 2025-03-01; counting characters rather than bytes avoids
    // splitting a multi-byte one.
    available.published = std::string(utf8::prefix_chars(published->get_ref<const std::string&>(), 10));
  }
  return std::optional<Available>(std::move(available));
}

UpdateCheckResult fetch_latest_release(const Site& site, const std::string& url) {
  // A feed address from the environment may be a stand-in on this computer; anywhere else it
  // must be https, redirects included.
  if (Status usable = check_key_address(url, false, "release feed"); !usable) {
    return fail("Can't reach " + site.host() + ": " + usable.error());
  }
  HttpGetOptions options;
  // Only a plain http address on this computer lifts the https rule for the transfer.
  options.https_only = !is_local_http(url);
  options.timeout_secs = kCheckTimeoutSecs;
  options.max_body_bytes = kMaxFeedBytes;
  options.fail_on_error_status = true;
  Result<HttpReply> reply = http_get(url, options);
  if (!reply) return fail("Can't reach " + site.host() + ": " + reply.error());
  return parse_release_feed(reply->body);
}

std::string feed_url_from_environment(const Site& site) {
  const char* override_url = std::getenv("KAVALEON_UPDATE_URL");
  if (override_url != nullptr) return override_url;
  return site.feed_url();
}

namespace {

// The body of the "update-check" thread: one check, its result sent once (to nobody when the
// application is gone).
void update_check_thread(const Site& site, const std::string& url, OneShot<UpdateCheckResult>::Sender& sender) {
  UpdateCheckResult result;
  try {
    result = fetch_latest_release(site, url);
  } catch (const std::exception& e) {
    result = fail(std::string("The update check stopped unexpectedly: ") + e.what());
  }
  sender.send(std::move(result));
}

}  // namespace

Result<OneShot<UpdateCheckResult>::Receiver> spawn_update_check(const Site& site) {
  auto [sender, receiver] = OneShot<UpdateCheckResult>::make();
  // Shared ownership keeps the lambda copyable even if the sender is not, and lets it send without
  // being mutable. The site is captured by value because the thread may outlive the caller's
  // object.
  auto shared_sender = std::make_shared<OneShot<UpdateCheckResult>::Sender>(std::move(sender));
  std::string url = feed_url_from_environment(site);
  Status started = platform::spawn_named_thread(
      "update-check",
      [site, url = std::move(url), shared_sender] { update_check_thread(site, url, *shared_sender); },
      "failed to spawn update check thread");
  if (!started) return std::unexpected(started.error());
  // A structured binding is not moved implicitly on return, so the move is spelled out.
  return std::move(receiver);
}

// Takes seconds from a clock of the caller's choice; waiting() must be given the same clock.
void RetryBackoff::failed(double now) {
  ++failures_;
  next_attempt_ = now + delay_after_failures(failures_);
}

void RetryBackoff::succeeded() {
  failures_ = 0;
  next_attempt_ = 0.0;
}

bool RetryBackoff::waiting(double now) const { return failures_ > 0 && now < next_attempt_; }

double RetryBackoff::delay_after_failures(unsigned failures) const {
  if (failures == 0) return 0.0;
  double delay = kFirstDelaySecs;
  // Stops doubling once the cap is reached, so a long run of failures costs six steps at most: 60
  // doubles to 3840, which is then cut to 3600.
  for (unsigned i = 1; i < failures && delay < kLongestDelaySecs; ++i) delay *= 2.0;
  return std::min(delay, kLongestDelaySecs);
}

}  // namespace kv::update

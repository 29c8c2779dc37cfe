/*
 * Fetches over libcurl, either into a file that can be continued after a break or into memory
 * under a size limit. For a file, http_download_resumable measures what is on disk and gives
 * run_request a new Transfer; curl calls it back with headers, body pieces and progress, and
 * run_request turns the flags left there, the curl code and the HTTP status into an Outcome.
 * In-memory requests share http_call. The address checks use curl's own URL parser, so that they
 * read the host as the transfer does.
 */
#include "download/http_download.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/number_text.h"

namespace kv {
namespace fs = std::filesystem;

namespace {

constexpr size_t kPieceBytes = 1 << 20;  // body pieces are written through a 1 MiB buffer
constexpr long kConnectTimeoutSecs = 30;
// The message in on_progress spells out "60 s", so the two have to change together.
constexpr auto kHeadTimeout = std::chrono::seconds(60);

// Downloads run on their own threads, and several may get here at once; call_once makes the late
// ones wait until the global setup is finished.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
// Drops the result of fclose, so a late write error would go unnoticed here. The normal way to
// close is Transfer::finish_file, which reports it.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Header names have no fixed case. Only ASCII letters are folded, which keeps the result
// independent of the locale.
bool iequals_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// "Content-Range: bytes 100-199/200" or "bytes */200".
struct ContentRange {
  std::optional<uint64_t> start;
  std::optional<uint64_t> total;
};

ContentRange parse_content_range(std::string_view value) {
  ContentRange range;
  value = trim(value);
  if (!iequals_prefix(value, "bytes")) return range;
  value = trim(value.substr(5));
  size_t slash = value.find('/');
  if (slash == std::string_view::npos) return range;
  std::string_view span = value.substr(0, slash);
  range.total = platform::parse_whole_number<uint64_t>(trim(value.substr(slash + 1)));
  size_t dash = span.find('-');
  if (dash != std::string_view::npos) range.start = platform::parse_whole_number<uint64_t>(trim(span.substr(0, dash)));
  return range;
}

// Every request of ours: the User-Agent, redirects over HTTP(S) only, the connect timeout, no
// signals (worker threads), and the error text in `error_buffer`.
void set_common_options(CURL* c, const std::string& url, char* error_buffer, bool https_only = false) {
  // The same list governs the first address and the redirects, so with https_only a redirect
  // cannot lead down to plain HTTP.
  const char* protocols = https_only ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, USER_AGENT);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSecs);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
}

// RestartFromZero means that the bytes on disk cannot be continued. It is no error yet:
// http_download_resumable answers it with a request for the whole file.
enum class Outcome { Complete, Failed, RestartFromZero };

// One request of a resumable download.
struct Transfer {
  Transfer(const fs::path& destination, uint64_t base, DownloadProgress& progress, uint64_t existing)
      : destination(destination), base(base), progress(progress), existing(existing) {}

  // Held by reference, like progress, so the caller's objects must outlive the Transfer.
  const fs::path& destination;
  // Bytes that earlier files of the same job contributed; progress.done counts on from here.
  uint64_t base;
  DownloadProgress& progress;
  uint64_t existing;  // bytes on disk when the request was sent (0: no Range header)

  CURL* curl = nullptr;
  // Set when the Transfer is built, so a second attempt gets its full time for a reply head.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  ContentRange content_range;  // of the latest reply head
  // Also set when an error status is turned away, although no file is opened then.
  bool body_started = false;
  bool restart = false;
  std::optional<std::string> failure;  // our own reason to stop the transfer
  std::unique_ptr<std::FILE, FileCloser> file;
  std::unique_ptr<char[]> buffer;
  uint64_t received = 0;  // body bytes of this reply

  long status() const {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  // Called once the final reply's head is known and it is 200 or 206. False stops the transfer.
  bool begin_body() {
    body_started = true;
    long code = status();
    uint64_t offset = 0;
    if (code == 206) {
      // A 206 without a readable Content-Range has no start, which also compares unequal and leads
      // to a restart.
      if (content_range.start != existing) {
        restart = true;  // the server resumed somewhere else: appending would corrupt the file
        return false;
      }
      offset = existing;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // Content-Length covers just the rest of a resumed file: 900,000 on disk and a length of
    // 1,600,000 give a total of 2,500,000. With a nonzero base the total belongs to several files
    // and is left as the caller set it. A length of -1 means the server gave none.
    if (base == 0 && length >= 0) progress.total = offset + static_cast<uint64_t>(length);
    // Assigned and not added, so that a second attempt does not count the same bytes twice.
    progress.done = base + offset;

    // A 200 carries the file from its first byte, even when a range was asked for, so the old
    // content must be truncated; only a 206 may be appended.
    std::FILE* opened = std::fopen(destination.c_str(), code == 206 ? "ab" : "wb");
    if (opened == nullptr) {
      failure = "Can't write " + destination.string() + ": " + errno_text(errno);
      return false;
    }
    file.reset(opened);
    // setvbuf keeps using this memory without copying it, so it must live until the stream is
    // closed; finish_file does that while the Transfer still exists.
    buffer = std::make_unique<char[]>(kPieceBytes);
    std::setvbuf(opened, buffer.get(), _IOFBF, kPieceBytes);
    return true;
  }

  // curl passes one header line at a time, without a closing zero byte, hence the explicit length.
  // Returning a number other than the bytes given would abort the transfer.
  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      self->content_range = {};  // a new reply head (after a redirect or a 100 Continue)
    } else if (iequals_prefix(line, "content-range:")) {
      self->content_range = parse_content_range(line.substr(14));
    }
    return size * count;
  }

  // Returning less than the piece's size makes curl stop with CURLE_WRITE_ERROR. That code does
  // not tell why, so the reason is left in failure, in restart or in the status for run_request to
  // read.
  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    size_t bytes = size * count;
    if (self->progress.cancel) {
      self->failure = "Cancelled";
      return 0;
    }
    if (!self->body_started) {
      // The status is looked at when the first piece comes and not before, since an error page
      // must not open, and thereby truncate, a part file that could still be resumed.
      long code = self->status();
      if (code != 200 && code != 206) {
        self->body_started = true;
        return 0;  // the status decides after the transfer; the body of an error is not kept
      }
      if (!self->begin_body()) return 0;
    }
    if (!self->file) return 0;
    if (std::fwrite(data, 1, bytes, self->file.get()) != bytes) {
      self->failure = "Disk write failed: " + errno_text(errno);
      return 0;
    }
    self->received += bytes;
    self->progress.done += bytes;
    return bytes;
  }

  // curl calls this even while no data flows, so a cancel also takes effect on a stalled
  // connection, where on_body would not run. A nonzero result aborts the transfer.
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* self = static_cast<Transfer*>(user);
    if (self->progress.cancel) {
      self->failure = "Cancelled";
      return 1;
    }
    // The status is 0 until a reply head has arrived. The limit therefore covers the wait for a
    // reply, while a long body may take as long as it needs.
    if (self->status() == 0 && std::chrono::steady_clock::now() - self->started > kHeadTimeout) {
      self->failure = "Download failed: no reply within 60 s";
      return 1;
    }
    return 0;
  }

  // Writes are buffered, so a full disk may show up only in the flush or the close, and both are
  // checked. The stream is released first so that its deleter cannot close it again; a second call
  // finds no file and succeeds.
  Status finish_file() {
    if (!file) return {};
    std::FILE* raw = file.release();
    bool flushed = std::fflush(raw) == 0;
    // Kept aside because fclose can overwrite errno before the message is built.
    int flush_error = errno;
    bool closed = std::fclose(raw) == 0;
    if (!flushed || !closed) return fail("Disk write failed: " + errno_text(flushed ? errno : flush_error));
    return {};
  }
};

Outcome run_request(const std::string& url, Transfer& transfer, bool https_only, std::string& error) {
  init_curl_once();
  CurlHandle curl(curl_easy_init());
  if (!curl) {
    error = "Download failed: could not set up the HTTP client";
    return Outcome::Failed;
  }
  transfer.curl = curl.get();
  char curl_error[CURL_ERROR_SIZE] = {};
  HeaderList headers;
  std::string range;
  // The open-ended range asks for everything after the bytes on disk. With none there, no header
  // is sent and a 200 is the normal reply.
  if (transfer.existing > 0) {
    range = "Range: bytes=" + std::to_string(transfer.existing) + "-";
    headers.reset(curl_slist_append(nullptr, range.c_str()));
  }
  CURL* c = curl.get();
  set_common_options(c, url, curl_error, https_only);
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  CURLcode rc = curl_easy_perform(c);
  // Closed before the outcome is judged, so that even a cancelled or broken transfer gets its
  // buffered bytes to disk for the next job to resume.
  Status closed = transfer.finish_file();

  // These two flags come before the curl code, which for our own stops would only say that a write
  // failed or a callback aborted.
  if (transfer.restart) return Outcome::RestartFromZero;
  if (transfer.failure) {
    error = *transfer.failure;
    return Outcome::Failed;
  }
  std::string curl_text = curl_error[0] ? curl_error : curl_easy_strerror(rc);
  long code = transfer.status();
  bool ok_status = code == 200 || code == 206;
  // A write error together with an error status is on_body turning away the error page. It is let
  // through so that the status below decides, which a 416 depends on.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && !ok_status)) {
    // "Interrupted" is kept for a transfer whose 200 or 206 body had begun; anything earlier is a
    // plain failure.
    error = (transfer.body_started && ok_status ? "Download interrupted: " : "Download failed: ") + curl_text;
    return Outcome::Failed;
  }
  if (!closed) {
    error = closed.error();
    return Outcome::Failed;
  }
  if (code == 416 && transfer.existing > 0) {
    // Complete only when the server's size is exactly what is on disk.
    if (transfer.content_range.total == transfer.existing) return Outcome::Complete;
    return Outcome::RestartFromZero;
  }
  if (!ok_status) {
    error = "Download failed: HTTP " + std::to_string(code);
    return Outcome::Failed;
  }
  // curl does not call on_body for an empty body, so the file is opened here instead.
  if (!transfer.body_started && !transfer.begin_body()) {  // an empty body: the file is still made
    if (transfer.restart) return Outcome::RestartFromZero;
    error = transfer.failure.value_or("Download failed");
    return Outcome::Failed;
  }
  // Closes the file that was opened just above for an empty body; after a normal transfer it has
  // nothing left to do.
  if (Status closed_again = transfer.finish_file(); !closed_again) {
    error = closed_again.error();
    return Outcome::Failed;
  }
  curl_off_t length = -1;
  curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // Compares this reply alone, without the bytes that were on disk before.
  if (length >= 0 && transfer.received != static_cast<uint64_t>(length)) {
    error = "Download interrupted: received " + std::to_string(transfer.received) + " of " +
            std::to_string(length) + " bytes";
    return Outcome::Failed;
  }
  // Checks the whole file against the size in Content-Range: 900,000 on disk and 1,600,000
  // received must make 2,500,000.
  if (code == 206 && transfer.content_range.total &&
      transfer.existing + transfer.received != *transfer.content_range.total) {
    error = "Download interrupted: the file holds " + std::to_string(transfer.existing + transfer.received) +
            " of " + std::to_string(*transfer.content_range.total) + " bytes";
    return Outcome::Failed;
  }
  return Outcome::Complete;
}

// The user pointer holds the target string and its limit. A piece that would pass the limit is
// refused whole: with 8 bytes held and a limit of 10, a piece of 2 fits and one of 3 stops the
// transfer.
size_t append_limited(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<std::pair<std::string*, size_t>*>(user);
  size_t bytes = size * count;
  if (sink->first->size() + bytes > sink->second) return 0;
  sink->first->append(data, bytes);
  return bytes;
}

}  // namespace

Status http_download_resumable(const std::string& url, const fs::path& destination, uint64_t base,
                               DownloadProgress& progress, bool https_only) {
  std::error_code ec;
  uintmax_t size = fs::file_size(destination, ec);
  // A file that cannot be measured, usually because it does not exist yet, counts as empty.
  uint64_t existing = ec ? 0 : static_cast<uint64_t>(size);
  // Two rounds suffice: the first may ask for a range, the second starts from zero. A server that
  // calls for another restart even then ends in the error below.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Built anew for each round, so that flags, byte count and clock from the first do not leak
    // into the second.
    Transfer transfer(destination, base, progress, existing);
    std::string error;
    switch (run_request(url, transfer, https_only, error)) {
      case Outcome::Complete:
        return {};
      case Outcome::Failed:
        return fail(error);
      case Outcome::RestartFromZero:
        existing = 0;  // no Range header: a 200 reply truncates the file
        break;
    }
  }
  return fail("Download failed: the server cannot resume this file");
}

namespace {

Result<HttpReply> http_call(const std::string& url, const std::string* post_body, const HttpGetOptions& options) {
  // Checked before any setup, because a line break inside a header would start another header of
  // its own.
  if (!std::all_of(options.headers.begin(), options.headers.end(), header_text_is_sendable)) {
    return fail("a request header holds characters that cannot be sent");
  }
  init_curl_once();
  CurlHandle curl(curl_easy_init());
  if (!curl) return fail("could not set up the HTTP client");
  HttpReply reply;
  std::pair<std::string*, size_t> sink{&reply.body, options.max_body_bytes};
  char curl_error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  set_common_options(c, url, curl_error, options.https_only);
  // Overrides what set_common_options has just set, so it has to come after it. A redirect is then
  // returned as the reply itself.
  if (!options.follow_redirects) curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  HeaderList headers;
  std::vector<std::string> lines = options.headers;
  if (post_body) lines.push_back("Expect:");  // the body goes at once, never after a 100 Continue
  for (const std::string& line : lines) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    // On failure the old list is untouched and still owned by headers, which frees it.
    if (grown == nullptr) return fail("could not set up the HTTP client");
    (void)headers.release();
    // Appending to a list returns the same head, so ownership is released first; a reset alone
    // would free the list it is meant to keep.
    headers.reset(grown);
  }
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (post_body) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // curl reads the body from the caller's string without copying it, so the string must last
    // through the transfer. The explicit size lets the body contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, post_body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
  }
  // Bounds the whole request, body included, unlike a file download, which has a limit only for
  // connecting and for the reply head.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, options.timeout_secs);
  // Turns away a reply whose announced length is too large; append_limited catches one that
  // announces no length.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body_bytes));
  curl_easy_setopt(c, CURLOPT_FAILONERROR, options.fail_on_error_status ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &append_limited);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  if (rc == CURLE_WRITE_ERROR || rc == CURLE_FILESIZE_EXCEEDED) {
    // The caller may prefer to see the status of an oversized reply. The partial body is cleared
    // so that it cannot be taken for a whole one.
    if (options.oversize_is_reply && reply.status != 0) {
      reply.body.clear();
      reply.too_large = true;
      return reply;
    }
    return fail("the reply is larger than " + std::to_string(options.max_body_bytes) + " bytes");
  }
  if (rc != CURLE_OK) return fail(std::string(curl_error[0] ? curl_error : curl_easy_strerror(rc)));
  return reply;
}

}  // namespace

Result<HttpReply> http_get(const std::string& url, const HttpGetOptions& options) {
  return http_call(url, nullptr, options);
}

Result<HttpReply> http_post(const std::string& url, const std::string& body, const HttpGetOptions& options) {
  return http_call(url, &body, options);
}

Result<std::string> http_get_text(const std::string& url, size_t max_bytes) {
  HttpGetOptions options;
  options.timeout_secs = 120;
  options.max_body_bytes = max_bytes;
  Result<HttpReply> reply = http_get(url, options);
  if (!reply) return fail("Download failed: " + reply.error());
  // Any status other than 200 is an error here, even another success code such as 204.
  if (reply->status != 200) return fail("Download failed: HTTP " + std::to_string(reply->status));
  return std::move(reply->body);
}

// Refuses control characters, tab included, and accepts bytes from 0x80 up. Without the cast, a
// platform with signed char would see those bytes as negative and refuse UTF-8 text.
bool header_text_is_sendable(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

namespace {

struct UrlDeleter {
  void operator()(CURLU* parsed) const { curl_url_cleanup(parsed); }
};

// The URL's scheme and host as the client reads them (lower case); none when it is no URL.
std::optional<std::pair<std::string, std::string>> scheme_and_host(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
  std::pair<std::string, std::string> parts(scheme ? scheme : "", host ? host : "");
  // curl allocated both strings, so curl_free has to release them; it accepts null for a part that
  // was not found.
  curl_free(scheme);
  curl_free(host);
  for (char& c : parts.second) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return parts;
}

bool is_this_computer(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

}  // namespace

bool is_local_http(const std::string& url) {
  const auto parts = scheme_and_host(url);
  return parts && parts->first == "http" && is_this_computer(parts->second);
}

Status check_key_address(const std::string& url, bool allow_plain_http, std::string_view service) {
  const auto parts = scheme_and_host(url);
  if (!parts) return fail("the " + std::string(service) + " address \"" + url + "\" is not a URL");
  const auto& [scheme, host] = *parts;
  if (scheme == "https") return {};
  // Plain http passes for this computer without any flag; allow_plain_http extends that to every
  // host. Schemes other than http and https fail in either case.
  if (scheme == "http" && (is_this_computer(host) || allow_plain_http)) return {};
  return fail("the " + std::string(service) + " address must use https");
}

}  // namespace kv

#pragma once
// HTTP(S) transfers of the program's own: resumable file downloads and small text fetches.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "download/download_job.h"
#include "platform/result.h"
#include "platform/version.h"

namespace kv {

// Sent with every request the program makes for downloads, stock search and updates.
inline constexpr const char* USER_AGENT = kUserAgent;

// Downloads `url` into `destination` (normally a ".part" file), resuming from the bytes the
// file already holds with a Range request. `progress.done` becomes base + the bytes on disk;
// `progress.total` is set from the reply's length when `base` is 0. The transfer stops with
// "Cancelled" when `progress.cancel` is set. A server that cannot resume where the file ends
// (a 416 whose total differs from the file, or a 206 starting elsewhere) is asked once more
// for the whole file. Success means the body was complete: its size matched the stated length.
// Never deletes the destination. Blocks; call it on a worker thread. `https_only` refuses plain
// HTTP, redirects included (addresses taken from remote replies).
Status http_download_resumable(const std::string& url, const std::filesystem::path& destination,
                               uint64_t base, DownloadProgress& progress, bool https_only = false);

// One GET whose reply is read into memory, for API replies and thumbnails.
struct HttpGetOptions {
  std::vector<std::string> headers;  // "Name: value" lines besides the User-Agent
  long timeout_secs = 30;            // the whole call, body included
  size_t max_body_bytes = 8u << 20;  // a longer body fails the call
  bool https_only = false;           // refuse plain HTTP, redirects included
  bool fail_on_error_status = false; // statuses of 400 and above fail like transport errors
  bool follow_redirects = true;      // off for requests that carry a key
  bool oversize_is_reply = false;    // a body past the limit gives the reply with `too_large` set
};
struct HttpReply {
  long status = 0;
  std::string body;
  bool too_large = false;  // the body passed max_body_bytes (only with oversize_is_reply)
};
// Whether the text can go into a request header as it is: no control characters, so that a
// value (a stored key, say) cannot end its line and add headers of its own.
bool header_text_is_sendable(std::string_view text);

// Fails with the client's error text (no connection, time-out, TLS, too many redirects), with
// "the reply is larger than N bytes" past the limit, or with the status when asked to; a header
// line that is not sendable fails the call before anything is sent.
Result<HttpReply> http_get(const std::string& url, const HttpGetOptions& options);

// The same as a POST of `body` (sent as it is, with the headers the options give).
Result<HttpReply> http_post(const std::string& url, const std::string& body, const HttpGetOptions& options);

// GETs a small text (at most `max_bytes`, status 200 only), e.g. a published checksum list.
Result<std::string> http_get_text(const std::string& url, size_t max_bytes = 1 << 20);

// Whether a request may go to a service's address `url` (one that carries a key, or one set from
// the environment): https, or plain http to this computer (to any host when `allow_plain_http`
// is set for a local test server). The texts name `service` ("the {service} address must use
// https").
Status check_key_address(const std::string& url, bool allow_plain_http, std::string_view service);

// Whether `url` is plain http to this computer (127.0.0.1, ::1 or localhost): a stand-in for a
// service, whose own replies may then point at this computer over plain http too.
bool is_local_http(const std::string& url);

}  // namespace kv

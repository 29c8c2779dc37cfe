/*
 * Plays the server side of a transfer from a background thread. A test registers a route under a
 * path, builds the address with url() and afterwards reads the logged requests. For each
 * connection the thread reads one request head, logs it and copies the matching route under the
 * mutex, then replies with the lock released. Routes and log are shared by the test and the server
 * thread, so both go through that mutex; an atomic flag ends the loop.
 */
#pragma once
// A small HTTP/1.1 server for tests: serves byte strings by path on 127.0.0.1, answers Range
// requests, and can cut a reply short to play an interrupted transfer. One connection at a
// time, "Connection: close" on every reply; it stops when destroyed. Test-only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kv::testing {

// A status other than 200 makes the server send a fixed error text and ignore the body, range and
// cut settings.
struct TestRoute {
  std::string body;
  bool ranges = true;                   // honour "Range: bytes=N-"
  std::optional<size_t> cut_first_at;   // the first reply sends only this many body bytes
  int status = 200;                     // for error replies
  std::string content_range_override;   // sent instead of the real Content-Range (tests of bad servers)

  static TestRoute of(std::string body) {
    TestRoute route;
    route.body = std::move(body);
    return route;
  }
  static TestRoute error(int status) {
    TestRoute route;
    route.status = status;
    return route;
  }
  // These modifiers work on temporaries and move the route along, so a chain such as
  // TestRoute::of(body).no_ranges() does not copy the body again.
  TestRoute no_ranges() && { ranges = false; return std::move(*this); }
  TestRoute cut_first(size_t bytes) && { cut_first_at = bytes; return std::move(*this); }
  TestRoute content_range(std::string value) && { content_range_override = std::move(value); return std::move(*this); }
};

struct TestRequest {
  std::string path;
  std::optional<std::string> range;  // the Range header's value
  std::string user_agent;
};

class TestHttpServer {
 public:
  TestHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back below, so several
    // servers can run at once.
    address.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, when the socket listens and the port is known; a client may connect as soon as
    // the constructor returns.
    thread_ = std::thread([this] { serve(); });
  }
  ~TestHttpServer() {
    // The flag comes first so that the join can end, and the socket is closed only after it, as
    // the thread polls that descriptor until it leaves its loop.
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  // Replaces an earlier route for the path but keeps the log, so a cut has no effect on a path
  // that was already requested.
  void route(const std::string& path, TestRoute route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Returns a copy, because the server thread may append to the log at any moment.
  std::vector<TestRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd ready{listener_, POLLIN, 0};
      // Waking every 50 ms lets the loop see the stop flag; a plain accept could block forever and
      // the destructor with it.
      if (::poll(&ready, 1, 50) <= 0) continue;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // Two seconds per receive or send, so a silent client cannot hold the only serving thread.
      timeval timeout{2, 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
      handle(client);
      ::close(client);
    }
  }

  // The name must be given in lower case, as it is looked up in a lower-cased copy; the value is
  // cut from the original and keeps its case. The leading line break ties the match to the start
  // of a line. A missing header and an empty one both give an empty string.
  static std::string header_value(const std::string& head, const std::string& name) {
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t at = lower.find("\r\n" + name + ":");
    if (at == std::string::npos) return {};
    // The 3 covers the CR, the LF and the colon around the name.
    size_t begin = at + 3 + name.size();
    size_t end = head.find("\r\n", begin);
    std::string value = head.substr(begin, end - begin);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    return value;
  }

  void handle(int client) {
    std::string head;
    char chunk[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
      // A client that closes or times out before the blank line gets no reply and is not logged.
      if (n <= 0) return;
      head.append(chunk, static_cast<size_t>(n));
    }
    TestRequest request;
    size_t space = head.find(' ');
    // For "GET /f HTTP/1.1" the spaces are at 3 and 6, so this takes 2 characters from position 4:
    // "/f".
    request.path = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
    std::string range = header_value(head, "range");
    if (!range.empty()) request.range = range;
    request.user_agent = header_value(head, "user-agent");

    TestRoute route;
    bool found = false;
    bool first = false;
    {
      std::lock_guard lock(mutex_);
      // Counted before the request is logged; afterwards it would find itself and never be the
      // first.
      first = std::count_if(requests_.begin(), requests_.end(),
                            [&](const TestRequest& r) { return r.path == request.path; }) == 0;
      requests_.push_back(request);
      if (auto it = routes_.find(request.path); it != routes_.end()) {
        route = it->second;
        found = true;
      }
    }
    if (!found) return reply(client, 404, "", "not found", std::nullopt);
    if (route.status != 200) return reply(client, route.status, "", "error page", std::nullopt);

    size_t size = route.body.size();
    size_t start = 0;
    std::string extra;
    int status = 200;
    if (route.ranges && request.range && request.range->starts_with("bytes=")) {
      // For "bytes=1500000-" the number starts at position 6 and the conversion stops at the dash.
      start = std::stoull(request.range->substr(6));
      if (start >= size) {
        std::string value = route.content_range_override.empty() ? "bytes */" + std::to_string(size)
                                                                 : route.content_range_override;
        return reply(client, 416, "Content-Range: " + value + "\r\n", "", std::nullopt);
      }
      status = 206;
      // The end position is inclusive: a start of 1234 in 4000 bytes gives "bytes 1234-3999/4000".
      // An override changes only this header; the body still begins at the requested start.
      extra = "Content-Range: " + (route.content_range_override.empty()
                                       ? "bytes " + std::to_string(start) + "-" + std::to_string(size - 1) +
                                             "/" + std::to_string(size)
                                       : route.content_range_override) + "\r\n";
    }
    std::optional<size_t> cut = first ? route.cut_first_at : std::nullopt;
    reply(client, status, extra, route.body.substr(start), cut);
  }

  static void reply(int client, int status, const std::string& extra, const std::string& body,
                    std::optional<size_t> cut) {
    // The length is that of the uncut body, which is how the client can tell that a cut reply is
    // incomplete.
    std::string text = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra + "\r\n";
    text += body.substr(0, cut ? std::min(*cut, body.size()) : body.size());
    size_t sent = 0;
    while (sent < text.size()) {
      // A send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a client that
      // hung up into an error return, where SIGPIPE would end the test process.
      ssize_t n = ::send(client, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::map<std::string, TestRoute> routes_;
  std::vector<TestRequest> requests_;
  std::thread thread_;
};

}  // namespace kv::testing

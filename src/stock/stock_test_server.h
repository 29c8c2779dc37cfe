/*
 * Serves canned replies on a free loopback port and records each request before it is routed. The
 * constructor binds the port, the test adds routes, start() begins listening on a thread, and the
 * destructor ends it. The record is shared between server threads and the test, under a mutex.
 */
#pragma once
// Test-only: an HTTP server on 127.0.0.1 (cpp-httplib) that records what it was asked.
#include <httplib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv::stock::testing {

struct SeenRequest {
  std::string target;  // path and query as sent
  std::string authorization;
  std::string user_agent;
};

class StockTestServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  StockTestServer() {
    // Runs before route matching, so requests without a route are recorded too; Unhandled lets
    // routing go on.
    server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
      std::lock_guard lock(mutex_);
      seen_.push_back({request.target, request.get_header_value("Authorization"),
                       request.get_header_value("User-Agent")});
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // Binding here makes base() valid before start(), so replies can contain the server's own
    // address.
    port_ = server_.bind_to_any_port("127.0.0.1");
  }
  ~StockTestServer() {
    // Listening blocks its thread until stop(), so joining first would hang.
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  // Routes are added before start().
  void get(const std::string& pattern, Handler handler) { server_.Get(pattern, std::move(handler)); }
  void reply(const std::string& path, int status, std::string body, std::string type = "application/json") {
    get(path, [=](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_content(body, type);
    });
  }
  void start() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<SeenRequest> seen_;
};

}  // namespace kv::stock::testing

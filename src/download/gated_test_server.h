#pragma once
// Test-only: an HTTP server on 127.0.0.1 (cpp-httplib) whose one file stops after its first
// megabyte until the test opens the gate, so that a transfer can be caught in its middle. Range
// requests are answered; a client that goes away while the gate is shut ends its reply.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kv::testing {

class GatedServer {
 public:
  static constexpr size_t kGate = 1 << 20;

  explicit GatedServer(std::string body, std::string path = "/big.bin")
      : body_(std::move(body)), path_(std::move(path)) {
    server_.Get(path_, [this](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(body_.size(), "application/octet-stream",
                                    [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                      if (offset >= kGate && !wait_for_gate(sink)) return false;
                                      const size_t end = offset < kGate ? std::min(kGate, offset + length)
                                                                        : offset + std::min<size_t>(length, 65536);
                                      sink.write(body_.data() + offset, std::min(end, body_.size()) - offset);
                                      return true;
                                    });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~GatedServer() {
    open_gate();
    server_.stop();
    thread_.join();
  }
  void open_gate() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url() const { return base() + path_; }

 private:
  // True once the gate opens; false when the client has gone first.
  bool wait_for_gate(httplib::DataSink& sink) {
    std::unique_lock lock(mutex_);
    while (!opened_.wait_for(lock, std::chrono::milliseconds(100), [&] { return open_; })) {
      if (sink.is_writable && !sink.is_writable()) return false;
    }
    return true;
  }

  std::string body_;
  std::string path_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

}  // namespace kv::testing

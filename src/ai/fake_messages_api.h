/*
 * Lets a test script the cloud's side of a conversation: it queues replies, points the code under
 * test at endpoint() and afterwards compares the recorded requests. Requests are handled on the
 * server's own threads, so the queue and the record share one mutex. Construction returns only
 * when the server is running, and destruction first releases replies that hang, then joins the
 * thread. The free functions at the end build JSON bodies for the scripted replies.
 */
#pragma once
// A stand-in for the Messages API in tests: an HTTP server on 127.0.0.1 that answers each POST
// to "/v1/messages" with the next scripted reply and records what it was sent. Test-only.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ai/messages_api.h"
#include "platform/test_wait.h"

namespace kv::ai::testing {

struct ScriptedReply {
  int status = 200;
  std::string body;
  bool never_ends = false;  // sends the start of a body and then nothing until the server stops

  static ScriptedReply json(const Json& value, int status = 200) { return {status, value.dump(), false}; }
  static ScriptedReply raw(std::string body, int status) { return {status, std::move(body), false}; }
  // The JSON breaks off inside an open array, so the client has the start of a reply and keeps
  // waiting for the rest.
  static ScriptedReply hanging() { return {200, "{\"content\": [", true}; }
};

struct ReceivedRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;  // without Host and the server's own entries
  std::string body;
};

class FakeMessagesApi {
 public:
  FakeMessagesApi() {
    // An idle kept-alive connection is given up after one second, so it cannot hold a server
    // thread for long.
    server_.set_keep_alive_timeout(1);
    server_.Post(std::string(kMessagesPath), [this](const httplib::Request& request, httplib::Response& response) {
      answer(request, response);
    });
    // The system picks a free port, so servers in parallel tests do not collide. Binding before
    // the thread starts means port_ is set before anyone can ask for endpoint().
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the server runs would be lost, and the destructor would wait for ever.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeMessagesApi() {
    // Must come before the join: a hanging reply loops until it sees this flag, and the listening
    // thread cannot finish while one is still running.
    stopping_ = true;
    server_.stop();
    thread_.join();
  }

  MessagesEndpoint endpoint() const { return {"http://127.0.0.1:" + std::to_string(port_), std::nullopt}; }

  void reply(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
  }
  // Returns a copy, so a test can look through it while the server goes on recording.
  std::vector<ReceivedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Waits until `count` requests have arrived (at most kv::testing::kPatience).
  bool wait_for_requests(std::size_t count) const {
    return kv::testing::wait_until([&] { return requests().size() >= count; }, kv::testing::kPatience,
                                   std::chrono::milliseconds(10));
  }

 private:
  void answer(const httplib::Request& request, httplib::Response& response) {
    ReceivedRequest received{request.method, request.path, {}, request.body};
    for (const auto& [name, value] : request.headers) {
      // Host holds the random port and the other four are added by the server library, so they
      // would differ between runs or were never sent by the client.
      if (name == "Host" || name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
          name == "LOCAL_PORT") {
        continue;
      }
      received.headers.emplace(name, value);
    }
    // With the queue empty the client gets an error at once instead of waiting for a reply.
    ScriptedReply scripted{500, R"({"type":"error","error":{"type":"api_error","message":"no reply scripted"}})"};
    {
      // One lock covers recording and taking the reply, so the nth recorded request gets the nth
      // reply even when requests overlap. A client that has its answer will also find its request
      // in requests().
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(received));
      if (!replies_.empty()) {
        scripted = std::move(replies_.front());
        replies_.pop_front();
      }
    }
    response.status = scripted.status;
    if (!scripted.never_ends) {
      response.set_content(scripted.body, "application/json");
      return;
    }
    // The library calls the provider after this function has returned, so the body is captured by
    // value.
    response.set_chunked_content_provider("application/json", [this, body = scripted.body](size_t, httplib::DataSink& sink) {
      sink.write(body.data(), body.size());
      while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // False ends the response; true would make the library ask for more.
      return false;
    });
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::deque<ScriptedReply> replies_;
  std::vector<ReceivedRequest> requests_;
};

// The Messages API's reply objects.
inline Json text_block(std::string text) { return Json{{"type", "text"}, {"text", std::move(text)}}; }
inline Json tool_use_block(std::string id, Json input) {
  return Json{{"type", "tool_use"}, {"id", std::move(id)}, {"name", "submit_shader"}, {"input", std::move(input)}};
}
inline Json message_reply(Json content, std::string stop_reason = "end_turn") {
  return Json{{"id", "msg_test"},       {"type", "message"},
              {"role", "assistant"},    {"model", std::string(kCloudModel)},
              {"content", std::move(content)}, {"stop_reason", std::move(stop_reason)},
              {"usage", {{"input_tokens", 10}, {"output_tokens", 20}}}};
}
// ScriptedReply::json defaults to status 200, so an error body needs its HTTP status passed along.
inline Json api_error(std::string type, std::string message) {
  return Json{{"type", "error"}, {"error", {{"type", std::move(type)}, {"message", std::move(message)}}}};
}

}  // namespace kv::ai::testing

#pragma once
// Golden files of the AI tests: under src/ai/testdata, rewritten when KAVALEON_UPDATE_GOLDEN is set.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ai/agent.h"
#include "ai/fake_messages_api.h"
#include "platform/test_wait.h"

namespace kv::ai::testing {

inline std::filesystem::path golden_path(const std::string& name) {
  return std::filesystem::path(KAVALEON_SOURCE_DIR) / "src" / "ai" / "testdata" / name;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void expect_golden(const std::string& name, const std::string& text) {
  const std::filesystem::path path = golden_path(name);
  if (std::getenv("KAVALEON_UPDATE_GOLDEN") != nullptr) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  EXPECT_EQ(text, read_text(path)) << "golden " << path;
}

// The request as a golden text: the method and path, the headers (one "name: value" line each,
// in the server's order) and a blank line, then the body as it came.
inline std::string request_text(const ReceivedRequest& request) {
  std::string text = request.method + " " + request.path + "\n";
  for (const auto& [name, value] : request.headers) text += name + ": " + value + "\n";
  return text + "\n" + request.body + "\n";
}

// A job's outcome: a value when `error` is empty, else exactly that error.
template <class T>
void expect_outcome(const Result<T>& result, const std::string& error) {
  if (error.empty()) {
    EXPECT_TRUE(result) << result.error();
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), error);
  }
}

// A channel for an agent's events and the statuses it holds.
struct StatusSink {
  std::pair<AiEventChannel::Sender, AiEventChannel::Receiver> channel = AiEventChannel::make(kUnboundedEvents);
  AiEventChannel::Sender* sender() { return &channel.first; }
  std::vector<std::string> take() {
    std::vector<std::string> texts;
    while (std::optional<AiEvent> event = channel.second.try_receive()) {
      texts.push_back(std::get<AiEvent::Status>(event->value).text);
    }
    return texts;
  }
};

// Every event of a job until its channel closes (at most kv::testing::kPatience).
inline std::vector<AiEvent> drain(AiEventChannel::Receiver& events) {
  std::vector<AiEvent> taken;
  const auto deadline = std::chrono::steady_clock::now() + kv::testing::kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    AiEventChannel::Receiver::Empty empty = AiEventChannel::Receiver::Empty::Open;
    if (std::optional<AiEvent> event = events.try_receive(&empty)) {
      taken.push_back(std::move(*event));
    } else if (empty == AiEventChannel::Receiver::Empty::Closed) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return taken;
}

}  // namespace kv::ai::testing

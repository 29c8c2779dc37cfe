#include "platform/thread.h"

#include <pthread.h>

#include <atomic>
#include <system_error>
#include <utility>

namespace kv::platform {
namespace {

std::atomic<bool> refuse_starts{false};

// pthread_setname_np refuses names longer than 15 bytes; keep the start of a longer one.
void name_current_thread(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace

Result<std::thread> start_named_thread(std::string_view name, std::function<void()> body,
                                       std::string_view failure) {
  if (refuse_starts.load()) return fail(std::string(failure));
  try {
    return std::thread([name = std::string(name), body = std::move(body)] {
      name_current_thread(name);
      body();
    });
  } catch (const std::system_error&) {
    return fail(std::string(failure));
  }
}

Status spawn_named_thread(std::string_view name, std::function<void()> body, std::string_view failure) {
  Result<std::thread> started = start_named_thread(name, std::move(body), failure);
  if (!started) return fail(started.error());
  started->detach();
  return {};
}

void refuse_thread_starts_for_tests(bool refuse) { refuse_starts.store(refuse); }

}  // namespace kv::platform

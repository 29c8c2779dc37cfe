/*
 * Puts a gate and a name around std::thread, and turns a refused start into a failure value with
 * the caller's message. A start first passes an atomic counter shared by all threads, then asks
 * the system; the new thread names itself before it runs the body. The detached form goes through
 * the joinable one, so both obey the same gate.
 */
#include "platform/thread.h"

#include <pthread.h>

#include <atomic>
#include <system_error>
#include <utility>

namespace kv::platform {
namespace {

// Thread starts the tests still allow; below zero, any number.
std::atomic<int> starts_allowed{-1};

bool start_allowed() {
  int left = starts_allowed.load();
  while (left >= 0) {
    if (left == 0) return false;
    // A failed exchange reloads `left`, so the loop judges the fresh count and two starters cannot
    // both take the last permit.
    if (starts_allowed.compare_exchange_weak(left, left - 1)) return true;
  }
  return true;
}

// pthread_setname_np refuses names longer than 15 bytes; keep the start of a longer one.
void name_current_thread(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace

Result<std::thread> start_named_thread(std::string_view name, std::function<void()> body,
                                       std::string_view failure) {
  if (!start_allowed()) return fail(std::string(failure));
  try {
    // The name is copied because the text behind the view may be gone before the thread runs.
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
  // Destroying a std::thread that is still joinable terminates the program, so it is detached
  // before `started` goes.
  started->detach();
  return {};
}

void refuse_thread_starts_for_tests(bool refuse) { starts_allowed.store(refuse ? 0 : -1); }

void allow_thread_starts_for_tests(int count) { starts_allowed.store(count); }

}  // namespace kv::platform

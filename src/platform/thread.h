#pragma once
// The one way the program starts a worker thread. A thread the system refuses to start is a
// failure value carrying the starter's own message ("failed to spawn decode thread"), never an
// abort: the caller reports it and the show goes on.
//
// Names are those of the jobs ("video-decode", "download", "ai-shader", ...): the kernel keeps at
// most 15 bytes of them, and tools such as top and gdb show them.
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/result.h"

namespace kv::platform {

// Starts a joinable thread named `name` running `body`; `failure` is the message when the system
// refuses the thread.
Result<std::thread> start_named_thread(std::string_view name, std::function<void()> body,
                                       std::string_view failure);

// The same, detached: the thread cleans up after itself when `body` returns.
Status spawn_named_thread(std::string_view name, std::function<void()> body, std::string_view failure);

// Tests: while set, every start is refused (the failure message is the caller's). Starts made on
// other threads are refused too.
void refuse_thread_starts_for_tests(bool refuse);
// Tests: the next `count` starts go ahead, every later one is refused until
// refuse_thread_starts_for_tests(false).
void allow_thread_starts_for_tests(int count);

}  // namespace kv::platform

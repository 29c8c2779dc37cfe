#pragma once
// For tests: waiting for what a test needs (a frame decoded, a level reached, a file written),
// with a deadline long enough for a slow, loaded machine.
#include <chrono>
#include <thread>

namespace kv::testing {

// How long a test waits for something that a quiet machine does within a second or so. A
// loaded machine (a CI runner beside other jobs, software rendering at a few frames a second)
// can take a hundred times longer; a test that waits for its condition passes as soon as it
// holds, so only a failing test waits this long.
inline constexpr std::chrono::seconds kPatience{120};

// Asks `done` every `every` until it holds (true) or `limit` has passed (false; `done` is asked
// once more at the end).
template <class Done>
bool wait_until(Done&& done, std::chrono::milliseconds limit = kPatience,
                std::chrono::milliseconds every = std::chrono::milliseconds(2)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(every);
  }
  return done();
}

}  // namespace kv::testing

#pragma once
// The engine's compile threads: a few workers shared by custom-shader and ISF compiles, so that a
// composition full of new shaders (or an undo that brings many back) neither starts a thread per
// shader nor fails when the system refuses one more thread.
//
// A worker takes the name of the job it runs ("shader-compile", "isf-compile"). Workers start
// when work arrives and no worker is free, up to the pool's size, and live until the pool goes.
//
// Threads: submit() is called by the owner (the engine, on the UI thread); jobs run on the
// workers. The pool's destructor drops the jobs still queued, tells the running ones to stop
// (stop_requested) and waits for them, but at most kRunningJobGrace: a translation cannot be
// stopped halfway, and one of a large shader must not hold the program's exit. Workers whose
// job is still running then are left to end by themselves; they hold the pool's shared state,
// and a job holds only values of its own (its result goes to a channel whose receiver may be
// gone). A job that waits for something slow (a test render child) asks stop_requested and gives
// up.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/result.h"

namespace kv {

// How long the pool's destructor waits for the jobs that are running.
inline constexpr std::chrono::milliseconds kRunningJobGrace{2000};

// Starts one joinable thread running `body`, or says why it could not.
using ThreadStarter = std::function<Result<std::thread>(std::function<void()> body)>;

// A named thread (platform::start_named_thread), with the system's refusal as an error.
Result<std::thread> start_thread(std::function<void()> body);

// The number of compile workers: half the processors, at least 2 and at most 4.
size_t default_compile_threads();

class CompilePool {
 public:
  struct Job {
    const char* thread_name = "";  // the worker's name while it runs the job (at most 15 bytes)
    const char* failure = "";      // the error of submit() when no worker can run the job
    std::function<void()> body;    // must not throw; an escaping exception is swallowed
  };

  explicit CompilePool(size_t max_threads = default_compile_threads(), ThreadStarter starter = start_thread);
  ~CompilePool();
  CompilePool(const CompilePool&) = delete;
  CompilePool& operator=(const CompilePool&) = delete;

  // Queues the job and starts a worker when none is free and fewer than max_threads() run. Fails
  // with the job's `failure` text, dropping the job, only when no worker runs and none could be
  // started; with at least one worker the job waits for it.
  Status submit(Job job);

  size_t max_threads() const { return max_threads_; }
  // True once the pool is being destroyed; the function may be kept and asked from any thread.
  std::function<bool()> stop_requested() const;
  size_t threads() const;  // workers started so far
  // Tests: how later workers are started.
  void set_starter(ThreadStarter starter);

 private:
  struct State;  // shared with the workers, which may outlive the pool (see above)
  static void work(const std::shared_ptr<State>& state);

  const size_t max_threads_;
  std::shared_ptr<State> state_;
};

}  // namespace kv

// The compile workers: a queue, a condition variable and up to max_threads joinable threads.
#include "engine/compile_pool.h"

#include "platform/thread.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace kv {

Result<std::thread> start_thread(std::function<void()> body) {
  return platform::start_named_thread("compile", std::move(body), "failed to spawn compile thread");
}

size_t default_compile_threads() { return std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 2, 4); }

struct CompilePool::State {
  std::mutex mutex;
  std::condition_variable changed;   // a job queued, or the pool stopping
  std::condition_variable left;      // a worker left its loop
  ThreadStarter starter;             // guarded by mutex
  std::deque<Job> queue;             // guarded by mutex
  std::vector<std::thread> workers;  // guarded by mutex
  size_t idle = 0;                   // workers waiting for a job; guarded by mutex
  size_t working = 0;                // workers that have not left their loop; guarded by mutex
  bool stopping = false;             // guarded by mutex
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

CompilePool::CompilePool(size_t max_threads, ThreadStarter starter)
    : max_threads_(std::max<size_t>(max_threads, 1)), state_(std::make_shared<State>()) {
  state_->starter = std::move(starter);
}

CompilePool::~CompilePool() {
  std::deque<Job> dropped;
  std::vector<std::thread> workers;
  bool all_left = false;
  {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->stop->store(true);
    dropped.swap(state_->queue);
    workers.swap(state_->workers);
    state_->changed.notify_all();
    all_left = state_->left.wait_for(lock, kRunningJobGrace, [&] { return state_->working == 0; });
  }
  for (std::thread& worker : workers) {
    if (!worker.joinable()) continue;
    if (all_left) {
      worker.join();
    } else {
      worker.detach();  // its job ends by itself; the worker then leaves and lets go of the state
    }
  }
}

Status CompilePool::submit(Job job) {
  std::unique_lock lock(state_->mutex);
  if (state_->stopping) return fail(job.failure);
  state_->queue.push_back(std::move(job));
  if (state_->queue.size() > state_->idle && state_->workers.size() < max_threads_) {
    // The new worker waits for the lock, so it cannot miss the job.
    Result<std::thread> started =
        state_->starter ? state_->starter([state = state_] { work(state); }) : fail("no thread starter");
    if (started) {
      state_->workers.push_back(std::move(*started));
      ++state_->working;
    } else if (state_->workers.empty()) {
      Job refused = std::move(state_->queue.back());
      state_->queue.pop_back();
      lock.unlock();
      return fail(refused.failure);
    }
  }
  lock.unlock();
  state_->changed.notify_one();
  return {};
}

std::function<bool()> CompilePool::stop_requested() const {
  return [stop = state_->stop] { return stop->load(); };
}

size_t CompilePool::threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->workers.size();
}

void CompilePool::set_starter(ThreadStarter starter) {
  std::lock_guard lock(state_->mutex);
  state_->starter = std::move(starter);
}

void CompilePool::work(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    ++state->idle;
    state->changed.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
    --state->idle;
    if (state->stopping) break;
    Job job = std::move(state->queue.front());
    state->queue.pop_front();
    lock.unlock();
    pthread_setname_np(pthread_self(), job.thread_name);
    try {
      if (job.body) job.body();
    } catch (...) {
      // A job reports its own failures; an escaping exception must not end the program.
    }
    job = {};  // its captures go before the lock is taken again
    lock.lock();
  }
  --state->working;
  state->left.notify_all();
}

}  // namespace kv

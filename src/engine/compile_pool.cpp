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

CompilePool::CompilePool(size_t max_threads, ThreadStarter starter)
    : max_threads_(std::max<size_t>(max_threads, 1)), starter_(std::move(starter)) {}

CompilePool::~CompilePool() {
  std::deque<Job> dropped;
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    stop_->store(true);
    dropped.swap(queue_);
    workers.swap(workers_);
  }
  changed_.notify_all();
  for (std::thread& worker : workers) {
    if (worker.joinable()) worker.join();
  }
}

Status CompilePool::submit(Job job) {
  std::unique_lock lock(mutex_);
  if (stopping_) return fail(job.failure);
  queue_.push_back(std::move(job));
  if (queue_.size() > idle_ && workers_.size() < max_threads_) {
    // The new worker waits for the lock, so it cannot miss the job.
    Result<std::thread> started = starter_ ? starter_([this] { work(); }) : fail("no thread starter");
    if (started) {
      workers_.push_back(std::move(*started));
    } else if (workers_.empty()) {
      Job refused = std::move(queue_.back());
      queue_.pop_back();
      lock.unlock();
      return fail(refused.failure);
    }
  }
  lock.unlock();
  changed_.notify_one();
  return {};
}

std::function<bool()> CompilePool::stop_requested() const {
  return [stop = stop_] { return stop->load(); };
}

size_t CompilePool::threads() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

void CompilePool::set_starter(ThreadStarter starter) {
  std::lock_guard lock(mutex_);
  starter_ = std::move(starter);
}

void CompilePool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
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
}

}  // namespace kv

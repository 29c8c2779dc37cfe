/*
 * Runs jobs on a worker thread that takes them from a single waiting slot; mutex_ guards the slot,
 * the finishing flag and the count, and is released while a job runs.
 */
#include "platform/store_saver.h"

#include "platform/thread.h"

namespace kv::platform {

Result<std::unique_ptr<StoreSaver>> StoreSaver::start(KvStore& store) {
  std::unique_ptr<StoreSaver> saver(new StoreSaver(store));
  Result<std::thread> thread =
      start_named_thread("settings-save", [raw = saver.get()] { raw->run(); }, "failed to spawn settings save thread");
  if (!thread) return fail(thread.error());
  saver->thread_ = std::move(*thread);
  return saver;
}

StoreSaver::~StoreSaver() { finish(); }

void StoreSaver::submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (!finishing_) {
      waiting_ = std::move(job);
      wake_.notify_all();
      return;
    }
  }
  job(store_);
  std::lock_guard lock(mutex_);
  ++jobs_run_;
}

void StoreSaver::finish() {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
    wake_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

std::uint64_t StoreSaver::jobs_run() const {
  std::lock_guard lock(mutex_);
  return jobs_run_;
}

void StoreSaver::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return waiting_.has_value() || finishing_; });
    if (!waiting_) return;  // finishing, and nothing is left to write
    Job job = std::move(*waiting_);
    // Emptying the slot before unlocking lets submit() fill it during the write: if B and then C
    // arrive while A runs, A and C run and the count is 2.
    waiting_.reset();
    lock.unlock();
    job(store_);
    lock.lock();
    ++jobs_run_;
  }
}

}  // namespace kv::platform

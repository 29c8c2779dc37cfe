#pragma once
// For tests: a key/value store in memory whose flush waits while the test holds it, to show
// that nobody but the saving thread waits for a write.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/kv_store.h"

namespace kv::testing {

class HeldKvStore final : public platform::KvStore {
 public:
  std::optional<std::string> get(std::string_view key) const override {
    std::lock_guard lock(mutex_);
    return memory_.get(key);
  }
  void set(std::string_view key, std::string value) override {
    std::lock_guard lock(mutex_);
    memory_.set(key, std::move(value));
  }
  // Waits while held (at most 5 minutes, longer than a test holds it on a loaded machine, so
  // that a test of a thread that waits for it ends); counts the flushes that began.
  Status flush() override {
    std::unique_lock lock(mutex_);
    ++flushes_;
    changed_.notify_all();
    if (!changed_.wait_for(lock, std::chrono::minutes(5), [&] { return !held_; })) return fail("held too long");
    return {};
  }

  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits until `count` flushes have begun.
  void wait_for_flushes(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return flushes_ >= count; });
  }
  int flushes() const {
    std::lock_guard lock(mutex_);
    return flushes_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  platform::MemoryKvStore memory_;  // guarded by mutex_
  bool held_ = false;               // guarded by mutex_
  int flushes_ = 0;                 // guarded by mutex_
};

}  // namespace kv::testing

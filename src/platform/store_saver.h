#pragma once
// Writes the key/value store on a "settings-save" thread of its own, so that the UI thread never
// waits on the disk or the credential store: the UI thread takes a copy of what is to be saved and
// hands over a job that writes it.
//
// One job runs at a time, in the order handed over. A job handed over while another runs waits;
// a newer job replaces a waiting one (a save writes every value, so the newer holds all the older
// had). The store belongs to the worker while it runs: nothing else may touch it until finish().
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/kv_store.h"
#include "platform/result.h"

namespace kv::platform {

class StoreSaver {
 public:
  using Job = std::function<void(KvStore&)>;

  // Starts the worker for `store`, which must outlive it. Fails when the thread cannot start.
  static Result<std::unique_ptr<StoreSaver>> start(KvStore& store);
  ~StoreSaver();  // finish()
  StoreSaver(const StoreSaver&) = delete;
  StoreSaver& operator=(const StoreSaver&) = delete;

  // Hands `job` over without waiting for any write. After finish() the job runs at once, on the
  // caller's thread.
  void submit(Job job);
  // Runs what is still waiting, then ends the worker; returns once all of it is written.
  void finish();
  // Jobs run so far.
  std::uint64_t jobs_run() const;

 private:
  explicit StoreSaver(KvStore& store) : store_(store) {}
  void run();

  KvStore& store_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Job> waiting_;  // guarded by mutex_
  bool finishing_ = false;      // guarded by mutex_
  std::uint64_t jobs_run_ = 0;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace kv::platform

#pragma once
// A download running on a worker thread, as the UI sees it: shared progress counters and a
// result slot that the worker fills once, at its end.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace kv {

// Shared between the UI and one worker. The UI only displays the counters; the worker reads
// `cancel` before each piece of the body.
struct DownloadProgress {
  std::atomic<uint64_t> done{0};   // bytes on disk, counting earlier files and resumed bytes
  std::atomic<uint64_t> total{0};  // expected bytes; 0 while unknown
  std::atomic<bool> cancel{false};
};

// The fraction of a download's progress bar: done over total (a total of 0 counts as 1), at most 1.
float download_fraction(uint64_t done, uint64_t total);

// The worker's outcome: the finished file or folder, or an error text. Empty while it runs.
class DownloadResultSlot {
 public:
  void set(Result<std::filesystem::path> outcome) {
    std::lock_guard lock(mutex_);
    outcome_ = std::move(outcome);
  }
  std::optional<Result<std::filesystem::path>> get() const {
    std::lock_guard lock(mutex_);
    return outcome_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Result<std::filesystem::path>> outcome_;
};

struct DownloadState {
  enum class Kind { Running, Failed, Done };
  Kind kind = Kind::Running;
  std::string error;           // when Failed
  std::filesystem::path path;  // when Done
};

struct DownloadJob {
  std::string label;
  std::shared_ptr<DownloadProgress> progress = std::make_shared<DownloadProgress>();
  std::shared_ptr<DownloadResultSlot> result = std::make_shared<DownloadResultSlot>();
};

DownloadState poll_download_job(const DownloadJob& job);

// Moves every finished job out of `jobs`, appending (label, state) to `finished` in list order;
// running jobs keep their order.
void take_finished_downloads(std::vector<DownloadJob>& jobs,
                             std::vector<std::pair<std::string, DownloadState>>& finished);

// Removes the finished jobs and discards their results.
void drop_finished_downloads(std::vector<DownloadJob>& jobs);

}  // namespace kv

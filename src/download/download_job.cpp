/*
 * Polls worker result slots without waiting and sorts finished jobs from running ones, using an
 * empty slot as the sign that a worker is still busy.
 */
#include "download/download_job.h"

#include <algorithm>

namespace kv {

DownloadState poll_download_job(const DownloadJob& job) {
  DownloadState state;
  auto outcome = job.result->get();
  if (!outcome) return state;
  if (*outcome) {
    state.kind = DownloadState::Kind::Done;
    // The first star opens the optional, the second the result.
    state.path = **outcome;
  } else {
    state.kind = DownloadState::Kind::Failed;
    state.error = outcome->error();
  }
  return state;
}

void take_finished_downloads(std::vector<DownloadJob>& jobs,
                             std::vector<std::pair<std::string, DownloadState>>& finished) {
  // Rebuilding the list keeps the running jobs in order.
  std::vector<DownloadJob> running;
  running.reserve(jobs.size());
  for (DownloadJob& job : jobs) {
    DownloadState state = poll_download_job(job);
    if (state.kind == DownloadState::Kind::Running) {
      running.push_back(std::move(job));
    } else {
      finished.emplace_back(job.label, std::move(state));
    }
  }
  jobs = std::move(running);
}

void drop_finished_downloads(std::vector<DownloadJob>& jobs) {
  std::vector<std::pair<std::string, DownloadState>> discarded;
  take_finished_downloads(jobs, discarded);
}

float download_fraction(uint64_t done, uint64_t total) {
  // Treating 0 as 1 avoids dividing by zero: 0 of 0 gives 0, and 5 of 0 is capped at 1.
  const double whole = total == 0 ? 1.0 : static_cast<double>(total);
  return static_cast<float>(std::min(1.0, static_cast<double>(done) / whole));
}

}  // namespace kv

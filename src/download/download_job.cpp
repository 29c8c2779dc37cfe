#include "download/download_job.h"

namespace kv {

DownloadState poll_download_job(const DownloadJob& job) {
  DownloadState state;
  auto outcome = job.result->get();
  if (!outcome) return state;
  if (*outcome) {
    state.kind = DownloadState::Kind::Done;
    state.path = **outcome;
  } else {
    state.kind = DownloadState::Kind::Failed;
    state.error = outcome->error();
  }
  return state;
}

void take_finished_downloads(std::vector<DownloadJob>& jobs,
                             std::vector<std::pair<std::string, DownloadState>>& finished) {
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

}  // namespace kv

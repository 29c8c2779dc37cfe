#pragma once
// Test-only: waiting for a download job to end.
#include <chrono>
#include <thread>

#include "download/download_job.h"
#include "platform/test_wait.h"

namespace kv::testing {

// The job's state once it has ended, or Running after kPatience.
inline DownloadState wait_for(const DownloadJob& job) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  DownloadState state = poll_download_job(job);
  while (state.kind == DownloadState::Kind::Running && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    state = poll_download_job(job);
  }
  return state;
}

}  // namespace kv::testing

/*
 * Bounds two lists of messages: plain notices, where repeats are skipped and the oldest make room,
 * and GPU texts, gathered under a mutex until take() empties them.
 */
#include "engine/notices.h"

#include <algorithm>

namespace kv {

void add_notice(std::vector<std::string>& notices, std::string text) {
  // A repeat keeps its old place and is not moved to the end.
  if (std::find(notices.begin(), notices.end(), text) != notices.end()) return;
  while (notices.size() >= kMaxNotices) notices.erase(notices.begin());
  notices.push_back(std::move(text));
}

void GpuErrorList::add_error(std::string_view message) {
  std::lock_guard lock(mutex_);
  // Counts errors rather than texts_, so device-lost entries use up no places.
  if (errors_ >= kMaxPendingGpuErrors) return;
  texts_.push_back("GPU error: " + std::string(message));
  ++errors_;
}

void GpuErrorList::add_device_lost(std::string_view reason, std::string_view message) {
  std::lock_guard lock(mutex_);
  texts_.push_back("GPU device lost (" + std::string(reason) + "): " + std::string(message) + ". Restart Kavaleon.");
}

std::vector<std::string> GpuErrorList::take() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> taken;
  taken.swap(texts_);
  errors_ = 0;
  return taken;
}

}  // namespace kv

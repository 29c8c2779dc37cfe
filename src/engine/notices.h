#pragma once
// The engine's short messages for the status line, and the GPU errors the device reports from
// its own threads until the next frame takes them.
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

inline constexpr size_t kMaxNotices = 20;
inline constexpr size_t kMaxPendingGpuErrors = 20;

// Adds `text` unless the list holds it already; at kMaxNotices entries the oldest goes first.
void add_notice(std::vector<std::string>& notices, std::string text);

// Filled by the device's callbacks, drained by the UI thread once a frame. Any thread.
class GpuErrorList {
 public:
  // Keeps "GPU error: {message}" while fewer than kMaxPendingGpuErrors are waiting; later errors
  // are dropped until the list is taken.
  void add_error(std::string_view message);
  // Always kept, whatever the list holds: "GPU device lost ({reason}): {message}. Restart Kavaleon."
  void add_device_lost(std::string_view reason, std::string_view message);
  // Everything waiting, oldest first; leaves the list empty.
  std::vector<std::string> take();

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;  // guarded by mutex_
  size_t errors_ = 0;               // guarded by mutex_: how many of texts_ are errors
};

}  // namespace kv

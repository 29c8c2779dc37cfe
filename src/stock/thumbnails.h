#pragma once
// Thumbnails of the stock results: fetched by four "stock-thumb" workers, decoded and fitted
// into 256 x 144 before they reach the UI thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/result.h"

namespace kv::stock {

struct ThumbRequest {
  std::string key;  // the result's stock_item_key
  std::string url;  // its thumb_url
};

struct ThumbResult {
  std::string key;
  std::array<std::uint32_t, 2> size{};  // width, height
  std::vector<std::uint8_t> rgba;       // rows top to bottom, straight alpha
};

inline constexpr std::uint32_t kThumbWidth = 256;
inline constexpr std::uint32_t kThumbHeight = 144;
inline constexpr size_t kMaxThumbBodyBytes = 8u << 20;
// A thumbnail that would decode to more pixels than this (a decompression bomb) is refused
// before its pixels are read.
inline constexpr std::uint64_t kMaxThumbSourcePixels = 4096ull * 4096ull;

// What a batch's workers share with its receiver.
class ThumbBatch {
 public:
  explicit ThumbBatch(std::vector<ThumbRequest> requests) : queue_(std::move(requests)) {}
  // The last request still queued, unless the receiver has gone.
  bool take(ThumbRequest& request);
  // False when the receiver has gone.
  bool send(ThumbResult result);
  void worker_ended();
  void receiver_gone();

  std::vector<ThumbResult> take_results();
  bool all_workers_ended() const;
  void add_worker() { ++workers_; }

 private:
  mutable std::mutex mutex_;
  std::vector<ThumbRequest> queue_;
  std::vector<ThumbResult> results_;
  int workers_ = 0;
  bool receiver_alive_ = true;
};

// The UI's end of a batch: dropping it stops the workers after their current fetch.
class ThumbReceiver {
 public:
  explicit ThumbReceiver(std::shared_ptr<ThumbBatch> batch) : batch_(std::move(batch)) {}
  ThumbReceiver(ThumbReceiver&&) noexcept = default;
  ThumbReceiver& operator=(ThumbReceiver&& other) noexcept;
  ~ThumbReceiver();
  // Every thumbnail that has arrived, without waiting.
  std::vector<ThumbResult> take_all() { return batch_->take_results(); }
  // Every worker has ended (after the last take_all, nothing more comes).
  bool finished() const { return batch_->all_workers_ended(); }

 private:
  std::shared_ptr<ThumbBatch> batch_;
};

struct ThumbFetchRules {
  bool allow_plain_http = false;  // to any host: local test servers only
  bool local_http = false;        // to this computer: the service is a stand-in here
};

// Starts four "stock-thumb" workers over the requests, served from the end of the list.
// Failures to fetch are dropped silently. When no worker can start, this fails with "failed to
// spawn thumbnail thread"; when only some start, they fetch the whole batch.
Result<ThumbReceiver> spawn_thumbnail_workers(std::vector<ThumbRequest> requests, ThumbFetchRules rules);

// One thumbnail, blocking: 30 s for the whole call, at most 8 MiB of body, decoded by its
// content and scaled to fit 256 x 144.
Result<ThumbResult> fetch_thumbnail(const std::string& key, const std::string& url, ThumbFetchRules rules);

// Decodes a picture held in memory (PNG, JPEG, GIF, WebP, BMP, ...) and fits it into the box.
Result<ThumbResult> decode_thumbnail(const std::string& key, const std::string& bytes);

}  // namespace kv::stock

/*
 * Fetches thumbnails on a few threads and scales each to fit the thumbnail box. The threads share
 * one ThumbBatch: they take requests from its queue and put results back, while the
 * ThumbReceiver's owner collects them. Its mutex guards the queue, the results, the worker count
 * and the flag saying that the receiver still exists. Dropping the receiver empties the batch, and
 * workers stop at their next take or send.
 */
#include "stock/thumbnails.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <utility>

#include "download/downloads.h"
#include "engine/image_codec.h"
#include "download/http_download.h"
#include "platform/thread.h"

namespace kv::stock {
namespace fs = std::filesystem;

bool ThumbBatch::take(ThumbRequest& request) {
  std::lock_guard lock(mutex_);
  if (!receiver_alive_ || queue_.empty()) return false;
  request = std::move(queue_.back());
  queue_.pop_back();
  return true;
}

// False means nobody will collect results any more, which tells the worker to stop.
bool ThumbBatch::send(ThumbResult result) {
  std::lock_guard lock(mutex_);
  if (!receiver_alive_) return false;
  results_.push_back(std::move(result));
  return true;
}

void ThumbBatch::worker_ended() {
  std::lock_guard lock(mutex_);
  --workers_;
}

void ThumbBatch::receiver_gone() {
  std::lock_guard lock(mutex_);
  receiver_alive_ = false;
  queue_.clear();
  results_.clear();
}

std::vector<ThumbResult> ThumbBatch::take_results() {
  std::lock_guard lock(mutex_);
  return std::exchange(results_, {});
}

// A worker sends before its count drops, so once this is true no further result arrives; those
// already sent may still be waiting in take_results.
bool ThumbBatch::all_workers_ended() const {
  std::lock_guard lock(mutex_);
  return workers_ <= 0;
}

ThumbReceiver& ThumbReceiver::operator=(ThumbReceiver&& other) noexcept {
  if (this != &other) {
    if (batch_) batch_->receiver_gone();
    batch_ = std::move(other.batch_);
  }
  return *this;
}

ThumbReceiver::~ThumbReceiver() {
  if (batch_) batch_->receiver_gone();
}

namespace {

constexpr int kThumbWorkers = 4;
constexpr std::uint64_t kLargeThumbSourcePixels = 2048ull * 2048ull;

// Lowers the worker count on destruction, however the thread's closure comes to its end.
struct WorkerEnd {
  explicit WorkerEnd(std::shared_ptr<ThumbBatch> batch) : batch(std::move(batch)) {}
  ~WorkerEnd() { batch->worker_ended(); }
  std::shared_ptr<ThumbBatch> batch;
};
constexpr long kThumbTimeoutSecs = 30;

}  // namespace

Result<ThumbResult> decode_thumbnail(const std::string& key, const std::string& bytes) {
  // The format is taken from the bytes, not from the address or a content type.
  const char* ext = image_format_of(bytes);
  if (ext == nullptr) return fail("The thumbnail is not a picture this program reads");
  auto codec = image_codec();
  if (!codec) return std::unexpected(codec.error());
  // Large pictures (a thumbnail address that names the full file) decode one at a time, so four
  // workers never hold four of them.
  static std::mutex large_decodes;
  // Declared outside the check so that the lock outlives it and covers the decoding and scaling,
  // until this function returns.
  std::unique_lock<std::mutex> large;
  auto check = [&](std::uint32_t width, std::uint32_t height, std::uint32_t depth, std::uint32_t) -> Status {
    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and pass the limit. A
    // depth of 0 counts as 1.
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height) * std::uint64_t(std::max(depth, 1u));
    if (pixels > kMaxThumbSourcePixels) {
      return fail("The thumbnail is too large: " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    }
    if (pixels > kLargeThumbSourcePixels) large = std::unique_lock(large_decodes);
    return {};
  };
  ImageCodecCall call(check);
  Result<RgbaImage> decoded =
      call.take((*codec)->decode_memory(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), ext,
                                        call.output()));
  if (!decoded) {
    const std::string& error = decoded.error();
    return fail(error == "The picture has no pixels" ? std::string("The thumbnail has no pixels") : error);
  }
  RgbaImage& image = *decoded;

  // The smaller ratio keeps the whole picture inside the box. It may exceed 1, so a picture half
  // the box in both directions is doubled. Sides are at least 1, or a very thin picture would
  // round to 0.
  const double factor = std::min(double(kThumbWidth) / image.width, double(kThumbHeight) / image.height);
  const auto fit = [&](std::uint32_t side) {
    return std::max<std::uint32_t>(1, std::uint32_t(std::lround(side * factor)));
  };
  const std::uint32_t w = std::min(fit(image.width), kThumbWidth);
  const std::uint32_t h = std::min(fit(image.height), kThumbHeight);
  ThumbResult result;
  result.key = key;
  result.size = {w, h};
  if (w == image.width && h == image.height) {
    result.rgba = std::move(image.bytes);
    return result;
  }
  ImageCodecCall scaling;
  Result<RgbaImage> scaled =
      scaling.take((*codec)->resize(image.bytes.data(), image.width, image.height, w, h, "", scaling.output()));
  if (!scaled) return fail("The thumbnail could not be scaled: " + scaled.error());
  result.rgba = std::move(scaled->bytes);
  return result;
}

Result<ThumbResult> fetch_thumbnail(const std::string& key, const std::string& url, ThumbFetchRules rules) {
  // Plain HTTP needs either the general permission or a local address under local_http; the same
  // answer governs the address check and the request.
  const bool plain_http = rules.allow_plain_http || (rules.local_http && is_local_http(url));
  if (Status address = check_remote_url(url, plain_http); !address) return std::unexpected(address.error());
  HttpGetOptions options;
  options.timeout_secs = kThumbTimeoutSecs;
  options.max_body_bytes = kMaxThumbBodyBytes;
  options.https_only = !plain_http;
  Result<HttpReply> reply = http_get(url, options);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200) return fail("HTTP " + std::to_string(reply->status));
  return decode_thumbnail(key, reply->body);
}

namespace {

// The body of each "stock-thumb" thread: fetches the batch's requests until none is left or the
// receiver is gone. A thumbnail that fails is left out.
void thumbnail_worker(ThumbBatch& batch, ThumbFetchRules rules) {
  ThumbRequest request;
  while (batch.take(request)) {
    Result<ThumbResult> thumb;
    try {
      thumb = fetch_thumbnail(request.key, request.url, rules);
    } catch (const std::exception& e) {
      // An exception becomes an ordinary failure, so the worker goes on to its next request.
      thumb = fail(e.what());
    }
    if (thumb && !batch.send(std::move(*thumb))) break;
  }
}

}  // namespace

Result<ThumbReceiver> spawn_thumbnail_workers(std::vector<ThumbRequest> requests, ThumbFetchRules rules) {
  auto batch = std::make_shared<ThumbBatch>(std::move(requests));
  // Created before the threads, so the early return below destroys it and closes the batch.
  ThumbReceiver receiver(batch);
  for (int i = 0; i < kThumbWorkers; ++i) {
    // Counted before the thread starts, or the receiver could see no workers while one is still
    // starting.
    batch->add_worker();
    // The closure ends the worker's count when it dies, also when the thread never started.
    auto ending = std::make_shared<WorkerEnd>(batch);
    Status started = platform::spawn_named_thread(
        "stock-thumb",
        [batch, rules, ending] { thumbnail_worker(*batch, rules); },
        "failed to spawn thumbnail thread");
    // Fewer workers still fetch every thumbnail; only a batch without any is a failure.
    if (!started && i == 0) return std::unexpected(started.error());
    if (!started) break;
  }
  return receiver;
}

}  // namespace kv::stock

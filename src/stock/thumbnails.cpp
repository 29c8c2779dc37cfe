#include "stock/thumbnails.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <utility>

#include "download/downloads.h"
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

struct WorkerEnd {
  explicit WorkerEnd(std::shared_ptr<ThumbBatch> batch) : batch(std::move(batch)) {}
  ~WorkerEnd() { batch->worker_ended(); }
  std::shared_ptr<ThumbBatch> batch;
};
constexpr long kThumbTimeoutSecs = 30;

// The decoder for the bytes' own format, by their signature.
const char* format_of(const std::string& bytes) {
  auto starts = [&](std::string_view magic, size_t at = 0) {
    return bytes.size() >= at + magic.size() && std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n")) return "png";
  if (starts("\xff\xd8\xff")) return "jpg";
  if (starts("GIF87a") || starts("GIF89a")) return "gif";
  if (starts("RIFF") && starts("WEBP", 8)) return "webp";
  if (starts("BM")) return "bmp";
  if (starts("II*\0", 0) || starts("MM\0*", 0)) return "tif";
  return nullptr;
}

struct TempFile {
  fs::path path;
  ~TempFile() {
    std::error_code ec;
    if (!path.empty()) fs::remove(path, ec);
  }
};

Result<std::unique_ptr<OIIO::ImageInput>> open_picture(const std::string& bytes, const char* ext,
                                                      OIIO::Filesystem::IOMemReader& reader, TempFile& temp) {
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto input = OIIO::ImageInput::create(ext);
  if (!input) return fail("No decoder for this picture: " + OIIO::geterror());
  std::string name = std::string("thumbnail.") + ext;
  if (input->supports("ioproxy")) {
    OIIO::Filesystem::IOProxy* proxy = &reader;
    config.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy);
  } else {
    // Decoders that read only from files get a private temporary copy.
    static std::atomic<unsigned> counter{0};
    temp.path = fs::temp_directory_path() /
                ("kavaleon-thumb-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "." + ext);
    std::ofstream out(temp.path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return fail("The picture could not be kept for decoding");
    name = temp.path.string();
  }
  OIIO::ImageSpec spec;
  if (!input->open(name, spec, config)) {
    std::string error = input->geterror();
    return fail(error.empty() ? "The picture could not be read" : error);
  }
  return input;
}

}  // namespace

Result<ThumbResult> decode_thumbnail(const std::string& key, const std::string& bytes) {
  const char* ext = format_of(bytes);
  if (ext == nullptr) return fail("The thumbnail is not a picture this program reads");
  OIIO::Filesystem::IOMemReader reader(bytes.data(), bytes.size());
  TempFile temp;
  Result<std::unique_ptr<OIIO::ImageInput>> opened = open_picture(bytes, ext, reader, temp);
  if (!opened) return std::unexpected(opened.error());
  OIIO::ImageInput& input = **opened;
  const OIIO::ImageSpec& spec = input.spec();
  if (spec.width <= 0 || spec.height <= 0 || spec.nchannels <= 0) return fail("The thumbnail has no pixels");
  const std::uint64_t pixels = std::uint64_t(spec.width) * std::uint64_t(spec.height) *
                               std::uint64_t(std::max(spec.depth, 1));
  if (pixels > kMaxThumbSourcePixels) {
    return fail("The thumbnail is too large: " + std::to_string(spec.width) + " x " + std::to_string(spec.height) +
                " pixels");
  }
  // Large pictures (a thumbnail address that names the full file) decode one at a time, so four
  // workers never hold four of them.
  static std::mutex large_decodes;
  std::unique_lock<std::mutex> large;
  if (pixels > kLargeThumbSourcePixels) large = std::unique_lock(large_decodes);
  const int channels = std::min(spec.nchannels, 4);
  const size_t count = size_t(spec.width) * size_t(spec.height);
  std::vector<std::uint8_t> raw(count * size_t(channels));
  if (!input.read_image(0, 0, 0, channels, OIIO::TypeDesc::UINT8, raw.data())) {
    std::string error = input.geterror();
    return fail(error.empty() ? "The thumbnail is damaged" : error);
  }
  input.close();
  std::vector<std::uint8_t> rgba(count * 4);
  for (size_t i = 0; i < count; ++i) {
    const std::uint8_t* s = &raw[i * size_t(channels)];
    std::uint8_t* d = &rgba[i * 4];
    switch (channels) {
      case 1: d[0] = d[1] = d[2] = s[0]; d[3] = 255; break;
      case 2: d[0] = d[1] = d[2] = s[0]; d[3] = s[1]; break;
      case 3: d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; d[3] = 255; break;
      default: std::memcpy(d, s, 4); break;
    }
  }
  raw = {};

  const double factor = std::min(double(kThumbWidth) / spec.width, double(kThumbHeight) / spec.height);
  const auto fit = [&](int side) { return std::max<std::uint32_t>(1, std::uint32_t(std::lround(side * factor))); };
  const std::uint32_t w = std::min(fit(spec.width), kThumbWidth);
  const std::uint32_t h = std::min(fit(spec.height), kThumbHeight);
  ThumbResult result;
  result.key = key;
  result.size = {w, h};
  if (w == std::uint32_t(spec.width) && h == std::uint32_t(spec.height)) {
    result.rgba = std::move(rgba);
    return result;
  }
  OIIO::ImageSpec source_spec(spec.width, spec.height, 4, OIIO::TypeDesc::UINT8);
  OIIO::ImageBuf source(source_spec, rgba.data());
  OIIO::ImageSpec target_spec(int(w), int(h), 4, OIIO::TypeDesc::UINT8);
  OIIO::ImageBuf target(target_spec);
  if (!OIIO::ImageBufAlgo::resize(target, source)) return fail("The thumbnail could not be scaled: " + target.geterror());
  result.rgba.resize(size_t(w) * h * 4);
  if (!target.get_pixels(OIIO::ROI(0, int(w), 0, int(h), 0, 1, 0, 4), OIIO::TypeDesc::UINT8, result.rgba.data())) {
    return fail("The thumbnail could not be scaled: " + target.geterror());
  }
  return result;
}

Result<ThumbResult> fetch_thumbnail(const std::string& key, const std::string& url, ThumbFetchRules rules) {
  if (Status address = check_remote_url(url, rules.allow_plain_http); !address) return std::unexpected(address.error());
  HttpGetOptions options;
  options.timeout_secs = kThumbTimeoutSecs;
  options.max_body_bytes = kMaxThumbBodyBytes;
  options.https_only = !rules.allow_plain_http;
  Result<HttpReply> reply = http_get(url, options);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200) return fail("HTTP " + std::to_string(reply->status));
  return decode_thumbnail(key, reply->body);
}

Result<ThumbReceiver> spawn_thumbnail_workers(std::vector<ThumbRequest> requests, ThumbFetchRules rules) {
  auto batch = std::make_shared<ThumbBatch>(std::move(requests));
  ThumbReceiver receiver(batch);
  for (int i = 0; i < kThumbWorkers; ++i) {
    batch->add_worker();
    // The closure ends the worker's count when it dies, also when the thread never started.
    auto ending = std::make_shared<WorkerEnd>(batch);
    Status started = platform::spawn_named_thread(
        "stock-thumb",
        [batch, rules, ending] {
          ThumbRequest request;
          while (batch->take(request)) {
            Result<ThumbResult> thumb;
            try {
              thumb = fetch_thumbnail(request.key, request.url, rules);
            } catch (const std::exception& e) {
              thumb = fail(e.what());
            }
            if (thumb && !batch->send(std::move(*thumb))) break;
          }
        },
        "failed to spawn thumbnail thread");
    if (!started) return std::unexpected(started.error());
  }
  return receiver;
}

}  // namespace kv::stock

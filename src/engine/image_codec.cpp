// Finding and loading the image codec module.
#include "engine/image_codec.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>

namespace kv {
namespace {

// Finds the codec module on disk, loads it at most once for the shared process codec, and turns
// its callback results into Result values. image_codec() picks a path, hands it to
// load_image_codec() and keeps the outcome under a lock. For each table call an ImageCodecCall
// lends its output(): while the module runs it calls back into pixels() or error(), and take()
// then reads what they left, given the call's return value.
std::optional<std::filesystem::path> program_folder() {
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return program.parent_path();
}

// Beside the program first (where an installed program keeps it), then the build tree's.
std::filesystem::path codec_path() {
  if (auto folder = program_folder()) {
    std::filesystem::path beside = *folder / kImageCodecFileName;
    std::error_code error;
    if (std::filesystem::exists(beside, error)) return beside;
  }
  return KV_IMAGE_CODEC_BUILD_PATH;
}

// The process's one codec, behind one lock, made on first use.
struct ProcessCodec {
  std::mutex mutex;
  std::optional<Result<const KvImageCodecApi*>> codec;  // guarded by mutex
  // Atomic and outside the mutex, so image_codec_loaded() can answer without waiting while another
  // thread holds the lock to load the module.
  std::atomic<bool> loaded{false};
};
ProcessCodec& process_codec() {
  static ProcessCodec codec;
  return codec;
}

}  // namespace

Result<const KvImageCodecApi*> load_image_codec(const std::filesystem::path& path) {
  // RTLD_NOW makes a missing library function fail here, with a message, instead of at a later
  // call into the module.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = ::dlerror();
    return fail("Image decoding is not available: " + std::string(why != nullptr ? why : path.string()));
  }
  using Entry = const KvImageCodecApi* (*)();
  auto entry = reinterpret_cast<Entry>(::dlsym(module, "kv_image_codec_api"));
  const KvImageCodecApi* api = entry != nullptr ? entry() : nullptr;
  // The version is compared before any function pointer is used, since another version's table may
  // be laid out differently.
  if (api == nullptr || api->version != kKvImageCodecVersion) {
    return fail("Image decoding is not available: " + path.string() + " is not this program's image codec");
  }
  return api;
}

Result<const KvImageCodecApi*> image_codec() {
  ProcessCodec& process = process_codec();
  std::lock_guard lock(process.mutex);
  // Tests whether a load was tried, not whether it succeeded.
  if (!process.codec) {
    process.codec = load_image_codec(codec_path());
    if (*process.codec) process.loaded = true;
  }
  return *process.codec;
}

bool image_codec_loaded() { return process_codec().loaded; }

// output_ carries this object's address, so the object must stay in place until the codec call
// returns.
ImageCodecCall::ImageCodecCall(Check check) : check_(std::move(check)), output_{this, &ImageCodecCall::pixels, &ImageCodecCall::error} {}

uint8_t* ImageCodecCall::pixels(void* context, uint32_t width, uint32_t height, uint32_t depth, uint32_t channels) {
  auto* call = static_cast<ImageCodecCall*>(context);
  if (call->check_) {
    if (Status checked = call->check_(width, height, depth, channels); !checked) {
      call->error_ = checked.error();
      return nullptr;
    }
  }
  try {  // nothing may be thrown back into the module
    // Widening to size_t first keeps the product from wrapping in 32 bits: 40000 x 40000 x 4 is
    // 6,400,000,000.
    call->image_.bytes.assign(size_t{width} * height * 4, 0);
  } catch (const std::bad_alloc&) {
    call->error_ = "There is not enough memory for a picture of " + std::to_string(width) + " x " +
                   std::to_string(height) + " pixels";
    return nullptr;
  }
  call->image_.width = width;
  call->image_.height = height;
  return call->image_.bytes.data();
}

void ImageCodecCall::error(void* context, const char* text, size_t length) {
  static_cast<ImageCodecCall*>(context)->error_.assign(text, length);
}

Result<RgbaImage> ImageCodecCall::take(int returned) {
  // A refusal in pixels() also arrives here as 0, with error_ already set.
  if (returned == 0) return fail(error_.empty() ? std::string("The image codec failed without saying why") : error_);
  return std::move(image_);
}

}  // namespace kv

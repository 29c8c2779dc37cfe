#pragma once
// Picture decoding, scaling and PNG writing through OpenImageIO, which lives in a module of its
// own ("kavaleon-image-codec.so") that is loaded when the first picture needs it. OpenImageIO and
// the many libraries it brings cost the program's start (and every test render child's) nothing.
//
// The module's face is plain C: a table of functions that write their pictures and errors
// through callbacks of the caller, so no memory, exception or library type crosses the border.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/image.h"
#include "platform/result.h"

extern "C" {

// Where a codec call puts its outcome. `pixels` is asked once, with the picture's size before
// its pixels are read (depth is 1 but for volume pictures; channels as stored), and returns room
// for width * height * 4 bytes, or null to refuse the picture (after calling `error` itself).
struct KvImageCodecOutput {
  void* context;
  uint8_t* (*pixels)(void* context, uint32_t width, uint32_t height, uint32_t depth, uint32_t channels);
  void (*error)(void* context, const char* text, size_t length);
};

// Every call returns 1 on success and 0 after reporting an error.
struct KvImageCodecApi {
  uint32_t version;  // kKvImageCodecVersion
  // The first picture of the file at `path`, by the decoder of `extension` (lower case, no
  // dot), as straight 8-bit RGBA, rows top to bottom.
  int (*decode)(const char* path, const char* extension, const KvImageCodecOutput* out);
  // An RGBA8 picture scaled to to_width x to_height with the named filter ("triangle"; empty for
  // the codec's own choice).
  int (*resize)(const uint8_t* rgba, uint32_t width, uint32_t height, uint32_t to_width, uint32_t to_height,
                const char* filter, const KvImageCodecOutput* out);
  // Writes an RGBA8 picture as a PNG file (`pixels` of `out` is not used).
  int (*write_png)(const char* path, const uint8_t* rgba, uint32_t width, uint32_t height,
                   const KvImageCodecOutput* out);
  // Like decode, from the file's bytes in memory (decoders that read only files get a private
  // temporary copy, removed afterwards).
  int (*decode_memory)(const uint8_t* bytes, size_t size, const char* extension, const KvImageCodecOutput* out);
};

// The one symbol the module exports.
const KvImageCodecApi* kv_image_codec_api();
}

namespace kv {

inline constexpr uint32_t kKvImageCodecVersion = 2;
inline constexpr const char* kImageCodecFileName = "kavaleon-image-codec.so";

// Loads the module at `path` and checks its version. Each call loads anew (the system keeps one
// copy); the module is never unloaded.
Result<const KvImageCodecApi*> load_image_codec(const std::filesystem::path& path);

// The codec of this process, loaded on first use: the module beside the running program, else
// the one of the build tree. Thread-safe; a failure is kept and given again to later callers.
Result<const KvImageCodecApi*> image_codec();

// True once image_codec() has loaded the module in this process.
bool image_codec_loaded();

// The outcome of one codec call: the picture it gave, or its error.
class ImageCodecCall {
 public:
  // Asked with the picture's size before its pixels are read; an error refuses the picture.
  using Check = std::function<Status(uint32_t width, uint32_t height, uint32_t depth, uint32_t channels)>;
  explicit ImageCodecCall(Check check = nullptr);
  ImageCodecCall(const ImageCodecCall&) = delete;
  ImageCodecCall& operator=(const ImageCodecCall&) = delete;

  const KvImageCodecOutput* output() const { return &output_; }
  // What the call that returned `returned` gave.
  Result<RgbaImage> take(int returned);

 private:
  static uint8_t* pixels(void* context, uint32_t width, uint32_t height, uint32_t depth, uint32_t channels);
  static void error(void* context, const char* text, size_t length);

  Check check_;
  KvImageCodecOutput output_;
  RgbaImage image_;
  std::string error_;
};

}  // namespace kv

#pragma once
// Still images: decoding a picture file into 8-bit RGBA on an "image-decode" thread.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kv {

// Straight (not premultiplied) 8-bit RGBA, rows top to bottom.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bytes;  // 4 * width * height
};

// Pictures are fitted inside this many pixels each way.
inline constexpr uint32_t kMaxImageSide = 4096;
// A picture whose decoding would need more memory than this is refused.
inline constexpr uint64_t kImageDecodeLimitBytes = 512ull << 20;

// The first picture of the file, decoded by the decoder of its extension (png, jpg, jpeg, gif,
// webp, tif, tiff, exr, qoi, hdr, pnm, pbm, pgm, ppm, bmp, ico, dds), fitted inside 4096 x 4096
// with a triangle filter and converted to RGBA8. Errors are sentences for the notice list.
Result<RgbaImage> decode_image_file(const std::filesystem::path& path);

// The same for a picture held in memory, its format told by its bytes (see image_format_of).
Result<RgbaImage> decode_image_bytes(std::string_view bytes);

// The extension of the picture format that `bytes` start with (png, jpg, gif, webp, bmp, tif),
// or none: for pictures that arrive without a file name.
const char* image_format_of(std::string_view bytes);

}  // namespace kv

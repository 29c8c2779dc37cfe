// Picture files into RGBA8: the image codec module (OpenImageIO) for every format but QOI, qoi.h
// for QOI.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <string_view>

#include "engine/image.h"
#include "engine/image_codec.h"
#include "platform/atomic_file.h"

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

namespace kv {
namespace {

// Turns picture files or bytes in memory into RGBA8 images no larger than kMaxImageSide each way.
// Files are matched by extension against this list, while bytes without a name are matched by
// their leading signature. QOI goes through qoi.h and the rest through the codec module, and both
// routes apply the memory limit before pixels are decoded. The result then passes through
// fit_inside_limit(), which calls the module again only when the picture must shrink.
constexpr std::array<std::string_view, 19> kImageExtensions = {
    "png", "jpg", "jpeg", "gif", "webp", "tif", "tiff", "tga", "exr", "qoi",
    "hdr", "pnm", "pbm", "pgm", "ppm", "bmp", "ico", "dds", "jpe"};

// "photo.PNG" gives "png". A name without an extension gives an empty string, which
// decode_image_file() refuses.
std::string lower_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // non-ASCII bytes can be as plain char.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// Memory that decoding a picture takes: the decoded channels plus the RGBA copy.
Status check_decode_limit(uint64_t width, uint64_t height, uint64_t channels) {
  // Computed in double because header sizes near 2^32 each way would wrap a 64-bit product. With 3
  // channels, 8000 x 8000 x 7 is 448,000,000 bytes and passes; 12000 x 10000 x 7 is 840,000,000
  // and is refused, the limit being 536,870,912.
  double bytes = static_cast<double>(width) * static_cast<double>(height) * static_cast<double>(channels + 4);
  if (bytes > static_cast<double>(kImageDecodeLimitBytes)) {
    return fail("The picture is too large: " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels would need more than 512 MiB to decode");
  }
  return {};
}

// A picture file's bytes. Only a regular file is read (a pipe would hold the decode thread until
// a writer comes), and none larger than the most a picture may take to decode.
Result<std::string> read_picture_file(const std::filesystem::path& path) {
  return platform::read_regular_file(path, kImageDecodeLimitBytes);
}

// Assembles the value byte by byte, most significant first, whatever the host's byte order: 00 00
// 04 00 gives 1024.
uint32_t read_be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

Result<RgbaImage> decode_qoi(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // 14 bytes is the length of a QOI header, so the signature and size reads below stay inside the
  // data.
  if (bytes.size() < 14) return fail("The QOI file is too short to hold a picture");
  if (std::memcmp(data, "qoif", 4) != 0) return fail("The file is not a QOI picture (bad signature)");
  // The size is taken from the raw header so that an oversized picture is refused before
  // qoi_decode() allocates for it. The channel count is 4 because that is what the decoder is
  // asked to produce.
  if (auto limit = check_decode_limit(read_be32(&data[4]), read_be32(&data[8]), 4); !limit) {
    return std::unexpected(limit.error());
  }
  qoi_desc desc{};
  void* pixels = qoi_decode(data, static_cast<int>(bytes.size()), &desc, 4);
  if (!pixels) return fail("The QOI picture is damaged or not supported");
  RgbaImage image;
  image.width = desc.width;
  image.height = desc.height;
  auto* decoded = static_cast<const uint8_t*>(pixels);
  image.bytes.assign(decoded, decoded + size_t{desc.width} * desc.height * 4);
  // qoi.h allocates with malloc by default, so its buffer is released with free once copied.
  std::free(pixels);
  return image;
}

Status check_codec_picture(uint32_t width, uint32_t height, uint32_t depth, uint32_t channels) {
  // Depth multiplies the height because the module reads every slice of a volume: 1000 x 1000 with
  // 100 slices counts as 1000 x 100,000. Widening first keeps that product from wrapping.
  return check_decode_limit(width, uint64_t(height) * depth, channels);
}

Result<RgbaImage> decode_with_codec(std::string_view bytes, const std::string& ext) {
  auto codec = image_codec();
  if (!codec) return std::unexpected(codec.error());
  ImageCodecCall call(check_codec_picture);
  // The decoder of the extension, not whatever format the contents look like.
  return call.take((*codec)->decode_memory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), ext.c_str(),
                                           call.output()));
}

// Fits the picture inside kMaxImageSide x kMaxImageSide, keeping its aspect ratio.
Result<RgbaImage> fit_inside_limit(RgbaImage image) {
  // A picture that already fits returns before the codec is requested, so a small QOI file never
  // loads the module.
  if (image.width <= kMaxImageSide && image.height <= kMaxImageSide) return image;
  // The tighter side sets the scale for both: 8192 x 2048 gives min(0.5, 2) and becomes 4096 x
  // 1024.
  double scale = std::min(double(kMaxImageSide) / image.width, double(kMaxImageSide) / image.height);
  auto fit = [&](uint32_t side) {
    // The lower bound keeps thin pictures alive: 10000 x 1 scales by 0.4096, and the height would
    // otherwise round to 0.
    return std::clamp<uint32_t>(uint32_t(std::lround(side * scale)), 1, kMaxImageSide);
  };
  auto codec = image_codec();
  if (!codec) return std::unexpected(codec.error());
  // No size check is needed, as the target is at most 4096 x 4096, or 64 MiB of RGBA.
  ImageCodecCall call;
  return call.take((*codec)->resize(image.bytes.data(), image.width, image.height, fit(image.width),
                                    fit(image.height), "triangle", call.output()));
}

}  // namespace

Result<RgbaImage> decode_image_file(const std::filesystem::path& path) {
  std::string ext = lower_extension(path);
  if (ext.empty()) return fail("The file name has no extension, so its image format is unknown");
  if (std::find(kImageExtensions.begin(), kImageExtensions.end(), ext) == kImageExtensions.end()) {
    return fail("The file extension \"" + ext + "\" is not a supported image format");
  }
  Result<std::string> bytes = read_picture_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto image = ext == "qoi" ? decode_qoi(*bytes) : decode_with_codec(*bytes, ext);
  if (!image) return image;
  return fit_inside_limit(std::move(*image));
}

// The signature picks the decoder here, so only formats known to image_format_of() are accepted;
// QOI is not among them.
Result<RgbaImage> decode_image_bytes(std::string_view bytes) {
  const char* ext = image_format_of(bytes);
  if (ext == nullptr) return fail("The picture is not in a format this program reads");
  auto codec = image_codec();
  if (!codec) return std::unexpected(codec.error());
  ImageCodecCall call(check_codec_picture);
  auto image = call.take((*codec)->decode_memory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), ext,
                                                 call.output()));
  if (!image) return image;
  return fit_inside_limit(std::move(*image));
}

const char* image_format_of(std::string_view bytes) {
  auto starts = [&](std::string_view magic, size_t at = 0) {
    // The length test comes first because compare() throws when `at` lies beyond the end of the
    // data.
    return bytes.size() >= at + magic.size() && bytes.compare(at, magic.size(), magic) == 0;
  };
  using namespace std::string_view_literals;
  if (starts("\x89PNG\r\n\x1a\n"sv)) return "png";
  if (starts("\xff\xd8\xff"sv)) return "jpg";
  if (starts("GIF87a"sv) || starts("GIF89a"sv)) return "gif";
  // RIFF is a container shared with other formats such as WAV, so the tag at offset 8 must match
  // too.
  if (starts("RIFF"sv) && starts("WEBP"sv, 8)) return "webp";
  if (starts("BM"sv)) return "bmp";
  // TIFF exists in both byte orders. The sv suffix keeps the embedded zero byte in the signature,
  // where a plain C string would end at it.
  if (starts("II*\0"sv) || starts("MM\0*"sv)) return "tif";
  return nullptr;
}

}  // namespace kv

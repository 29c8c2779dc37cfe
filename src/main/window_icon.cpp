/*
 * Decodes a small PNG to RGBA with zlib alone. The chunk walk collects the header and the
 * compressed data, zlib inflates them into rows that each start with a filter byte, the filters
 * are undone in place, and the pixels are then widened to four channels. The header's limits are
 * checked before its sizes are used for allocation, and each stage hands its error straight to the
 * caller.
 */
#include "main/window_icon.h"

#include <zlib.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace kv {
namespace {

constexpr std::array<uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Bounds the memory: the largest picture inflates to 1024 rows of 1 + 1024 * 4 bytes, or 4,195,328
// bytes.
constexpr uint32_t kMaxSide = 1024;

uint32_t read_be32(const uint8_t* p) {
  // Each byte is widened before the shift; a plain uint8_t would become a signed int, and 0x80 <<
  // 24 does not fit in one. Bytes 00 00 01 00 give 256.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

struct Header {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;
};

Result<Header> read_header(const uint8_t* data, uint32_t length) {
  // Has to come first, because the fields below are read up to data[12].
  if (length != 13) return fail("the PNG header is damaged");
  Header header{read_be32(data), read_be32(data + 4), 0};
  const uint8_t depth = data[8], colour = data[9], compression = data[10], filter = data[11], interlace = data[12];
  // Turns the colour type into the number of channels, which is also the bytes per pixel since
  // only depth 8 passes. Palette files, type 3, end in the default case.
  switch (colour) {
    case 0: header.channels = 1; break;
    case 4: header.channels = 2; break;
    case 2: header.channels = 3; break;
    case 6: header.channels = 4; break;
    default: return fail("the PNG's colour type " + std::to_string(colour) + " is not read here");
  }
  if (depth != 8 || compression != 0 || filter != 0 || interlace != 0) {
    return fail("only non-interlaced 8-bit PNGs are read here");
  }
  if (header.width == 0 || header.height == 0 || header.width > kMaxSide || header.height > kMaxSide) {
    return fail("the PNG is " + std::to_string(header.width) + " x " + std::to_string(header.height) + " pixels");
  }
  return header;
}

// Picks the neighbour nearest to a + b - c, with ties going to a, then b. For a = 50, b = 60, c =
// 40 the estimate is 70, the distances are 20, 10 and 30, and b is returned.
uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = int(a) + int(b) - int(c);
  const int pa = std::abs(p - int(a)), pb = std::abs(p - int(b)), pc = std::abs(p - int(c));
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes the row filters in place: each row is a filter byte and `stride` bytes.
Status unfilter(std::vector<uint8_t>& rows, const Header& header) {
  const size_t stride = size_t{header.width} * header.channels;
  const size_t bpp = header.channels;
  for (uint32_t y = 0; y < header.height; ++y) {
    uint8_t* row = &rows[y * (stride + 1)];
    const uint8_t filter = row[0];
    uint8_t* line = row + 1;
    const uint8_t* above = y > 0 ? &rows[(y - 1) * (stride + 1) + 1] : nullptr;
    for (size_t i = 0; i < stride; ++i) {
      // a is the same channel of the pixel to the left, b the byte above, c the one above a;
      // outside the picture they count as 0. All three must already be undone, which is why rows
      // run downwards and bytes left to right.
      const uint8_t a = i >= bpp ? line[i - bpp] : 0;
      const uint8_t b = above ? above[i] : 0;
      const uint8_t c = above && i >= bpp ? above[i - bpp] : 0;
      switch (filter) {
        case 0: break;
        case 1: line[i] = uint8_t(line[i] + a); break;
        case 2: line[i] = uint8_t(line[i] + b); break;
        // The sum is taken as int so that it keeps its carry: 200 and 100 average to 150, where an
        // 8-bit sum would wrap to 44 and give 22.
        case 3: line[i] = uint8_t(line[i] + ((int(a) + int(b)) >> 1)); break;
        case 4: line[i] = uint8_t(line[i] + paeth(a, b, c)); break;
        default: return fail("the PNG has an unknown row filter");
      }
    }
  }
  return {};
}

}  // namespace

Result<IconPixels> read_icon_png(std::span<const uint8_t> png) {
  if (png.size() < kSignature.size() || std::memcmp(png.data(), kSignature.data(), kSignature.size()) != 0) {
    return fail("not a PNG file");
  }
  std::optional<Header> header;
  std::vector<uint8_t> compressed;
  size_t at = kSignature.size();
  bool ended = false;
  while (!ended) {
    // A chunk has 12 bytes besides its data: length, type and checksum, 4 each. `at` never passes
    // the end, so the subtraction cannot wrap.
    if (png.size() - at < 12) return fail("the PNG ends early");
    const uint32_t length = read_be32(&png[at]);
    // Compares with what is left instead of adding to `at`, so a huge length cannot overflow; it
    // also keeps the next `at` within the file.
    if (length > png.size() - at - 12) return fail("the PNG ends early");
    const std::string_view type(reinterpret_cast<const char*>(&png[at + 4]), 4);
    const uint8_t* data = &png[at + 8];
    if (type == "IHDR") {
      auto read = read_header(data, length);
      if (!read) return std::unexpected(read.error());
      header = *read;
    } else if (type == "IDAT") {
      // The pixels are one zlib stream that may be split over several IDAT chunks, so the parts
      // are joined before inflating.
      compressed.insert(compressed.end(), data, data + length);
    } else if (type == "IEND") {
      ended = true;
    }
    at += size_t{length} + 12;
  }
  if (!header) return fail("the PNG has no header");

  const size_t stride = size_t{header->width} * header->channels;
  std::vector<uint8_t> rows(header->height * (stride + 1));
  uLongf size = rows.size();
  // `size` goes in as the room available and comes back as the bytes written. Too much data fails
  // in zlib, too little fails the comparison; a 256 x 256 RGBA picture must give exactly 256 *
  // 1025 = 262,400 bytes.
  if (uncompress(rows.data(), &size, compressed.data(), compressed.size()) != Z_OK || size != rows.size()) {
    return fail("the PNG's pixels are damaged");
  }
  if (auto undone = unfilter(rows, *header); !undone) return std::unexpected(undone.error());

  IconPixels icon{header->width, header->height, std::vector<uint8_t>(size_t{header->width} * header->height * 4)};
  for (uint32_t y = 0; y < header->height; ++y) {
    const uint8_t* line = &rows[y * (stride + 1) + 1];
    for (uint32_t x = 0; x < header->width; ++x) {
      const uint8_t* from = &line[size_t{x} * header->channels];
      uint8_t* to = &icon.rgba[(size_t{y} * header->width + x) * 4];
      const bool grey = header->channels < 3;
      to[0] = from[0];
      to[1] = grey ? from[0] : from[1];
      to[2] = grey ? from[0] : from[2];
      // Alpha is the last channel of four or of two; grey and RGB pictures become opaque.
      to[3] = header->channels == 4 ? from[3] : header->channels == 2 ? from[1] : 255;
    }
  }
  return icon;
}

}  // namespace kv

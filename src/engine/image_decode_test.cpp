// Picture decoding: every supported format from a small fixture written at test time.
#include <gtest/gtest.h>
#include <OpenImageIO/imageio.h>
#include <qoi.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/image.h"
#include "engine/image_codec.h"
#include "platform/test_dir.h"
#include "platform/test_pipe.h"

namespace kv {
namespace {

// Every test works in a directory named after itself, so two tests can both write a "huge.png"
// without meeting each other's file.
class ImageDecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testing::fresh_test_dir("kv_image_test", ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    std::error_code ec;
    // The overload taking an error code reports a failed removal through ec instead of throwing,
    // so a cleanup problem does not fail a test whose checks passed.
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
};

// A 16 x 8 picture: the left half red, the right half green (wide enough for lossy formats).
constexpr int kFixtureW = 16;
constexpr int kFixtureH = 8;
// Needs at least three channels, since red, green and blue are written unconditionally; alpha is
// written only for four. The halves meet between columns 7 and 8, so x = 7 is the last red column
// and x = 8 the first green one.
std::vector<uint8_t> fixture_pixels(int channels) {
  std::vector<uint8_t> pixels(size_t(kFixtureW) * kFixtureH * channels);
  for (int y = 0; y < kFixtureH; ++y) {
    for (int x = 0; x < kFixtureW; ++x) {
      // Rows are packed without padding: with four channels, pixel (13, 2) starts at byte (2 * 16
      // + 13) * 4 = 180.
      uint8_t* p = &pixels[(size_t(y) * kFixtureW + x) * channels];
      bool right = x >= kFixtureW / 2;
      p[0] = right ? 0 : 255;
      p[1] = right ? 255 : 0;
      p[2] = 0;
      if (channels == 4) p[3] = 255;
    }
  }
  return pixels;
}

// OpenImageIO picks the writer from the path's extension. The function returns void because the
// ASSERT macros leave it with a plain return; a failed one ends only this helper, and the calling
// test carries on.
void write_with_oiio(const std::filesystem::path& path, int channels) {
  auto out = OIIO::ImageOutput::create(path.string());
  ASSERT_TRUE(out) << OIIO::geterror();
  OIIO::ImageSpec spec(kFixtureW, kFixtureH, channels, OIIO::TypeDesc::UINT8);
  if (path.extension() == ".jpg" || path.extension() == ".jpeg" || path.extension() == ".webp") {
    // Asks for the highest quality, so that what compression still changes stays within the
    // tolerance of 40 levels that the lossy cases allow.
    spec.attribute("Compression", "jpeg:100");
    spec.attribute("oiio:UnassociatedAlpha", 1);
  }
  ASSERT_TRUE(out->open(path.string(), spec)) << out->geterror();
  auto pixels = fixture_pixels(channels);
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels.data())) << out->geterror();
  // The file has to be complete before the test decodes it, so it is closed here rather than left
  // to the destructor.
  out->close();
}

void write_qoi(const std::filesystem::path& path) {
  auto pixels = fixture_pixels(4);
  qoi_desc desc{kFixtureW, kFixtureH, 4, QOI_SRGB};
  int size = 0;
  // qoi_encode allocates the result with malloc and stores its length in size; the caller owns the
  // buffer, hence the std::free below.
  void* encoded = qoi_encode(pixels.data(), &desc, &size);
  ASSERT_TRUE(encoded);
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed when the function returns.
  std::ofstream(path, std::ios::binary).write(static_cast<const char*>(encoded), size);
  std::free(encoded);
}

// An uncompressed 32-bit DDS (OpenImageIO reads DDS but does not write it).
// Uncompressed RGBA; with several slices, a volume texture whose later slices are all blue.
void write_dds(const std::filesystem::path& path, uint32_t slices = 1) {
  // 32 words make 128 bytes: the 4-byte magic plus the 124-byte header whose size goes into
  // header[1]. The braces zero every field that is not set below.
  std::array<uint32_t, 32> header{};
  header[0] = 0x20534444;  // "DDS "
  header[1] = 124;
  header[2] = 0x1 | 0x2 | 0x4 | 0x1000 | 0x8;  // caps, height, width, pixel format, pitch
  header[3] = kFixtureH;
  header[4] = kFixtureW;
  // The pitch is the length of one row in bytes, 16 * 4 = 64.
  header[5] = kFixtureW * 4;
  header[19] = 32;          // pixel format size
  header[20] = 0x41;        // RGB with alpha
  header[22] = 32;          // bits
  header[23] = 0x000000FF;  // red mask (bytes R, G, B, A)
  header[24] = 0x0000FF00;
  header[25] = 0x00FF0000;
  header[26] = 0xFF000000;
  header[27] = 0x1000;  // texture
  // A single slice stays a plain 2D texture. More slices need the depth flag, the depth itself and
  // both capability bits to agree that this is a volume.
  if (slices > 1) {
    header[2] |= 0x800000;  // depth
    header[6] = slices;
    header[27] |= 0x8;       // of several parts:
    header[28] = 0x200000;   // a volume
  }
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(header.data()), sizeof(header));
  auto pixels = fixture_pixels(4);
  file.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
  const std::vector<uint8_t> blue = {0, 0, 255, 255};
  // One slice is 512 bytes, or 128 pixels, and the first is already written. One slice therefore
  // adds nothing here, while 64 slices add 128 * 63 = 8064 blue pixels. The slice count must be at
  // least 1, because slices - 1 is unsigned and would wrap at 0.
  for (size_t i = 0; i < pixels.size() * (slices - 1) / 4; ++i) file.write(reinterpret_cast<const char*>(blue.data()), 4);
}

TEST_F(ImageDecodeTest, EveryFormatDecodesToItsSizeAndPixels) {
  struct Case {
    const char* name;
    int channels;
    int tolerance;  // lossy formats
  };
  // "TGA" beside "tga" checks that the extension's case does not matter. The three-channel cases
  // also show that a missing alpha comes out as 255. The small tolerances of exr and hdr leave
  // room for rounding, as neither stores plain 8-bit values.
  const Case cases[] = {{"png", 4, 0},  {"jpg", 3, 40}, {"jpeg", 3, 40}, {"gif", 4, 0}, {"webp", 3, 40},
                        {"tif", 4, 0},  {"tiff", 3, 0}, {"tga", 4, 0},  {"TGA", 3, 0}, {"exr", 4, 1},   {"qoi", 4, 0}, {"hdr", 3, 2},
                        {"pnm", 3, 0},  {"ppm", 3, 0},  {"bmp", 4, 0},   {"ico", 4, 0}, {"dds", 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir / (std::string("fixture.") + c.name);
    if (std::string_view(c.name) == "qoi") {
      write_qoi(path);
    } else if (std::string_view(c.name) == "dds") {
      write_dds(path);
    } else {
      write_with_oiio(path, c.channels);
    }
    auto image = decode_image_file(path);
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ(image->width, uint32_t(kFixtureW));
    ASSERT_EQ(image->height, uint32_t(kFixtureH));
    // The decoded picture has four bytes per pixel whatever the file held, so the three-channel
    // cases expect the same size.
    ASSERT_EQ(image->bytes.size(), size_t(kFixtureW) * kFixtureH * 4);
    auto at = [&](int x, int y) { return &image->bytes[(size_t(y) * kFixtureW + x) * 4]; };
    // Both sample points lie at least five columns from the edge at x = 8, where lossy compression
    // may blend the two colours.
    const uint8_t* red = at(2, 5);
    const uint8_t* green = at(13, 2);
    EXPECT_NEAR(red[0], 255, c.tolerance);
    EXPECT_NEAR(red[1], 0, c.tolerance);
    EXPECT_NEAR(red[2], 0, c.tolerance);
    EXPECT_EQ(red[3], 255);
    EXPECT_NEAR(green[0], 0, c.tolerance);
    EXPECT_NEAR(green[1], 255, c.tolerance);
    EXPECT_EQ(green[3], 255);

    // The formats told by their bytes decode from memory alike, through whichever way their
    // decoder takes (some read only files).
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A null result means the format cannot be told from its bytes alone, so there is no decoding
    // from memory to compare.
    if (image_format_of(bytes) == nullptr) continue;
    auto from_memory = decode_image_bytes(bytes);
    ASSERT_TRUE(from_memory) << from_memory.error();
    // Exact even for lossy formats: both routes decode the same encoded bytes, so they must agree
    // to the last bit.
    EXPECT_EQ(from_memory->bytes, image->bytes);
  }
}

// The half-transparent pixel would reveal premultiplied colour: 255 and 64 at alpha 128 would come
// back as about 128 and 32.
TEST_F(ImageDecodeTest, AlphaStaysStraight) {
  for (const char* name : {"half.png", "half.tif"}) {
    SCOPED_TRACE(name);
    auto path = dir / name;
    auto out = OIIO::ImageOutput::create(path.string());
    ASSERT_TRUE(out);
    OIIO::ImageSpec spec(1, 1, 4, OIIO::TypeDesc::UINT8);
    // Declares the pixels as straight alpha. Without it OpenImageIO takes them as premultiplied,
    // and the file would not hold the values given below.
    spec.attribute("oiio:UnassociatedAlpha", 1);
    ASSERT_TRUE(out->open(path.string(), spec));
    uint8_t pixel[4] = {255, 64, 0, 128};
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixel));
    out->close();
    auto image = decode_image_file(path);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->bytes, (std::vector<uint8_t>{255, 64, 0, 128}));
  }
}

TEST_F(ImageDecodeTest, GreyPicturesBecomeOpaqueRgb) {
  auto path = dir / "grey.pgm";
  auto out = OIIO::ImageOutput::create(path.string());
  ASSERT_TRUE(out);
  OIIO::ImageSpec spec(2, 1, 1, OIIO::TypeDesc::UINT8);
  ASSERT_TRUE(out->open(path.string(), spec));
  uint8_t grey[2] = {10, 200};
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, grey));
  out->close();
  auto image = decode_image_file(path);
  ASSERT_TRUE(image) << image.error();
  // The one grey value is repeated into red, green and blue, and alpha is filled with 255.
  EXPECT_EQ(image->bytes, (std::vector<uint8_t>{10, 10, 10, 255, 200, 200, 200, 255}));
}

TEST_F(ImageDecodeTest, WidePicturesAreFittedInside4096) {
  auto path = dir / "wide.png";
  auto out = OIIO::ImageOutput::create(path.string());
  ASSERT_TRUE(out);
  OIIO::ImageSpec spec(5000, 100, 3, OIIO::TypeDesc::UINT8);
  ASSERT_TRUE(out->open(path.string(), spec));
  std::vector<uint8_t> pixels(5000 * 100 * 3, 77);
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
  out->close();
  auto image = decode_image_file(path);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 4096u);
  // The scale is 4096 / 5000 = 0.8192, so the height of 100 becomes 81.92 and rounds to 82. The
  // picture is one flat grey, so resampling has to leave 77 unchanged.
  EXPECT_EQ(image->height, 82u);
  EXPECT_EQ(image->bytes[0], 77);
  EXPECT_EQ(image->bytes[3], 255);
}

// The CRC-32 that PNG requires after each chunk, computed bit by bit from the lowest bit up.
uint32_t crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Most significant byte first, as PNG and QOI store their numbers: 20000 is 0x4E20 and becomes 00
// 00 4E 20.
void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift : {24, 16, 8, 0}) out.push_back(uint8_t(v >> shift));
}

// At four bytes a pixel the claimed size is 1,600,000,000 bytes, about 1526 MiB, while each file
// is well under a hundred bytes.
TEST_F(ImageDecodeTest, HugeHeadersAreRefusedByTheLimitBeforeDecoding) {
  // A PNG whose header claims 20000 x 20000 RGBA pixels, followed by nothing useful.
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> ihdr = {'I', 'H', 'D', 'R'};
  put_be32(ihdr, 20000);
  put_be32(ihdr, 20000);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  // A chunk's length counts only its data, here 4 + 4 + 5 = 13 bytes, whereas its checksum covers
  // the type and the data. Correct checksums matter: otherwise the file could be refused as
  // damaged before its size counts.
  put_be32(png, 13);
  png.insert(png.end(), ihdr.begin(), ihdr.end());
  put_be32(png, crc32(ihdr.data(), ihdr.size()));
  std::vector<uint8_t> idat = {'I', 'D', 'A', 'T', 0x78, 0x9c, 0x03, 0x00};
  put_be32(png, 4);
  png.insert(png.end(), idat.begin(), idat.end());
  put_be32(png, crc32(idat.data(), idat.size()));
  std::vector<uint8_t> iend = {'I', 'E', 'N', 'D'};
  put_be32(png, 0);
  png.insert(png.end(), iend.begin(), iend.end());
  put_be32(png, crc32(iend.data(), iend.size()));
  std::ofstream(dir / "huge.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), long(png.size()));

  std::vector<uint8_t> qoi = {'q', 'o', 'i', 'f'};
  put_be32(qoi, 20000);
  put_be32(qoi, 20000);
  // Four channels and the colour space byte complete the header; the seven zeros and the one are
  // QOI's end marker.
  qoi.insert(qoi.end(), {4, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  std::ofstream(dir / "huge.qoi", std::ios::binary).write(reinterpret_cast<const char*>(qoi.data()), long(qoi.size()));

  for (const char* name : {"huge.png", "huge.qoi"}) {
    SCOPED_TRACE(name);
    auto image = decode_image_file(dir / name);
    ASSERT_FALSE(image);
    // Naming both the size and the limit proves that the limit refused the file, not a decoder
    // that ran out of data.
    EXPECT_NE(image.error().find("20000 x 20000"), std::string::npos) << image.error();
    EXPECT_NE(image.error().find("512 MiB"), std::string::npos) << image.error();
  }
}

TEST_F(ImageDecodeTest, BadFilesGiveClearMessages) {
  std::ofstream(dir / "notes.txt") << "hello";
  std::ofstream(dir / "noext") << "hello";
  std::ofstream(dir / "broken.jpg") << "not a jpeg at all";
  struct Case {
    const char* name;
    const char* contains;
  };
  // Each name fails differently: a supported extension with no file behind it, an unsupported
  // extension, no extension, and a supported extension over bytes of another kind.
  for (Case c : {Case{"missing.png", "No such file or directory"}, Case{"notes.txt", "\"txt\" is not a supported"},
                 Case{"noext", "no extension"}, Case{"broken.jpg", ""}}) {
    SCOPED_TRACE(c.name);
    auto image = decode_image_file(dir / c.name);
    ASSERT_FALSE(image);
    EXPECT_FALSE(image.error().empty());
    EXPECT_NE(image.error().find(c.contains), std::string::npos) << image.error();
  }
}

// A pipe named like a picture is refused at once instead of holding the decode thread until a
// writer comes; a file larger than any picture is refused before it is read.
TEST_F(ImageDecodeTest, PipesAndHugeFilesAreRefusedWithoutReading) {
  const testing::TrapPipe png(dir / "trap.png");
  const testing::TrapPipe qoi(dir / "trap.qoi");
  std::filesystem::path huge = dir / "huge.png";
  std::ofstream(huge, std::ios::binary) << "\x89PNG\r\n\x1a\n";
  // Grows the file to one byte over the limit without writing the contents, so the smallest
  // refused size is tested cheaply.
  std::filesystem::resize_file(huge, kImageDecodeLimitBytes + 1);
  for (const std::filesystem::path& path : {png.path(), qoi.path(), huge}) {
    SCOPED_TRACE(path.filename().string());
    auto image = testing::finishes_without_waiting_on(std::chrono::seconds(60), [&] { return decode_image_file(path); },
                                                      png, qoi);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), path == huge ? "it is larger than 512 MiB, the most this program reads"
                                          : "it is a pipe, not a file");
  }
}

// A volume texture of several slices reads as its first slice; the reading must not write past
// the room for one slice.
TEST_F(ImageDecodeTest, AVolumeReadsAsItsFirstSlice) {
  const std::filesystem::path path = dir / "volume.dds";
  // The file carries 64 * 512 = 32768 bytes of pixels, but the result has room for only 512. The
  // later slices are blue, so any of them landing in the result would show in the comparison.
  write_dds(path, 64);
  const Result<RgbaImage> image = decode_image_file(path);
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->width, uint32_t(kFixtureW));
  ASSERT_EQ(image->height, uint32_t(kFixtureH));
  ASSERT_EQ(image->bytes.size(), size_t(kFixtureW) * kFixtureH * 4);
  const std::vector<uint8_t> first_slice = fixture_pixels(4);
  EXPECT_EQ(image->bytes, first_slice);
}

// A codec module that is missing or is some other library says so, in the words the picture's
// notice then shows.
TEST(ImageCodec, AMissingOrForeignModuleSaysWhy) {
  struct Case {
    const char* path;
    const char* says;
  };
  // The first path cannot be loaded, and the message must name it. The second is a real system
  // library that loads but is no codec, so it has to be told apart after loading.
  for (Case c : {Case{"/nonexistent/kavaleon-image-codec.so", "/nonexistent/kavaleon-image-codec.so"},
                 Case{"libm.so.6", "libm.so.6 is not this program's image codec"}}) {
    auto codec = load_image_codec(c.path);
    ASSERT_FALSE(codec) << c.path;
    EXPECT_TRUE(codec.error().starts_with("Image decoding is not available: ")) << codec.error();
    EXPECT_NE(codec.error().find(c.says), std::string::npos) << codec.error();
  }
  auto real = image_codec();
  ASSERT_TRUE(real) << real.error();
  // The module is built separately from its caller, so its reported version must match the
  // constant this test was compiled with.
  EXPECT_EQ((*real)->version, kKvImageCodecVersion);
}

}  // namespace
}  // namespace kv

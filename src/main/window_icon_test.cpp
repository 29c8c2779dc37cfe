// The icon reader against OpenImageIO's own reading of the same files.
#include "main/window_icon.h"

#include <gtest/gtest.h>
#include <OpenImageIO/imageio.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/test_dir.h"

namespace kv {
namespace {
namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, not an error, so callers need to notice that
// themselves.
std::vector<uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file's pixels as straight RGBA, read by OpenImageIO.
std::vector<uint8_t> reference_rgba(const fs::path& path, int& width, int& height) {
  OIIO::ImageSpec config;
  // By default OpenImageIO multiplies the colours by alpha. The icon reader keeps them straight,
  // so without this the translucent pixels would differ.
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto input = OIIO::ImageInput::open(path.string(), &config);
  // Failure is an empty result, here and after the read below.
  if (!input) return {};
  const OIIO::ImageSpec& spec = input->spec();
  width = spec.width;
  height = spec.height;
  std::vector<uint8_t> read(size_t(width) * size_t(height) * size_t(spec.nchannels));
  if (!input->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::UINT8, read.data())) return {};
  std::vector<uint8_t> rgba;
  for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
    const uint8_t* p = &read[i * size_t(spec.nchannels)];
    const bool grey = spec.nchannels < 3;
    rgba.insert(rgba.end(), {p[0], grey ? p[0] : p[1], grey ? p[0] : p[2],
                             uint8_t(spec.nchannels == 4 ? p[3] : spec.nchannels == 2 ? p[1] : 255)});
  }
  return rgba;
}

TEST(WindowIcon, TheBuiltInIconReadsAsOpenImageIoReadsIt) {
  const fs::path icon = fs::path(KAVALEON_SOURCE_DIR) / "src/main/resources/icon.png";
  int width = 0, height = 0;
  const std::vector<uint8_t> expected = reference_rgba(icon, width, height);
  // Stops a failed reference read from being taken for the expected pixels.
  ASSERT_FALSE(expected.empty());
  auto read = read_icon_png(file_bytes(icon));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->width, 256u);
  EXPECT_EQ(read->height, 256u);
  EXPECT_EQ(read->rgba, expected);
}

// Noisy pictures in every channel count, so the writer uses its different row filters.
TEST(WindowIcon, EveryChannelCountReadsItsPixels) {
  const testing::ScratchDir dir("kv_icon", "channels");
  for (int channels = 1; channels <= 4; ++channels) {
    const fs::path path = dir / ("icon" + std::to_string(channels) + ".png");
    constexpr int kSide = 48;
    std::vector<uint8_t> pixels(size_t(kSide) * kSide * size_t(channels));
    // A fixed seed gives the same pictures on each run.
    uint32_t state = 12345;
    for (size_t i = 0; i < pixels.size(); ++i) {
      state = state * 1103515245u + 12345u;
      // Every seventh byte is noise and the rest is a ramp that wraps at 256. Seven shares no
      // factor with 2, 3 or 4, so the noise reaches each channel in turn.
      pixels[i] = (i % 7 == 0) ? uint8_t(state >> 24) : uint8_t(i * 3);
    }
    auto out = OIIO::ImageOutput::create(path.string());
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->open(path.string(), OIIO::ImageSpec(kSide, kSide, channels, OIIO::TypeDesc::UINT8)));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
    // The file has to be finished before both readers open it again.
    out->close();
    int width = 0, height = 0;
    const std::vector<uint8_t> expected = reference_rgba(path, width, height);
    auto read = read_icon_png(file_bytes(path));
    ASSERT_TRUE(read) << channels << " channels: " << read.error();
    // A failed reference read would be empty and could not match the 48 * 48 * 4 = 9,216 bytes
    // read here.
    EXPECT_EQ(read->rgba, expected) << channels << " channels";
  }
}

TEST(WindowIcon, DamagedOrUnreadFilesAreErrors) {
  const std::vector<uint8_t> good = file_bytes(fs::path(KAVALEON_SOURCE_DIR) / "src/main/resources/icon.png");
  // Keeps the edits below in range: the header offsets go up to 28, and the middle of the file
  // lies beyond the header.
  ASSERT_GT(good.size(), 100u);
  // Changes one byte in a copy. The header's data starts at offset 16, after 8 signature bytes, 4
  // of length and 4 of type, so width is at 16, depth at 24, colour type at 25 and interlace at
  // 28.
  auto with = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> bytes = good;
    bytes[at] = value;
    return bytes;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // Each case fails at its own stage: signature, chunk walk, header or pixels. Setting the top
  // width byte to 0x7f turns 256 into 2,130,706,688, far over the limit, and the XOR with a
  // non-zero value is sure to change the middle byte.
  const Case cases[] = {
      {"empty", {}},
      {"not a PNG", std::vector<uint8_t>(good.begin() + 1, good.end())},
      {"cut short", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2))},
      {"16-bit", with(24, 16)},         // IHDR bit depth
      {"palette", with(25, 3)},         // IHDR colour type
      {"interlaced", with(28, 1)},      // IHDR interlace method
      {"huge", with(16, 0x7f)},         // IHDR width
      {"damaged pixels", with(good.size() / 2, uint8_t(good[good.size() / 2] ^ 0x5a))},
  };
  for (const Case& c : cases) {
    auto read = read_icon_png(c.bytes);
    // EXPECT lets the remaining cases run after one fails, and the label tells which it was.
    EXPECT_FALSE(read) << c.what;
  }
}

}  // namespace
}  // namespace kv

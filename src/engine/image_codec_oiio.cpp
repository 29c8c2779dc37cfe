// The image codec module: OpenImageIO's decoders, its triangle filter and its PNG writer behind
// the plain function table of engine/image_codec.h.
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "engine/image_codec.h"

namespace {

int report(const KvImageCodecOutput* out, const std::string& text) {
  out->error(out->context, text.data(), text.size());
  return 0;
}

// Straight RGBA from 1 to 4 stored channels.
void to_rgba(const uint8_t* from, int channels, size_t pixel_count, uint8_t* to) {
  for (size_t i = 0; i < pixel_count; ++i) {
    const uint8_t* s = &from[i * size_t(channels)];
    uint8_t* d = &to[i * 4];
    switch (channels) {
      case 1: d[0] = d[1] = d[2] = s[0]; d[3] = 255; break;
      case 2: d[0] = d[1] = d[2] = s[0]; d[3] = s[1]; break;
      case 3: d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; d[3] = 255; break;
      default: std::memcpy(d, s, 4); break;
    }
  }
}

// Reads the opened picture's first image into the caller's RGBA room.
int read_opened(OIIO::ImageInput& input, const OIIO::ImageSpec& spec, const KvImageCodecOutput* out) {
  if (spec.width <= 0 || spec.height <= 0 || spec.nchannels <= 0) return report(out, "The picture has no pixels");
  const int channels = std::min(spec.nchannels, 4);
  uint8_t* rgba = out->pixels(out->context, uint32_t(spec.width), uint32_t(spec.height),
                              uint32_t(std::max(spec.depth, 1)), uint32_t(channels));
  if (rgba == nullptr) return 0;
  const size_t pixel_count = size_t(spec.width) * size_t(spec.height);
  // The read fills every slice of a volume; the picture is the first one.
  const size_t slices = size_t(std::max(spec.depth, 1));
  std::vector<uint8_t> raw(pixel_count * slices * size_t(channels));
  if (!input.read_image(0, 0, 0, channels, OIIO::TypeDesc::UINT8, raw.data())) {
    std::string error = input.geterror();
    return report(out, error.empty() ? "The picture is damaged" : error);
  }
  input.close();
  to_rgba(raw.data(), channels, pixel_count, rgba);
  return 1;
}

// Opens `name` with `config` and reads its first image into the caller's RGBA room.
int open_and_read(OIIO::ImageInput& input, const std::string& name, const OIIO::ImageSpec& config,
                  const KvImageCodecOutput* out) {
  OIIO::ImageSpec spec;
  if (!input.open(name, spec, config)) {
    std::string error = input.geterror();
    return report(out, error.empty() ? "The picture could not be read" : error);
  }
  return read_opened(input, spec, out);
}

// Runs `work`; an exception from the library becomes the report "{failure}: {what}" (or the bare
// failure), since none may cross the module's plain C table.
template <class Work>
int reporting_exceptions(const KvImageCodecOutput* out, const char* failure, Work&& work) {
  try {
    return work();
  } catch (const std::exception& error) {
    return report(out, std::string(failure) + ": " + error.what());
  } catch (...) {
    return report(out, failure);
  }
}

// Straight alpha, as stored: without this OpenImageIO premultiplies PNG, TIFF and others.
OIIO::ImageSpec straight_alpha() {
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  return config;
}

int decode(const char* path, const char* extension, const KvImageCodecOutput* out) {
  return reporting_exceptions(out, "The picture could not be read", [&] {
    // The plugin of the extension, not whatever format the contents look like.
    auto input = OIIO::ImageInput::create(extension);
    if (!input) return report(out, std::string("No decoder for .") + extension + " pictures: " + OIIO::geterror());
    return open_and_read(*input, path, straight_alpha(), out);
  });
}

struct TempFile {
  std::filesystem::path path;
  ~TempFile() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove(path, ec);
  }
};

bool write_all(int fd, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(fd, bytes, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes += wrote;
    size -= size_t(wrote);
  }
  return true;
}

int decode_memory(const uint8_t* bytes, size_t size, const char* extension, const KvImageCodecOutput* out) {
  return reporting_exceptions(out, "The picture could not be read", [&] {
    auto input = OIIO::ImageInput::create(extension);
    if (!input) return report(out, std::string("No decoder for this picture: ") + OIIO::geterror());
    OIIO::ImageSpec config = straight_alpha();
    OIIO::Filesystem::IOMemReader reader(const_cast<uint8_t*>(bytes), size);
    std::string name = std::string("picture.") + extension;
    TempFile temp;
    if (input->supports("ioproxy")) {
      OIIO::Filesystem::IOProxy* proxy = &reader;
      config.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy);
    } else {
      // A decoder that reads only files gets one of its own: made new, for this user alone, and
      // complete on disk before the decoder opens it.
      const std::string suffix = std::string(".") + extension;
      std::string pattern = (std::filesystem::temp_directory_path() / ("kavaleon-picture-XXXXXX" + suffix)).string();
      const int fd = ::mkstemps(pattern.data(), int(suffix.size()));
      if (fd < 0) return report(out, "The picture could not be kept for decoding");
      temp.path = pattern;
      const bool written = write_all(fd, bytes, size);
      if (::close(fd) != 0 || !written) return report(out, "The picture could not be kept for decoding");
      name = pattern;
    }
    return open_and_read(*input, name, config, out);
  });
}

int resize(const uint8_t* rgba, uint32_t width, uint32_t height, uint32_t to_width, uint32_t to_height,
           const char* filter, const KvImageCodecOutput* out) {
  return reporting_exceptions(out, "The picture could not be scaled", [&] {
    OIIO::ImageSpec spec(int(width), int(height), 4, OIIO::TypeDesc::UINT8);
    OIIO::ImageBuf source(spec, const_cast<uint8_t*>(rgba));
    const OIIO::ROI roi(0, int(to_width), 0, int(to_height), 0, 1, 0, 4);
    OIIO::ImageBuf scaled = OIIO::ImageBufAlgo::resize(source, filter != nullptr ? filter : "", 0.0f, roi);
    if (scaled.has_error()) return report(out, "The picture could not be scaled: " + scaled.geterror());
    uint8_t* result = out->pixels(out->context, to_width, to_height, 1, 4);
    if (result == nullptr) return 0;
    if (!scaled.get_pixels(roi, OIIO::TypeDesc::UINT8, result)) {
      return report(out, "The picture could not be scaled: " + scaled.geterror());
    }
    return 1;
  });
}

int write_png(const char* path, const uint8_t* rgba, uint32_t width, uint32_t height, const KvImageCodecOutput* out) {
  return reporting_exceptions(out, "The picture could not be written", [&] {
    auto output = OIIO::ImageOutput::create("png");
    if (!output) return report(out, "No PNG writer: " + OIIO::geterror());
    OIIO::ImageSpec spec(int(width), int(height), 4, OIIO::TypeDesc::UINT8);
    if (!output->open(path, spec)) return report(out, output->geterror());
    if (!output->write_image(OIIO::TypeDesc::UINT8, rgba)) return report(out, output->geterror());
    if (!output->close()) return report(out, output->geterror());
    return 1;
  });
}

constexpr KvImageCodecApi kApi = {kv::kKvImageCodecVersion, decode, resize, write_png, decode_memory};

}  // namespace

extern "C" __attribute__((visibility("default"))) const KvImageCodecApi* kv_image_codec_api() { return &kApi; }

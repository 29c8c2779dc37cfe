#pragma once
// For tests of pictures: a local HTTP server on 127.0.0.1, small picture files made on the spot,
// and base64 in both alphabets. Test-only.
#include <OpenImageIO/imageio.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kv::testing {

// An httplib server on a free port of 127.0.0.1 for the life of the object.
class LocalServer {
 public:
  explicit LocalServer(const std::function<void(httplib::Server&)>& routes) {
    routes(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LocalServer() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A w x h RGB picture (a red-to-green ramp) encoded by the extension's format ("png", "jpg").
inline std::string picture_file_bytes(const std::filesystem::path& scratch, const std::string& ext, int w = 8,
                                      int h = 4) {
  const std::filesystem::path path = scratch / ("picture." + ext);
  std::vector<unsigned char> pixels(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &pixels[(size_t(y) * size_t(w) + size_t(x)) * 3];
      p[0] = static_cast<unsigned char>(255 * x / std::max(w - 1, 1));
      p[1] = static_cast<unsigned char>(255 * y / std::max(h - 1, 1));
      p[2] = 40;
    }
  }
  auto out = OIIO::ImageOutput::create(path.string());
  OIIO::ImageSpec spec(w, h, 3, OIIO::TypeDesc::UINT8);
  out->open(path.string(), spec);
  out->write_image(OIIO::TypeDesc::UINT8, pixels.data());
  out->close();
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::filesystem::remove(path);
  return bytes.str();
}

// Base64 with "=" padding; `url_safe` uses "-" and "_" for the last two digits.
inline std::string base64(std::string_view bytes, bool url_safe = false) {
  const char* digits = url_safe ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                                : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    text += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], digits[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = (unsigned char)bytes[i] << 16;
    text += {digits[v >> 18], digits[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    text += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], '='};
  }
  return text;
}

// The width and height of a picture file, read by its own decoder; {0, 0} when it cannot be read.
inline std::pair<int, int> picture_size(const std::filesystem::path& path) {
  auto in = OIIO::ImageInput::open(path.string());
  if (!in) return {0, 0};
  return {in->spec().width, in->spec().height};
}

}  // namespace kv::testing

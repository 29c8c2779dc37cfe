/*
 * Examines files and archive entry names before the program relies on them. The file checks read
 * from disk and return a Result, so an unreadable file is told apart from one that fails the
 * check; the name checks look at text alone and cannot fail. The functions share no state and can
 * be called in any order.
 */
#include "download/file_checks.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

namespace kv {

Result<std::string> sha256_of_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("Can't read " + path.string() + ": " + errno_text(errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return fail("SHA-256 is unavailable");
  std::vector<char> buffer(1 << 20);
  // The last read usually comes up short and puts the stream in a failed state, but its bytes
  // still count: a 1.5 MiB file gives 1,048,576 and then 524,288.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(in.gcount()));
  }
  // Reaching the end also stops the loop; only bad() marks a real read error, whose digest would
  // cover part of the file.
  if (in.bad()) return fail("Can't read " + path.string());
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

Result<bool> is_gguf_file(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return fail(errno_text(errno));
  char magic[4] = {};
  const size_t got = std::fread(magic, 1, sizeof magic, file);
  const bool read_failed = std::ferror(file) != 0;
  // Saved at once, since fclose may change errno.
  const int read_error = errno;
  std::fclose(file);
  if (read_failed) return fail(errno_text(read_error));
  // A file shorter than four bytes, even an empty one, is a plain false and not an error.
  return got == 4 && std::string_view(magic, 4) == "GGUF";
}

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

bool archive_entry_stays_inside(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  if (name.size() > 1 && name[1] == ':') return false;  // a drive letter
  size_t start = 0;
  // Components are compared whole, so "a/../b" is refused while "a..b" passes. Both slashes
  // separate, whatever the platform.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (end - start == 2 && name.substr(start, 2) == "..") return false;
    start = end + 1;
  }
  return true;
}

// "bin/tool.exe" gives "tool.exe"; a folder entry such as "bin/" gives an empty string.
std::string archive_entry_file_name(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

}  // namespace kv

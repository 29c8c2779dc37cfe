#pragma once
// Test-only: archives built in memory for install tests, and the SHA-256 a release would
// publish for them, worked out apart from the code under test.
#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <string>
#include <string_view>
#include <vector>

namespace kv::testing {

struct ArchiveEntry {
  std::string name;
  std::string body;
  bool folder = false;
};

// A "zip" or "tar.xz" archive of the entries, in order.
inline std::string archive_of(std::string_view format, const std::vector<ArchiveEntry>& entries) {
  std::string bytes;
  archive* writer = archive_write_new();
  if (format == "zip") {
    archive_write_set_format_zip(writer);
  } else {
    archive_write_set_format_pax_restricted(writer);
    archive_write_add_filter_xz(writer);
  }
  archive_write_open(
      writer, &bytes, nullptr,
      [](archive*, void* user, const void* data, size_t size) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
        return la_ssize_t(size);
      },
      nullptr);
  for (const ArchiveEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, la_int64_t(e.body.size()));
    archive_write_header(writer, entry);
    if (!e.body.empty()) archive_write_data(writer, e.body.data(), e.body.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  return bytes;
}

// The bytes' SHA-256 in lower-case hexadecimal.
inline std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += "0123456789abcdef"[digest[i] >> 4];
    hex += "0123456789abcdef"[digest[i] & 15];
  }
  return hex;
}

}  // namespace kv::testing

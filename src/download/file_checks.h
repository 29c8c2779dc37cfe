#pragma once
// Checks of downloaded files and of the archives they come in.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kv {

// The file's SHA-256 digest in lower-case hexadecimal.
Result<std::string> sha256_of_file(const std::filesystem::path& path);

// Whether the file starts with the four bytes "GGUF" of a GGUF model; fails with the system's
// text when it cannot be read.
Result<bool> is_gguf_file(const std::filesystem::path& path);

// Whether the text is a SHA-256 digest: 64 hexadecimal digits, of either case.
bool is_sha256_hex(std::string_view text);

// An archive entry name that stays inside the folder it is unpacked to: relative, without a
// drive letter or a ".." component.
bool archive_entry_stays_inside(std::string_view name);

// The part of an archive entry name after its last slash or backslash.
std::string archive_entry_file_name(std::string_view name);

}  // namespace kv

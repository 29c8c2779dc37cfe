#pragma once
// Durable, all-or-nothing file writes.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kv::platform {

// Writes `bytes` to `temp` (created beside the target), flushes it to disk, renames it over
// `target` and flushes the folder. On failure the target is untouched and the temporary file
// is removed. The message names the failing step and the OS error.
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                         const std::filesystem::path& temp);

// Same, with the temporary file named "<target>.tmp".
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// Reads a whole file. The message carries the OS error.
Result<std::string> read_file(const std::filesystem::path& path);

// Reads a whole regular file of at most `max_bytes`. Anything else is refused before a byte is
// read: a folder, a pipe (which could hold the caller until a writer comes), a device (/dev/zero
// never ends) or a socket, and a file larger than the limit. The messages say which, or carry the
// OS error.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uintmax_t max_bytes);

// The same checks without reading: for files that another program or library opens by name (a
// video that FFmpeg reads). Opening does not wait, so a pipe is told at once.
Status check_regular_file(const std::filesystem::path& path,
                          std::uintmax_t max_bytes = std::numeric_limits<std::uintmax_t>::max());

// A byte count for messages: "256 MiB", "3 KiB", "700 bytes".
std::string byte_size_text(std::uintmax_t bytes);

}  // namespace kv::platform

#pragma once
// Durable, all-or-nothing file writes.
#include <filesystem>
#include <span>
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

}  // namespace kv::platform

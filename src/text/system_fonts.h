#pragma once
// The TrueType and OpenType fonts installed on this desktop, listed once per process by name.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kv::text {

// The largest font file read (the large CJK collections are a few tens of MiB); larger files
// and anything that is not a regular file are passed over.
inline constexpr std::uintmax_t kMaxFontFileBytes = 64 << 20;

struct SystemFont {
  std::string name;             // the file name without its extension, as found on disk
  std::filesystem::path path;   // the font file
};

// The folders searched, system-wide first: /usr/share/fonts, /usr/local/share/fonts, then the
// user's $XDG_DATA_HOME/fonts (or ~/.local/share/fonts) and ~/.fonts.
std::vector<std::filesystem::path> system_font_dirs();

// One entry of a folder listing: its path, or the system's error for an entry it failed to list.
using FolderEntry = Result<std::filesystem::path>;
// A folder's entries in the order the system gives them; none when the folder cannot be opened.
using FolderReader = std::function<std::optional<std::vector<FolderEntry>>(const std::filesystem::path& folder)>;

// The system's listing (without "." and ".."). A failure to list an entry is recorded in its place
// and the listing goes on; after several failures in a row it ends, as the folder then cannot be
// read any further.
std::optional<std::vector<FolderEntry>> read_folder(const std::filesystem::path& folder);

// Adds the .ttf and .otf files of a folder tree to `list`, down to three folders below `folder`
// (which has depth 0). Unreadable folders add nothing; entries that cannot be listed or examined
// are skipped and the rest of the folder is still scanned.
void scan_font_dir(const std::filesystem::path& folder, int depth, std::vector<SystemFont>& list,
                   const FolderReader& read = read_folder);

// Sorts by Unicode-lower-cased name (stably) and keeps the first of names equal but for ASCII case.
std::vector<SystemFont> sorted_font_list(std::vector<SystemFont> list);

// Scans `dirs` in order and returns the sorted list without case-twins.
std::vector<SystemFont> build_font_list(const std::vector<std::filesystem::path>& dirs);

// The process-wide list of system fonts, built from system_font_dirs() by the first caller (others
// wait for it) and then read without a lock. Any thread.
const std::vector<SystemFont>& system_fonts();

// The first font of `list` whose name equals `name` ignoring ASCII case.
const SystemFont* find_font(const std::vector<SystemFont>& list, std::string_view name);

}  // namespace kv::text

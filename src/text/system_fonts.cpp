/*
 * Finds the font files in the system's and the user's font folders and turns them into one sorted
 * list that is searched by name. The folders are walked in a fixed order into a flat list, which
 * is then sorted and rid of names that differ only in ASCII case, so an earlier folder wins over a
 * later one. Files are chosen by name alone and not opened here; whether one is a usable font
 * shows only when it is loaded. The process-wide list is built on first use and does not change
 * afterwards.
 */
#include "text/system_fonts.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "platform/paths.h"
#include "platform/utf8.h"
#include "text/text_internal.h"
#include "text/unicode_case.h"

namespace kv::text {

namespace fs = std::filesystem;

namespace {

// This is also what ends the walk when a folder links back to itself, since links are followed and
// visited folders are not remembered.
constexpr int kMaxScanDepth = 3;
// Listing errors in a row after which a folder counts as unreadable from there on.
constexpr int kMaxListingErrorsInARow = 4;

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// Changes only A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters stay as
// they are.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

bool equal_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::vector<fs::path> system_font_dirs() {
  std::vector<fs::path> dirs = {"/usr/share/fonts", "/usr/local/share/fonts"};
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const auto home = platform::home_dir();
  // A relative XDG_DATA_HOME is treated as if it were unset, and the folder under the home
  // directory is used.
  if (xdg && *xdg && fs::path(xdg).is_absolute())
    dirs.push_back(fs::path(xdg) / "fonts");
  else if (home)
    dirs.push_back(*home / ".local" / "share" / "fonts");
  if (home) dirs.push_back(*home / ".fonts");
  return dirs;
}

std::optional<std::vector<FolderEntry>> read_folder(const fs::path& folder) {
  // Not std::filesystem::directory_iterator: it ends the whole listing at the first error.
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return std::nullopt;
  std::vector<FolderEntry> entries;
  int errors_in_a_row = 0;
  while (errors_in_a_row < kMaxListingErrorsInARow) {
    // readdir returns null both at the end and on an error. Only errno tells them apart, so it
    // must be cleared before each call.
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) {
      if (errno == 0) break;  // the end
      entries.push_back(fail(std::strerror(errno)));
      ++errors_in_a_row;
      continue;
    }
    // One readable entry starts the count again, so scattered errors never end the listing.
    errors_in_a_row = 0;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") entries.push_back(folder / name);
  }
  return entries;
}

void scan_font_dir(const fs::path& folder, int depth, std::vector<SystemFont>& list, const FolderReader& read) {
  const auto entries = read(folder);
  if (!entries) return;
  for (const FolderEntry& entry : *entries) {
    if (!entry) continue;
    const fs::path& path = *entry;
    std::error_code type_ec;
    const fs::file_status status = fs::status(path, type_ec);  // follows links; a broken one fails
    if (type_ec) continue;
    if (fs::is_directory(status)) {
      // A folder at depth 3 is still read, but the folders inside it are not.
      if (depth < kMaxScanDepth) scan_font_dir(path, depth + 1, list, read);
      continue;
    }
    const std::string ext = path.extension().string();
    const std::string stem = path.stem().string();
    // Passes over files with no extension or just a final dot, and names that are not UTF-8.
    if (ext.size() < 2 || !platform::is_valid_utf8(ext) || !platform::is_valid_utf8(stem)) continue;
    const std::string lower = ascii_lower(std::string_view(ext).substr(1));
    if (lower != "ttf" && lower != "otf") continue;
    list.push_back({stem, path});
  }
}

std::vector<SystemFont> sorted_font_list(std::vector<SystemFont> list) {
  std::vector<std::pair<std::string, SystemFont>> keyed;
  keyed.reserve(list.size());
  for (auto& font : list) keyed.emplace_back(unicode_lower(font.name), std::move(font));
  // A stable sort keeps scan order among equal keys, so Arial from a system folder stays ahead of
  // arial from a user's folder and is the one kept below.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<SystemFont> out;
  for (auto& [key, font] : keyed) {
    if (!out.empty() && equal_ascii_case(out.back().name, font.name)) continue;
    out.push_back(std::move(font));
  }
  return out;
}

std::vector<SystemFont> build_font_list(const std::vector<fs::path>& dirs) {
  std::vector<SystemFont> list;
  for (const auto& dir : dirs) scan_font_dir(dir, 0, list);
  return sorted_font_list(std::move(list));
}

const std::vector<SystemFont>& system_fonts() {
  // A function-local static is initialised once; concurrent first callers wait for it.
  static const std::vector<SystemFont> list = build_font_list(system_font_dirs());
  return list;
}

// The result points into the list, so it is valid only as long as the list lives and is not
// changed.
const SystemFont* find_font(const std::vector<SystemFont>& list, std::string_view name) {
  for (const auto& font : list)
    if (equal_ascii_case(font.name, name)) return &font;
  return nullptr;
}

}  // namespace kv::text

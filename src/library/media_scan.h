#pragma once
// The walk over the user's media folders: which files the "My Media" list shows, in which order,
// and the tag each tile carries. Reads the disk (and the header of every ISF file), so it runs on
// a worker thread; nothing here touches the application.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kv {

// At most this many files are listed per media folder.
inline constexpr std::size_t kMaxMediaFilesPerFolder = 2000;
// Files are found down to this many levels of subfolders below a media folder.
inline constexpr int kMaxMediaFolderDepth = 3;

// The tag on a media tile's placeholder.
enum class MediaTag : std::uint8_t { Image, Video, Isf, IsfEffect };
const char* media_tag_text(MediaTag tag);  // "IMAGE", "VIDEO", "ISF", "ISF FX"
// The placeholder colour of the tag, RGB (the grid's colours of those source kinds).
std::array<std::uint8_t, 3> media_tag_colour(MediaTag tag);

// What a scan found: the files with their tags (same length, same order), and the sentences for
// the status line about what it could not list.
struct MediaScan {
  std::vector<std::filesystem::path> items;
  std::vector<MediaTag> tags;
  std::vector<std::string> notices;
  friend bool operator==(const MediaScan&, const MediaScan&) = default;
};

// The sort order of a folder's files: file names with ASCII capitals lowered, compared byte by
// byte (a prefix first); a path without a file name comes before every other.
bool media_name_less(const std::filesystem::path& a, const std::filesystem::path& b);

// The media files under one folder: an explicit stack of (folder, depth) from (root, 0), every
// entry of a folder in listing order; names starting with "." are skipped; a subfolder is walked
// while its depth stays within kMaxMediaFolderDepth; a file is kept when ClipSource::from_path
// takes it; the walk ends at kMaxMediaFilesPerFolder files. Then a stable sort by
// media_name_less. Unreadable subfolders and entries add nothing. A root that is missing or
// unreadable, and names that are not valid Unicode (skipped, since they could never be stored),
// are told in `notices`.
MediaScan scan_media_folder(const std::filesystem::path& root);

// scan_media_folder over each folder in list order, concatenated.
MediaScan scan_all_media_folders(const std::vector<std::filesystem::path>& folders);

// The tag of a media file: by ClipSource::from_path, an ISF file with an image input being an
// effect (this reads the file's header); a file no longer classified counts as an image.
MediaTag media_tag(const std::filesystem::path& path);

}  // namespace kv

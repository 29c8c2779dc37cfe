// The media-folder walk.
#include "library/media_scan.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "isf/isf.h"
#include "model/composition.h"
#include "platform/utf8.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Lowers A to Z whatever the locale; the bytes of multi-byte UTF-8 characters lie outside that
// range and stay unchanged.
std::string lowered_ascii(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A dot name that is not valid UTF-8 counts as not hidden, so the walk goes on to count it for the
// notice instead of dropping it silently.
bool hidden(const fs::path& name) {
  const std::string& text = name.native();
  return !text.empty() && text.front() == '.' && platform::is_valid_utf8(text);
}

std::string shown_path(const fs::path& path) { return platform::utf8_lossy(path.native()); }

}  // namespace

const char* media_tag_text(MediaTag tag) {
  switch (tag) {
    case MediaTag::Video: return "VIDEO";
    case MediaTag::Isf: return "ISF";
    case MediaTag::IsfEffect: return "ISF FX";
    case MediaTag::Image: break;
  }
  return "IMAGE";
}

std::array<std::uint8_t, 3> media_tag_colour(MediaTag tag) {
  switch (tag) {
    case MediaTag::Video: return {30, 58, 52};
    case MediaTag::Isf:
    case MediaTag::IsfEffect: return {72, 52, 28};
    case MediaTag::Image: break;
  }
  return {60, 48, 30};
}

bool media_name_less(const fs::path& a, const fs::path& b) {
  const bool a_named = a.has_filename(), b_named = b.has_filename();
  // A path without a name is less only than one with a name. Two such paths are equivalent, which
  // keeps the order consistent, as std::stable_sort requires.
  if (!a_named || !b_named) return !a_named && b_named;
  return lowered_ascii(a.filename().native()) < lowered_ascii(b.filename().native());
}

MediaTag media_tag(const fs::path& path) {
  std::optional<ClipSource> source = ClipSource::from_path(path);
  if (!source) return MediaTag::Image;
  switch (source->kind()) {
    case ClipSource::Kind::Video: return MediaTag::Video;
    case ClipSource::Kind::Isf: {
      IsfParseResult parsed = parse_isf(path);
      // A header that does not parse still gives the plain ISF tag, so a broken shader stays
      // listed.
      if (!parsed) return MediaTag::Isf;
      const auto& inputs = (*parsed)->inputs;
      const bool effect = std::any_of(inputs.begin(), inputs.end(),
                                      [](const IsfInput& input) { return input.kind.is<IsfInputKind::Image>(); });
      return effect ? MediaTag::IsfEffect : MediaTag::Isf;
    }
    default: return MediaTag::Image;
  }
}

MediaScan scan_media_folder(const fs::path& root) {
  MediaScan scan;
  std::error_code error;
  if (!fs::is_directory(root, error)) {
    // A plain file given as root sets no error and is told as not found, like a missing folder;
    // other failures, such as denied access, carry the system's message.
    scan.notices.push_back(error && error != std::errc::no_such_file_or_directory
                               ? "Can't read the media folder " + shown_path(root) + ": " + error.message()
                               : "Media folder not found: " + shown_path(root));
    return scan;
  }
  std::size_t not_unicode = 0;
  std::vector<std::pair<fs::path, int>> stack = {{root, 0}};
  bool full = false;
  while (!stack.empty() && !full) {
    // Moved out before pop_back, as the stack may grow while this folder is read. The last
    // subfolder pushed is walked first, after its parent's own files.
    auto [folder, depth] = std::move(stack.back());
    stack.pop_back();
    fs::directory_iterator it(folder, error);
    if (error) {
      if (depth == 0) scan.notices.push_back("Can't read the media folder " + shown_path(root) + ": " + error.message());
      continue;
    }
    for (fs::directory_iterator end; it != end && !full; it.increment(error)) {
      if (error) break;
      const fs::path& path = it->path();
      const fs::path name = path.filename();
      if (hidden(name)) continue;
      // A name that is not Unicode could never be stored in a composition or the settings.
      if (!platform::is_valid_utf8(name.native())) {
        ++not_unicode;
        continue;
      }
      std::error_code entry_error;
      if (it->is_directory(entry_error)) {
        // Folders at depth 3 are read but their subfolders are not pushed: one/two/three/deep.webp
        // is found, a file in one/two/three/four is not. is_directory follows links, so this limit
        // also ends a loop of links.
        if (depth < kMaxMediaFolderDepth) stack.emplace_back(path, depth + 1);
        continue;
      }
      if (entry_error || !ClipSource::from_path(path)) continue;
      scan.items.push_back(path);
      // Ends both loops at the limit. It acts before the sort, so it keeps the first files met,
      // not the first by name.
      full = scan.items.size() >= kMaxMediaFilesPerFolder;
    }
  }
  // Equal names from different subfolders keep their walk order. Tags are made after sorting, so
  // tags[i] belongs to items[i].
  std::stable_sort(scan.items.begin(), scan.items.end(), media_name_less);
  scan.tags.reserve(scan.items.size());
  for (const fs::path& path : scan.items) scan.tags.push_back(media_tag(path));
  if (not_unicode > 0) {
    scan.notices.push_back("Skipped " + std::to_string(not_unicode) + " name(s) in " + shown_path(root) +
                           " that are not valid Unicode: rename them to list them.");
  }
  return scan;
}

MediaScan scan_all_media_folders(const std::vector<fs::path>& folders) {
  MediaScan all;
  for (const fs::path& folder : folders) {
    MediaScan one = scan_media_folder(folder);
    // Files and tags are appended in the same round, so their indices stay matched across folders.
    all.items.insert(all.items.end(), std::make_move_iterator(one.items.begin()), std::make_move_iterator(one.items.end()));
    all.tags.insert(all.tags.end(), one.tags.begin(), one.tags.end());
    all.notices.insert(all.notices.end(), std::make_move_iterator(one.notices.begin()),
                       std::make_move_iterator(one.notices.end()));
  }
  return all;
}

}  // namespace kv

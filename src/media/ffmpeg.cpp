/*
 * Chooses an ffmpeg executable, runs it to learn a video's duration and stream facts, and installs
 * a build from an archive. A probe asks the shared cache first; on a miss run_probe reads ffmpeg's
 * log events and stores what it found, so one run can answer both probe functions. An install
 * downloads to a part file, checks its digest, unpacks one entry to a temporary file and renames
 * that into place. The digest check must come before unpacking, and an executable already
 * installed stays untouched until the rename.
 */
#include "media/ffmpeg.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "download/file_checks.h"
#include "download/http_download.h"
#include "media/ffmpeg_process.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace kv::media {
namespace fs = std::filesystem;

namespace {

constexpr auto kProbeTimeout = std::chrono::seconds(15);
constexpr int kResumeAttempts = 4;                   // one transfer plus three resumes
constexpr uint64_t kMaxExecutableBytes = 1ull << 30;  // no FFmpeg build comes near 1 GiB

// Follows symbolic links. A path that is absent or cannot be examined counts as no file instead of
// throwing.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

struct ProbeFacts {
  std::optional<double> duration;
  std::optional<VideoStreamInfo> stream;
};

// Returns whatever was learned before the loop ended, so either fact can be absent. The caller
// cannot tell a failed start from a file that states nothing.
ProbeFacts run_probe(const fs::path& path) {
  ProbeFacts facts;
  // The whitelist lets ffmpeg open local files only, so a playlist on disk cannot make it fetch
  // from the network. No output is named: ffmpeg describes the input and exits.
  auto process = FfmpegProcess::start(
      find_ffmpeg(), {"-hide_banner", "-protocol_whitelist", "file", "-i", ffmpeg_path_argument(path)});
  if (!process) return facts;
  auto deadline = std::chrono::steady_clock::now() + kProbeTimeout;
  bool ended = false;
  // Stops as soon as both facts are in. The short wait below lets the 15 second deadline be
  // checked about ten times a second, even when ffmpeg is silent.
  while (!ended && !(facts.duration && facts.stream) && std::chrono::steady_clock::now() < deadline) {
    auto event = process->next_event(std::chrono::milliseconds(100));
    if (!event) continue;
    std::visit(
        [&](auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, FfmpegDuration>) {
            facts.duration = e.seconds;
          } else if constexpr (std::is_same_v<E, FfmpegInputVideo>) {
            facts.stream = VideoStreamInfo{e.fps, e.width, e.height};
          } else if constexpr (std::is_same_v<E, FfmpegEnd> || std::is_same_v<E, FfmpegReadError>) {
            ended = true;
          }
        },
        *event);
  }
  // ffmpeg may still be running when both facts came early or the deadline passed, so it is ended
  // here on each path out of the loop.
  process->stop();
  // Only facts that were found are stored. A path that gave no duration is therefore probed again
  // when its duration is next asked for.
  if (facts.duration) duration_cache().set_duration(path, *facts.duration);
  if (facts.stream) duration_cache().set_stream(path, *facts.stream);
  return facts;
}

// The file name at the end of a URL, without query or fragment.
std::string url_file_name(const std::string& url) {
  // The query goes first, since it may hold slashes itself: "a/ff.zip?from=/b" becomes "a/ff.zip",
  // then "ff.zip". Without any slash, npos + 1 wraps to 0 and the whole text is kept.
  std::string path = url.substr(0, url.find_first_of("?#"));
  return path.substr(path.find_last_of('/') + 1);
}

std::string lower(std::string text) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 127 can be as plain char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The digest published for `file_name`: a "<hex>  <name>" (or "<hex> *<name>") line naming it,
// or the only word of a file holding a single digest.
std::optional<std::string> published_digest(const std::string& listing, const std::string& file_name) {
  std::istringstream lines(listing);
  std::string line;
  // Counts words over the whole listing, to tell a bare digest from a list that names other files.
  // One line "<hex>  other.zip" gives two words, so its digest is not taken for this file.
  std::vector<std::string> words_of_file;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string digest, name;
    words >> digest >> name;
    if (digest.empty()) continue;
    words_of_file.push_back(digest);
    if (!name.empty()) words_of_file.push_back(name);
    if (name.starts_with('*')) name.erase(0, 1);
    if (name == file_name && is_sha256_hex(digest)) return lower(digest);
  }
  if (words_of_file.size() == 1 && is_sha256_hex(words_of_file[0])) return lower(words_of_file[0]);
  return std::nullopt;
}

// Each failure to get, find or compute a digest is an error, so an archive without a published
// digest is not installed. Digests are compared case-sensitively, with the published one already
// in lower case.
Status verify_archive(const fs::path& file, const FfmpegArchive& archive) {
  auto listing = http_get_text(archive.ffmpeg_digest_url);
  if (!listing) return fail("The FFmpeg archive failed verification: its SHA-256 digest could not be had (" + listing.error() + ")");
  auto expected = published_digest(*listing, url_file_name(archive.ffmpeg_archive_url));
  if (!expected) return fail("The FFmpeg archive failed verification: no SHA-256 digest is published for " + url_file_name(archive.ffmpeg_archive_url));
  auto actual = sha256_of_file(file);
  if (!actual) return fail("The FFmpeg archive failed verification: " + actual.error());
  if (*actual != *expected) return fail("The FFmpeg archive failed verification: its SHA-256 digest does not match the published one");
  return {};
}

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Copies the current entry into `target` through a temporary file beside it.
Status install_entry(archive* reader, const fs::path& target) {
  fs::path temp = target;
  temp += ".unpacking";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) return fail("Can't write " + temp.string() + ": " + errno_text(errno));
  // Callers build the message, errno text included, before this runs, because close and remove may
  // change errno.
  auto abandon = [&](std::string message) {
    ::close(fd);
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail(std::move(message));
  };
  std::vector<char> buffer(1 << 20);
  uint64_t written = 0;
  while (true) {
    la_ssize_t n = archive_read_data(reader, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) return abandon(std::string("Can't unpack ffmpeg: ") + archive_error_string(reader));
    written += static_cast<uint64_t>(n);
    // Counts bytes actually unpacked rather than trusting the size in the entry's header, so a
    // small archive cannot expand without limit.
    if (written > kMaxExecutableBytes) return abandon("Can't unpack ffmpeg: the entry is larger than 1 GiB");
    const char* data = buffer.data();
    size_t left = static_cast<size_t>(n);
    // write may take fewer bytes than offered; the loop goes on from where it stopped, and a
    // signal merely repeats the call.
    while (left > 0) {
      ssize_t put = ::write(fd, data, left);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return abandon("Can't write " + temp.string() + ": " + errno_text(errno));
      data += put;
      left -= static_cast<size_t>(put);
    }
  }
  // The mode given to open is reduced by the umask and ignored for a leftover file, hence fchmod.
  // fsync puts the contents on disk before the rename can make them visible under the final name.
  if (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0) return abandon("Can't write " + temp.string() + ": " + errno_text(errno));
  // A failed close does not go through abandon, which would close the same descriptor a second
  // time.
  if (::close(fd) != 0) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail("Can't write " + temp.string() + ": " + errno_text(errno));
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail("Can't write " + target.string() + ": " + ec.message());
  }
  return {};
}

Status unpack_executable(const fs::path& archive_file, const fs::path& dir) {
  std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
  // The format is detected from the contents, so the part file's name does not matter here.
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_all(reader.get());
  if (archive_read_open_filename(reader.get(), archive_file.c_str(), 1 << 16) != ARCHIVE_OK) {
    return fail(std::string("Can't open the FFmpeg archive: ") + archive_error_string(reader.get()));
  }
  while (true) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc == ARCHIVE_FATAL) return fail(std::string("Can't read the FFmpeg archive: ") + archive_error_string(reader.get()));
    if (rc == ARCHIVE_RETRY || rc == ARCHIVE_FAILED) continue;  // an unreadable entry is skipped
    const char* raw_name = archive_entry_pathname(entry);
    if (raw_name == nullptr) continue;
    std::string name = raw_name;
    // Directories and links are passed over even when their name matches. The entry's path serves
    // for matching alone; the file is written to dir under the fixed executable name.
    if (!archive_entry_stays_inside(name) || archive_entry_filetype(entry) != AE_IFREG) continue;
    if (archive_entry_file_name(name) != FFMPEG_EXECUTABLE) continue;
    return install_entry(reader.get(), dir / FFMPEG_EXECUTABLE);
  }
  return fail(std::string("FFmpeg archive did not contain ") + FFMPEG_EXECUTABLE);
}

std::string download_file_name(const std::string& url) {
  std::string name = lower(url_file_name(url));
  if (name.ends_with(".zip")) return "ffmpeg-download.zip.part";
  if (name.ends_with(".tar.xz")) return "ffmpeg-download.tar.xz.part";
  return "ffmpeg-download.part";
}

}  // namespace

fs::path ffmpeg_install_dir() { return platform::data_dir() / "ffmpeg"; }

// Returns a path in every case. The bare name at the end may not exist, which then shows as a
// failed start.
fs::path find_ffmpeg_in(const fs::path& install_dir, const std::optional<fs::path>& program_dir) {
  std::vector<fs::path> candidates{install_dir / FFMPEG_EXECUTABLE};
  if (program_dir && !program_dir->empty()) {
    candidates.push_back(*program_dir / FFMPEG_EXECUTABLE);
    candidates.push_back(*program_dir / ".." / "Resources" / FFMPEG_EXECUTABLE);
  }
  for (const fs::path& candidate : candidates) {
    if (is_file(candidate)) return candidate;
  }
  if (auto on_path = platform::find_on_path(FFMPEG_EXECUTABLE)) return *on_path;
  return FFMPEG_EXECUTABLE;
}

// Searches anew on each call, so a freshly installed ffmpeg is picked up without a restart.
fs::path find_ffmpeg() { return find_ffmpeg_in(ffmpeg_install_dir(), platform::executable_dir()); }

std::optional<double> DurationCache::duration(const fs::path& path) const {
  std::lock_guard lock(mutex_);
  // Keys are the path text as given: "a.mp4" and "./a.mp4" are separate entries.
  auto it = durations_.find(path.native());
  if (it == durations_.end()) return std::nullopt;
  return it->second;
}

void DurationCache::set_duration(const fs::path& path, double seconds) {
  std::lock_guard lock(mutex_);
  durations_[path.native()] = seconds;
}

std::optional<VideoStreamInfo> DurationCache::stream(const fs::path& path) const {
  std::lock_guard lock(mutex_);
  auto it = streams_.find(path.native());
  if (it == streams_.end()) return std::nullopt;
  return it->second;
}

void DurationCache::set_stream(const fs::path& path, const VideoStreamInfo& info) {
  std::lock_guard lock(mutex_);
  streams_[path.native()] = info;
}

DurationCache& duration_cache() {
  // Never destroyed: decoder threads that are still ending at exit may write to it.
  static DurationCache* cache = new DurationCache;
  return *cache;
}

std::optional<double> probe_video_duration(const fs::path& path) {
  if (auto cached = duration_cache().duration(path)) return cached;
  return run_probe(path).duration;
}

std::optional<VideoStreamInfo> probe_video_stream(const fs::path& path) {
  if (auto cached = duration_cache().stream(path)) return cached;
  return run_probe(path).stream;
}

FfmpegArchive default_ffmpeg_archive() {
  const std::string release = "https://github.com/BtbN/FFmpeg-Builds/releases/download/latest/";
  // The archive's file name must appear in the checksum listing, since published_digest looks it
  // up by the last part of the archive URL.
  return {release + "ffmpeg-master-latest-linux64-lgpl.tar.xz", release + "checksums.sha256"};
}

Status download_ffmpeg(const FfmpegArchive& archive) { return download_ffmpeg_to(ffmpeg_install_dir(), archive); }

Status download_ffmpeg_to(const fs::path& dir, const FfmpegArchive& archive) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  fs::path part = dir / download_file_name(archive.ffmpeg_archive_url);
  fs::remove(part, ec);  // every download starts from the first byte

  // Nobody reads this progress: the FFmpeg download shows none and cannot be cancelled. A
  // transfer that breaks off resumes from the bytes already in the part file.
  DownloadProgress progress;
  Status transferred;
  for (int attempt = 0; attempt < kResumeAttempts; ++attempt) {
    // Success or another kind of error ends the loop. The choice rests on the wording of the
    // error, so changing that prefix in the downloader would turn resuming off.
    transferred = http_download_resumable(archive.ffmpeg_archive_url, part, 0, progress);
    if (transferred || !transferred.error().starts_with("Download interrupted: ")) break;
  }
  if (!transferred) return transferred;

  Status outcome = verify_archive(part, archive);
  if (outcome) outcome = unpack_executable(part, dir);
  // The part file goes whether or not the install worked. remove reports into ec, so a failed
  // cleanup does not hide the outcome.
  fs::remove(part, ec);
  return outcome;
}

}  // namespace kv::media

#pragma once
// Finding the ffmpeg executable, asking it about video files, and installing a public build.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/channel.h"
#include "platform/result.h"

namespace kv::media {

// The executable's file name on this system.
inline constexpr const char* FFMPEG_EXECUTABLE = "ffmpeg";

// The data folder's "ffmpeg" folder ("./ffmpeg" when there is no data folder).
std::filesystem::path ffmpeg_install_dir();

// The first of: the install folder's ffmpeg, ffmpeg beside the program, ffmpeg in
// "../Resources" beside the program; else the bare name "ffmpeg", looked up on PATH when started.
std::filesystem::path find_ffmpeg();

// The same search with the folders given (for the self-check's report and for tests).
std::filesystem::path find_ffmpeg_in(const std::filesystem::path& install_dir,
                                     const std::optional<std::filesystem::path>& program_dir);

struct VideoStreamInfo {
  float fps = 0;  // 0 when ffmpeg states no rate
  uint32_t width = 0;
  uint32_t height = 0;
};

// What ffmpeg has said about video files in this process, by path. Entries are never removed.
// One mutex, held only to look up or store.
class DurationCache {
 public:
  std::optional<double> duration(const std::filesystem::path& path) const;
  void set_duration(const std::filesystem::path& path, double seconds);
  std::optional<VideoStreamInfo> stream(const std::filesystem::path& path) const;
  void set_stream(const std::filesystem::path& path, const VideoStreamInfo& info);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, double> durations_;
  std::unordered_map<std::string, VideoStreamInfo> streams_;
};

// The process-wide cache, created empty on first use.
DurationCache& duration_cache();

// The duration of a video in seconds; none when ffmpeg cannot start, cannot open the file or
// states none. Cached: a second call for the same path starts no process. Blocks while ffmpeg
// opens the file (at most 15 s).
std::optional<double> probe_video_duration(const std::filesystem::path& path);

// The first video stream's rate and size, from the same probe (cached alike).
std::optional<VideoStreamInfo> probe_video_stream(const std::filesystem::path& path);

// Where the FFmpeg build comes from: a setting of the application.
struct FfmpegArchive {
  std::string ffmpeg_archive_url;  // zip or tar.xz, holding an executable named FFMPEG_EXECUTABLE
  std::string ffmpeg_digest_url;   // the published SHA-256 digests: "<hex>  <file name>" lines, or one bare digest
};

// The default: the latest 64-bit LGPL Linux build of a public FFmpeg build project.
FfmpegArchive default_ffmpeg_archive();

// Downloads the archive into the install folder, checks its SHA-256 digest against the
// published one, and unpacks only the executable into place.
Status download_ffmpeg(const FfmpegArchive& archive);
Status download_ffmpeg_to(const std::filesystem::path& dir, const FfmpegArchive& archive);

}  // namespace kv::media

#pragma once
// Installing the picture generator: the newest build for this computer from the generator
// project's release feed, checked against the SHA-256 digest the feed publishes before anything
// is unpacked, unpacked into a private folder and then moved into the sd folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "download/download_job.h"
#include "image_ai/image_models.h"
#include "platform/result.h"

namespace kv {

inline constexpr std::string_view kGeneratorReleaseFeed =
    "https://api.github.com/repos/leejet/stable-diffusion.cpp/releases/latest";
// A 64-bit Linux build of the generator: its asset's name holds this and ends with ".zip".
inline constexpr std::string_view kGeneratorAssetMarker = "-bin-Linux-";
inline constexpr std::string_view kGeneratorAssetArch = "x86_64";
inline constexpr long kGeneratorFeedTimeoutSecs = 60;
inline constexpr size_t kGeneratorFeedLimit = 10u << 20;
// What an archive may unpack to, each file and all together: the real builds hold a few hundred
// MB, and a small archive that unpacks to far more is refused before it fills the disk.
inline constexpr uint64_t kGeneratorMaxFileBytes = 1ull << 30;
inline constexpr uint64_t kGeneratorMaxUnpackedBytes = 2ull << 30;

// Where the install comes from and goes to; the defaults are the real ones.
struct GeneratorInstallSource {
  std::string feed_url{kGeneratorReleaseFeed};
  std::filesystem::path sd_dir = image_generator_dir();
  // Plain http to any host, for a test server under another name; a feed on this computer (a
  // stand-in) may always be plain http, and so may its files there.
  bool allow_plain_http = false;
  uint64_t max_file_bytes = kGeneratorMaxFileBytes;
  uint64_t max_unpacked_bytes = kGeneratorMaxUnpackedBytes;
};

// The chosen release asset.
struct ReleaseAsset {
  std::string name;
  std::string url;
  uint64_t size = 0;
  std::string sha256;  // lower-case hex; empty when the feed publishes none
};

// The first asset of the feed's "assets" whose name is a Linux x86_64 zip, or none.
std::optional<ReleaseAsset> pick_release_asset(const std::string& feed_json);

// Runs the install with the job's progress (on a "download" thread) and gives the path of the
// installed generator, or the error text. A failure after the download leaves nothing behind.
// Unpacking goes into "{sd}.unpacking-{pid}" beside the sd folder; such folders left by
// programs that are no longer running (killed while unpacking) are removed first.
Result<std::filesystem::path> install_image_generator(DownloadProgress& progress,
                                                      const GeneratorInstallSource& source = {});

// The AI Models window's Install: the install on its "download" thread, labelled "sd-cli".
DownloadJob spawn_image_generator_install(GeneratorInstallSource source = {});

}  // namespace kv

#include "image_ai/generator_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "download/download_paths.h"
#include "download/downloads.h"
#include "download/file_checks.h"
#include "download/http_download.h"
#include "image_ai/image_generator.h"
#include "platform/atomic_file.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The feed gives each asset's digest as "sha256:{hex}".
std::string asset_digest(const Json& asset) {
  if (!asset.contains("digest") || !asset["digest"].is_string()) return {};
  std::string digest = asset["digest"].get<std::string>();
  if (!digest.starts_with("sha256:")) return {};
  digest.erase(0, 7);
  for (char& c : digest) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return is_sha256_hex(digest) ? digest : std::string();
}

std::optional<ReleaseAsset> pick_from(const Json& feed) {
  if (!feed.is_object() || !feed.contains("assets") || !feed["assets"].is_array()) return std::nullopt;
  for (const Json& asset : feed["assets"]) {
    if (!asset.is_object() || !asset.contains("name") || !asset["name"].is_string()) continue;
    const std::string name = asset["name"].get<std::string>();
    if (name.find(kGeneratorAssetMarker) == std::string::npos || name.find(kGeneratorAssetArch) == std::string::npos ||
        !name.ends_with(".zip")) {
      continue;
    }
    ReleaseAsset chosen;
    chosen.name = name;
    if (asset.contains("browser_download_url") && asset["browser_download_url"].is_string()) {
      chosen.url = asset["browser_download_url"].get<std::string>();
    }
    if (asset.contains("size") && asset["size"].is_number_unsigned()) chosen.size = asset["size"].get<uint64_t>();
    chosen.sha256 = asset_digest(asset);
    return chosen;
  }
  return std::nullopt;
}

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Removes a folder and what it holds when it goes, unless kept.
struct ScratchFolder {
  fs::path path;
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

// How much an archive may unpack to, and how much it has so far.
struct UnpackBudget {
  uint64_t file_limit;
  uint64_t total_limit;
  uint64_t used = 0;
};

Status entry_too_large(const std::string& name, const UnpackBudget& budget) {
  return fail("Refused the archive: the entry \"" + name + "\" unpacks to more than " +
              platform::byte_size_text(budget.file_limit));
}

Status copy_entry(archive* reader, const fs::path& target, bool executable, const std::string& name,
                  UnpackBudget& budget) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, executable ? 0755 : 0644);
  if (fd < 0) return fail("Can't write " + target.string() + ": " + errno_text(errno));
  std::vector<char> buffer(1 << 20);
  uint64_t written = 0;
  for (;;) {
    const la_ssize_t n = archive_read_data(reader, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      ::close(fd);
      return fail(archive_error_string(reader) ? archive_error_string(reader) : "the archive entry can't be read");
    }
    written += static_cast<uint64_t>(n);
    budget.used += static_cast<uint64_t>(n);
    if (written > budget.file_limit || budget.used > budget.total_limit) {
      ::close(fd);
      if (written > budget.file_limit) return entry_too_large(name, budget);
      return fail("Refused the archive: it unpacks to more than " + platform::byte_size_text(budget.total_limit));
    }
    const char* data = buffer.data();
    size_t left = static_cast<size_t>(n);
    while (left > 0) {
      const ssize_t put = ::write(fd, data, left);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        const int error = errno;
        ::close(fd);
        return fail(errno_text(error));
      }
      data += put;
      left -= static_cast<size_t>(put);
    }
  }
  if (::close(fd) != 0) return fail(errno_text(errno));
  return {};
}

// Unpacks every file of the zip flat into `into` (the folder structure is dropped); an entry that
// would leave the folder, or that unpacks to more than the budget allows, refuses the whole archive.
Status unpack_flat(const fs::path& archive_file, const fs::path& into, UnpackBudget budget) {
  std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_filename(reader.get(), archive_file.c_str(), 1 << 16) != ARCHIVE_OK) {
    return fail(std::string("Bad archive: ") + archive_error_string(reader.get()));
  }
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      return fail(std::string("Bad archive: ") + archive_error_string(reader.get()));
    }
    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    if (!archive_entry_stays_inside(name)) return fail("Refused the archive: the entry \"" + name + "\" points outside its folder");
    const std::string file = archive_entry_file_name(name);
    if (file.empty() || archive_entry_filetype(entry) != AE_IFREG) continue;  // folders, links
    // The size an entry declares is refused before a byte is written; what it really holds is
    // counted while it is copied.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
        static_cast<uint64_t>(archive_entry_size(entry)) > budget.file_limit) {
      return entry_too_large(name, budget);
    }
    if (Status copied = copy_entry(reader.get(), into / file, file == image_generator_executable_name(), name, budget);
        !copied) {
      return copied;
    }
  }
  return {};
}

// "{sd}.unpacking-" beside the sd folder, followed by the pid of the program that unpacks.
std::string unpacking_prefix(const fs::path& sd_dir) { return sd_dir.filename().string() + ".unpacking-"; }

// Removes the unpacking folders of programs that no longer run: one killed while it unpacked
// leaves its folder (hundreds of MB) behind. A folder of a program still running is its own.
void remove_stale_unpacking(const fs::path& sd_dir) {
  const std::string prefix = unpacking_prefix(sd_dir);
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(sd_dir.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::string digits = name.substr(prefix.size());
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    if (pid == ::getpid() || pid <= 0) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // still running, or not ours to judge
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
}

// Moves every file of `from` into `to`, replacing files of the same name.
Status move_files(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(from, ec)) {
    fs::rename(entry.path(), to / entry.path().filename(), ec);
    if (ec) return fail("Can't write " + (to / entry.path().filename()).string() + ": " + ec.message());
  }
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace

std::optional<ReleaseAsset> pick_release_asset(const std::string& feed_json) {
  Json feed = Json::parse(feed_json, nullptr, false);
  if (feed.is_discarded()) return std::nullopt;
  return pick_from(feed);
}

Result<fs::path> install_image_generator(DownloadProgress& progress, const GeneratorInstallSource& source) {
  remove_stale_unpacking(source.sd_dir);
  HttpGetOptions options;
  options.headers = {"Accept: application/vnd.github+json"};
  options.timeout_secs = kGeneratorFeedTimeoutSecs;
  options.max_body_bytes = kGeneratorFeedLimit;
  // A feed on this computer stands in for the real one: it and its assets there may be plain http.
  const bool local_feed = is_local_http(source.feed_url);
  options.https_only = !source.allow_plain_http && !local_feed;
  options.oversize_is_reply = true;
  if (Status allowed = check_key_address(source.feed_url, source.allow_plain_http, "release feed"); !allowed) {
    return fail("Can't reach GitHub: " + allowed.error());
  }
  Result<HttpReply> reply = http_get(source.feed_url, options);
  if (!reply) return fail("Can't reach GitHub: " + reply.error());
  if (reply->too_large) {
    return fail("Bad reply from GitHub (HTTP " + std::to_string(reply->status) + "): the reply is larger than " +
                std::to_string(kGeneratorFeedLimit) + " bytes");
  }
  Json feed;
  try {
    feed = Json::parse(reply->body);
  } catch (const Json::exception& error) {
    return fail("Bad reply from GitHub (HTTP " + std::to_string(reply->status) + "): " + error.what());
  }
  if (reply->status != 200) return fail("GitHub replied HTTP " + std::to_string(reply->status));

  std::optional<ReleaseAsset> asset = pick_from(feed);
  if (!asset) return fail("No image generator build for this computer in the latest release");
  // Nothing is fetched that cannot be checked.
  if (asset->sha256.empty()) {
    return fail("The latest release publishes no SHA-256 digest for " + asset->name + ", so it was not installed");
  }
  const bool plain_http = source.allow_plain_http || (local_feed && is_local_http(asset->url));
  if (Status address = check_remote_url(asset->url, plain_http); !address) {
    return fail("Download failed: " + address.error());
  }
  progress.total = asset->size;

  std::error_code ec;
  fs::create_directories(source.sd_dir, ec);
  if (ec) return fail("Can't create " + source.sd_dir.string() + ": " + ec.message());
  const fs::path part = source.sd_dir / (asset->name + ".part");
  if (Status got = http_download_resumable(asset->url, part, 0, progress, !plain_http); !got) {
    return std::unexpected(got.error());  // the part file stays for a resume
  }

  // From here on the archive goes whatever happens: a bad one must not be resumed.
  struct PartRemover {
    fs::path path;
    ~PartRemover() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } remove_part{part};

  Result<std::string> digest = sha256_of_file(part);
  if (!digest) return fail("The downloaded archive failed verification: " + digest.error());
  if (*digest != asset->sha256) {
    return fail("The downloaded archive failed verification: its SHA-256 digest does not match the published one");
  }

  ScratchFolder unpacked{source.sd_dir.parent_path() / (unpacking_prefix(source.sd_dir) + std::to_string(::getpid()))};
  fs::remove_all(unpacked.path, ec);
  fs::create_directories(unpacked.path, ec);
  if (ec) return fail("Can't create " + unpacked.path.string() + ": " + ec.message());
  if (Status done = unpack_flat(part, unpacked.path, {source.max_file_bytes, source.max_unpacked_bytes}); !done) {
    return std::unexpected(done.error());
  }
  const std::string executable = image_generator_executable_name();
  if (!fs::is_regular_file(unpacked.path / executable, ec)) return fail("The archive didn't contain " + executable);
  if (Status moved = move_files(unpacked.path, source.sd_dir); !moved) return std::unexpected(moved.error());
  return source.sd_dir / executable;
}

namespace {

// The install download's body: the generator installed from `source` with the job's progress.
DownloadBody install_generator_job(GeneratorInstallSource source) {
  return [source = std::move(source)](DownloadProgress& progress) { return install_image_generator(progress, source); };
}

}  // namespace

DownloadJob spawn_image_generator_install(GeneratorInstallSource source) {
  return spawn_generator_install(image_generator_executable_name(), install_generator_job(std::move(source)));
}

}  // namespace kv

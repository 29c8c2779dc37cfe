/*
 * Runs downloads on worker threads and reports each outcome through the job's shared slot. The
 * spawn functions wrap a blocking download function in a closure, and spawn_download_job makes
 * sure that the slot is filled even when the body throws or the thread does not start. The
 * blocking functions check names and addresses first, fetch into a ".part" file and rename it once
 * complete, so a partial body does not appear under its final name.
 */
#include "download/downloads.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <system_error>

#include "download/file_checks.h"
#include "download/http_download.h"
#include "platform/thread.h"

namespace kv {
namespace fs = std::filesystem;

namespace {

// Owned by the worker's closure: stores the failure when the closure dies without a result
// (the thread did not start, or the body threw).
class ResultGuard {
 public:
  // The text given here is the one reported if the thread never starts; the worker replaces it as
  // soon as it runs.
  ResultGuard(std::shared_ptr<DownloadResultSlot> slot, std::string unfinished)
      : slot_(std::move(slot)), unfinished_(std::move(unfinished)) {}
  // A copy would have its own stored_ flag, and its destructor could overwrite a real outcome with
  // the failure text.
  ResultGuard(const ResultGuard&) = delete;
  ~ResultGuard() {
    if (!stored_) slot_->set(fail(unfinished_));
  }
  void store(Result<fs::path> outcome) {
    slot_->set(std::move(outcome));
    // Set only after the slot has taken the outcome; from then on the destructor leaves the slot
    // alone.
    stored_ = true;
  }
  void set_unfinished(std::string text) { unfinished_ = std::move(text); }

 private:
  std::shared_ptr<DownloadResultSlot> slot_;
  std::string unfinished_;
  bool stored_ = false;
};

Status create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("Can't create " + folder.string() + ": " + ec.message());
  return {};
}

// Kept in the same folder as the final file, so that finishing is a rename within one folder and
// not a copy.
fs::path part_path(const fs::path& folder, const std::string& file_name) { return folder / (file_name + ".part"); }

Status rename_into_place(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return fail(ec.message());
  return {};
}

// A file name from a catalogue or a remote reply must stay inside its folder.
Status check_file_name(const std::string& name) {
  // Both kinds of slash are refused on every platform, and so is a zero byte, which would cut the
  // name short where it is passed on as a C string. An empty name or "." would point at the folder
  // itself.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) {
    return fail("Refused the file name \"" + name + "\"");
  }
  return {};
}

// A model file's address: the hub's, which may be a stand-in on this computer.
Status check_model_url(const std::string& url) {
  if (Status allowed = check_key_address(url, false, "model hub"); !allowed) return fail("Download failed: " + allowed.error());
  return {};
}

}  // namespace

DownloadJob spawn_download_job(std::string label, DownloadBody body) {
  DownloadJob job;
  job.label = std::move(label);
  // Shared between this function and the closure, so the destructor runs when the last of them
  // lets go. If the start is refused, that is at the latest when this function returns, before the
  // caller can poll the job.
  auto guard = std::make_shared<ResultGuard>(job.result, "failed to spawn download thread");
  // The worker holds its own reference to the counters, so the caller may drop the job while the
  // download is still running.
  auto progress = job.progress;
  Status started = platform::spawn_named_thread(
      "download",
      [guard, progress, body = std::move(body)] {
        // Reaching this line proves that the thread started, so the text about a failed start no
        // longer applies.
        guard->set_unfinished("The download stopped unexpectedly.");
        try {
          guard->store(body(*progress));
        } catch (const std::exception& e) {
          guard->store(fail(std::string("The download stopped unexpectedly: ") + e.what()));
        }
      },
      "failed to spawn download thread");
  // A refused start destroyed the closure: the guard has stored the failure already.
  (void)started;
  return job;
}

Status check_remote_url(const std::string& url, bool allow_plain_http) {
  auto starts_with_nocase = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      // Only the address is lowered, so the prefixes passed in must be in lower case.
      if (c != prefix[i]) return false;
    }
    return true;
  };
  if (starts_with_nocase("https://")) return {};
  if (allow_plain_http && starts_with_nocase("http://")) return {};
  return fail("Refused an address that is not HTTPS");
}

Result<fs::path> download_stock_item(const fs::path& folder, const std::string& file_name, const std::string& url,
                                     bool allow_plain_http, DownloadProgress& progress) {
  // The name and address are checked before the folder is made, so a refused item leaves nothing
  // on disk.
  if (Status name = check_file_name(file_name); !name) return std::unexpected(name.error());
  if (Status address = check_remote_url(url, allow_plain_http); !address) return std::unexpected(address.error());
  if (Status made = create_folder(folder); !made) return std::unexpected(made.error());
  const fs::path final_path = folder / file_name;
  const fs::path part = part_path(folder, file_name);
  if (Status got = http_download_resumable(url, part, 0, progress, !allow_plain_http); !got) {
    return std::unexpected(got.error());
  }
  if (Status moved = rename_into_place(part, final_path); !moved) return std::unexpected(moved.error());
  return final_path;
}

DownloadJob spawn_stock_download(std::string label, const fs::path& folder, std::string file_name, std::string url,
                                 bool allow_plain_http) {
  return spawn_download_job(std::move(label), [folder, file_name = std::move(file_name), url = std::move(url),
                                               allow_plain_http](DownloadProgress& progress) {
    return download_stock_item(folder, file_name, url, allow_plain_http, progress);
  });
}

// Gives a finished part file its final name only if it is a GGUF file. If the check itself fails,
// for example on a read error, the part file stays; a file of another kind is deleted.
Result<fs::path> check_gguf_magic(const fs::path& part, const fs::path& final_path) {
  const Result<bool> gguf = is_gguf_file(part);
  if (!gguf) return std::unexpected(gguf.error());
  if (*gguf) {
    if (Status moved = rename_into_place(part, final_path); !moved) return std::unexpected(moved.error());
    return final_path;
  }
  std::error_code ec;
  // The error code is ignored because the caller is told about the wrong file type whether or not
  // the removal worked.
  fs::remove(part, ec);
  return fail("Downloaded file is not a GGUF model");
}

Result<fs::path> download_local_model(const fs::path& folder, const DownloadFile& model, DownloadProgress& progress) {
  if (Status name = check_file_name(model.file); !name) return std::unexpected(name.error());
  if (Status address = check_model_url(model.url); !address) return std::unexpected(address.error());
  if (Status made = create_folder(folder); !made) return std::unexpected(made.error());
  const fs::path part = part_path(folder, model.file);
  // Set before the transfer so that the progress bar has its full length from the start.
  progress.total = model.size_bytes;
  if (Status got = http_download_resumable(model.url, part, 0, progress); !got) return std::unexpected(got.error());
  return check_gguf_magic(part, folder / model.file);
}

DownloadJob spawn_model_download(std::string label, const fs::path& folder, DownloadFile model) {
  return spawn_download_job(std::move(label), [folder, model = std::move(model)](DownloadProgress& progress) {
    return download_local_model(folder, model, progress);
  });
}

// Fetches the files one after another under a single progress count and returns the folder. It
// stops at the first failure, and files already renamed stay, so a repeated call skips them.
Result<fs::path> download_image_model_files(const fs::path& folder, const std::vector<DownloadFile>& files,
                                            DownloadProgress& progress) {
  if (Status made = create_folder(folder); !made) return std::unexpected(made.error());
  uint64_t total = 0;
  for (const DownloadFile& file : files) total += file.size_bytes;
  progress.total = total;
  // The bytes of all earlier files in the list. For files of 100 and 50 bytes the total is 150,
  // and the second file counts up from 100.
  uint64_t base = 0;
  for (const DownloadFile& file : files) {
    if (Status name = check_file_name(file.file); !name) return std::unexpected(name.error());
    if (Status address = check_model_url(file.url); !address) return std::unexpected(address.error());
    const fs::path final_path = folder / file.file;
    std::error_code ec;
    if (!fs::exists(final_path, ec)) {
      const fs::path part = part_path(folder, file.file);
      if (Status got = http_download_resumable(file.url, part, base, progress); !got) {
        return std::unexpected(got.error());
      }
      if (Status moved = rename_into_place(part, final_path); !moved) return std::unexpected(moved.error());
    }
    // Added for skipped files too; otherwise the files after them would count from too low a base
    // and the bar would end short of the total.
    base += file.size_bytes;
  }
  return folder;
}

// The closure owns copies of the folder and the list, because the worker may still need them after
// the caller's own are gone.
DownloadJob spawn_image_model_download(std::string label, const fs::path& folder, std::vector<DownloadFile> files) {
  return spawn_download_job(std::move(label), [folder, files = std::move(files)](DownloadProgress& progress) {
    return download_image_model_files(folder, files, progress);
  });
}

// The install body does all the work itself and gets the same guarantee of an outcome as the
// downloads.
DownloadJob spawn_generator_install(std::string label, DownloadBody install) {
  return spawn_download_job(std::move(label), std::move(install));
}

}  // namespace kv

#pragma once
// The downloads the user starts: stock files, local models, image-model weights and tools. Each
// runs on a detached "download" thread and reports through its DownloadJob; the UI polls it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "download/download_job.h"
#include "platform/result.h"

namespace kv {

// The worker's part of a download: fills the progress, returns the finished file or folder.
using DownloadBody = std::function<Result<std::filesystem::path>(DownloadProgress&)>;

// Starts `body` on a "download" thread and returns its job at once. A thread the system refuses
// gives a job that has failed with "failed to spawn download thread"; a worker that ends without
// a result (an exception) leaves "The download stopped unexpectedly." in the slot, so no job
// stays Running for ever.
DownloadJob spawn_download_job(std::string label, DownloadBody body);

// Where an address taken from a remote reply may be fetched: over HTTPS only, unless a local
// test server stands in (`allow_plain_http`).
Status check_remote_url(const std::string& url, bool allow_plain_http);

// A stock result's file, saved as `folder`/`file_name` through "`file_name`.part".
Result<std::filesystem::path> download_stock_item(const std::filesystem::path& folder, const std::string& file_name,
                                                  const std::string& url, bool allow_plain_http,
                                                  DownloadProgress& progress);
DownloadJob spawn_stock_download(std::string label, const std::filesystem::path& folder, std::string file_name,
                                 std::string url, bool allow_plain_http);

// One file of a model as its catalogue lists it (the model catalogues' entries convert to it).
struct DownloadFile {
  std::string file;  // the file name in the models folder
  std::string url;
  std::uint64_t size_bytes = 0;  // the expected size
};

// The model downloads take https addresses, or plain http to this computer (a stand-in hub).
// A local language model: downloaded into `folder`, kept only when it starts with "GGUF".
Result<std::filesystem::path> download_local_model(const std::filesystem::path& folder, const DownloadFile& model,
                                                   DownloadProgress& progress);
DownloadJob spawn_model_download(std::string label, const std::filesystem::path& folder, DownloadFile model);

// The files of an image model, in catalogue order; files already there are skipped. `total` is
// the sum of the catalogue sizes throughout. The job's path is the folder.
Result<std::filesystem::path> download_image_model_files(const std::filesystem::path& folder,
                                                         const std::vector<DownloadFile>& files,
                                                         DownloadProgress& progress);
DownloadJob spawn_image_model_download(std::string label, const std::filesystem::path& folder,
                                       std::vector<DownloadFile> files);

// A tool install (the picture generator): the installer returns the installed path.
DownloadJob spawn_generator_install(std::string label, DownloadBody install);

// Renames a downloaded model's part file to `final_path` when it starts with "GGUF"; otherwise
// deletes it and fails with "Downloaded file is not a GGUF model".
Result<std::filesystem::path> check_gguf_magic(const std::filesystem::path& part,
                                               const std::filesystem::path& final_path);

}  // namespace kv

#pragma once
// The window shell's key/value store of texts: the program's persisted preferences.
// Texts come back exactly as they were set (no quoting, trimming or re-encoding).
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kv::platform {

class KvStore {
 public:
  virtual ~KvStore() = default;
  // The text stored under `key`, or none.
  virtual std::optional<std::string> get(std::string_view key) const = 0;
  // Stores `value` under `key`, replacing any earlier text. Takes effect on disk at flush().
  virtual void set(std::string_view key, std::string value) = 0;
  // Makes the texts set so far durable. Only the thread that owns the store: the UI thread at
  // start, the shell's settings-save worker while it runs.
  virtual Status flush() = 0;
};

// A store that lives in memory only (tests, runs without a usable store file).
class MemoryKvStore final : public KvStore {
 public:
  std::optional<std::string> get(std::string_view key) const override;
  void set(std::string_view key, std::string value) override;
  Status flush() override { return {}; }

  const std::map<std::string, std::string, std::less<>>& entries() const { return entries_; }

 private:
  std::map<std::string, std::string, std::less<>> entries_;
};

// A store kept in one text file, read once when opened and rewritten atomically by flush().
//
// The file holds a header line and one "key=value" line per entry, with backslash, line
// feed and carriage return escaped as \\, \n and \r (and "=" in keys as \=).
class FileKvStore final : public KvStore {
 public:
  // The store file of this user: config_dir() / "settings.kv".
  static std::filesystem::path default_path();

  // Reads `file` when it exists. A file that cannot be read or is not a store file is moved
  // aside under a new name beside it and the store starts empty; notice() then says where
  // the old file went. When it cannot even be moved aside, the store starts empty and refuses
  // to flush, so that the file is never replaced by a store that did not read it.
  static std::unique_ptr<FileKvStore> open(std::filesystem::path file);

  std::optional<std::string> get(std::string_view key) const override;
  void set(std::string_view key, std::string value) override;
  // Writes the whole store (only when something changed since the last flush).
  Status flush() override;

  // A sentence for the status line about a store file that could not be used, if any.
  const std::optional<std::string>& notice() const { return notice_; }
  const std::filesystem::path& path() const { return file_; }

  // The file format, exposed for tests.
  static std::string serialize(const std::map<std::string, std::string, std::less<>>& entries);
  static Result<std::map<std::string, std::string, std::less<>>> parse(std::string_view text);

 private:
  explicit FileKvStore(std::filesystem::path file) : file_(std::move(file)) {}

  std::filesystem::path file_;
  std::map<std::string, std::string, std::less<>> entries_;
  std::optional<std::string> notice_;
  bool dirty_ = false;
  bool flush_refused_ = false;
};

}  // namespace kv::platform

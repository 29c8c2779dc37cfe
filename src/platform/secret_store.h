#pragma once
// Secrets (the stock sites' API keys) in the desktop's protected credential store: the
// Secret Service (GNOME Keyring, KWallet) through libsecret, or memory for one run when no
// Secret Service is running.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kv::platform {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The secret stored under `entry`, none when there is no such entry, or a failure of the
  // credential store itself.
  virtual Result<std::optional<std::string>> get(std::string_view entry) = 0;
  // Stores `secret` under `entry`; success means the store confirmed the write. An empty
  // secret removes the entry.
  virtual Status set(std::string_view entry, std::string_view secret) = 0;
  // Whether a confirmed write outlives this run.
  virtual bool persistent() const = 0;
};

// Secrets held in memory, forgotten at exit.
class MemorySecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> get(std::string_view entry) override;
  Status set(std::string_view entry, std::string_view secret) override;
  bool persistent() const override { return false; }

 private:
  std::map<std::string, std::string, std::less<>> secrets_;
};

struct OpenedSecretStore {
  std::unique_ptr<SecretStore> store;
  // Set when the memory fallback is used: a sentence for the status line, with a short reason.
  std::optional<std::string> notice;
};

// The desktop's Secret Service when one answers on the session bus within a short time;
// otherwise a MemorySecretStore with a notice. Entries are stored under the application's
// own schema, one item per entry name.
OpenedSecretStore open_secret_store();

}  // namespace kv::platform

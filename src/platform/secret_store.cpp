/*
 * Opens a place for secrets: it asks the session bus whether the Secret Service can be reached,
 * then hands out either a store that goes through libsecret or one that lives in memory. Both take
 * an empty secret as a removal and report a missing entry as an empty optional, so callers can
 * treat them alike. The choice is made once per opening: a keyring that fails later shows up as an
 * error from get() or set(), not as a switch to memory.
 */
#include "platform/secret_store.h"

#include <libsecret/secret.h>

namespace kv::platform {
namespace {

// Items are told apart by the "entry" attribute, under the application's own schema.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "org.kavaleon.Kavaleon.Secret",
      SECRET_SCHEMA_NONE,
      {{"entry", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

// Frees the error after copying its text, so the caller must not use the pointer again; a null
// error gives "unknown error".
std::string take_error(GError* error) {
  std::string message = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return message;
}

// The limit holds for each call: when both questions are asked, they may take up to 4000 ms
// together.
constexpr int kProbeTimeoutMs = 2000;

// Whether the session bus has (or can start) the Secret Service, asked with a time limit so
// that a missing or hung bus cannot stall the start. A failure says why in a few plain words: the
// system's own (a missing dbus-launch, a socket path) mean nothing on the status line.
Status probe_secret_service() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_error_free(error);
    return fail("there is no session bus");
  }
  // Both questions write to the same error, and GLib wants it null at the start of a call; hence
  // the second is asked only when the first left no error.
  auto ask = [&](const char* method, GVariant* args) -> GVariant* {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr, &error);
  };
  bool available = false;
  if (GVariant* owner = ask("NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"))) {
    gboolean has_owner = FALSE;
    g_variant_get(owner, "(b)", &has_owner);
    g_variant_unref(owner);
    available = has_owner;
  }
  // A service that has no owner yet may still be started by the bus on first use, so a name in the
  // activatable list counts as available.
  if (!available && error == nullptr) {
    if (GVariant* names = ask("ListActivatableNames", nullptr)) {
      GVariantIter* iter = nullptr;
      const gchar* name = nullptr;
      g_variant_get(names, "(as)", &iter);
      // The "&s" format borrows each string from the reply, so name must not be freed.
      while (g_variant_iter_loop(iter, "&s", &name))
        if (g_strcmp0(name, "org.freedesktop.secrets") == 0) available = true;
      g_variant_iter_free(iter);
      g_variant_unref(names);
    }
  }
  g_object_unref(bus);
  if (error != nullptr) {
    const bool timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    g_error_free(error);
    return fail(timed_out ? "the session bus did not answer" : "the session bus refused the question");
  }
  if (!available) return fail("no Secret Service is running");
  return {};
}

class LibsecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> get(std::string_view entry) override {
    std::string name(entry);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "entry", name.c_str(), nullptr);
    if (error != nullptr) return fail("The credential store could not be read: " + take_error(error));
    // No error and no secret means there is no such entry, which is a successful answer.
    if (secret == nullptr) return std::optional<std::string>();
    std::string value(secret);
    secret_password_free(secret);
    return std::optional<std::string>(std::move(value));
  }

  Status set(std::string_view entry, std::string_view secret) override {
    std::string name(entry);
    GError* error = nullptr;
    if (secret.empty()) {
      // Clearing an entry that does not exist sets no error, so it succeeds like any other
      // removal.
      secret_password_clear_sync(schema(), nullptr, &error, "entry", name.c_str(), nullptr);
    } else {
      std::string label = "Kavaleon " + name;
      std::string value(secret);
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                 nullptr, &error, "entry", name.c_str(), nullptr);
    }
    if (error != nullptr) return fail("The credential store could not be written: " + take_error(error));
    return {};
  }

  bool persistent() const override { return true; }
};

}  // namespace

Result<std::optional<std::string>> MemorySecretStore::get(std::string_view entry) {
  // The map's std::less<> lets a string_view be looked up without building a string.
  auto it = secrets_.find(entry);
  if (it == secrets_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status MemorySecretStore::set(std::string_view entry, std::string_view secret) {
  if (secret.empty()) {
    if (auto it = secrets_.find(entry); it != secrets_.end()) secrets_.erase(it);
  } else {
    secrets_.insert_or_assign(std::string(entry), std::string(secret));
  }
  return {};
}

OpenedSecretStore open_secret_store() {
  auto probe = probe_secret_service();
  if (probe) return {std::make_unique<LibsecretStore>(), std::nullopt};
  return {std::make_unique<MemorySecretStore>(),
          "No credential store is available (" + probe.error() +
              "): stock API keys are kept for this run only."};
}

}  // namespace kv::platform

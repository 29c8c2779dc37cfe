#pragma once
// File dialogs through the desktop portal (org.freedesktop.portal.FileChooser on the session
// bus): the desktop draws its own dialog, also for sandboxed programs. The call blocks its thread
// until the user closes the dialog; everything before that wait is bounded.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_dialog.h"

namespace kv::platform {

enum class PortalOutcome {
  Chosen,       // the user chose; `paths` holds the local files among the answer
  Cancelled,    // the user closed the dialog without choosing
  Ended,        // the dialog ended without a choice in another way (portal error, portal gone)
  Unavailable,  // no portal answered: no session bus, no portal service, or the call failed
};

struct PortalDialogResult {
  PortalOutcome outcome = PortalOutcome::Unavailable;
  std::vector<std::filesystem::path> paths;  // in the portal's order
  std::string message;                       // why, for Ended and Unavailable
};

struct PortalDialogOptions {
  // D-Bus address of the bus to use; empty: the session bus of the environment
  // (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus). Never autolaunches a bus.
  std::string bus_address;
  // Bound of each step before the dialog shows: connecting, finding the portal, the method call.
  std::chrono::milliseconds setup_timeout = std::chrono::seconds(5);
  // Bound of the wait for the user; none: as long as the dialog stays open.
  std::optional<std::chrono::milliseconds> response_timeout;
};

// Shows the dialog on the calling thread, which runs a private main context for it.
PortalDialogResult show_portal_file_dialog(const FileDialogSpec& spec, const PortalDialogOptions& options = {});

// The local path of a file:// URI (empty or "localhost" host), percent-decoded to raw bytes.
// Anything else (another scheme or host, a relative path, a query or fragment, a malformed or
// NUL or slash escape) gives none.
std::optional<std::filesystem::path> path_from_file_uri(std::string_view uri);

// The object path the portal gives a request made by the connection `unique_name` (":1.42")
// with `token`: /org/freedesktop/portal/desktop/request/1_42/<token>.
std::string portal_request_path(std::string_view unique_name, std::string_view token);

}  // namespace kv::platform

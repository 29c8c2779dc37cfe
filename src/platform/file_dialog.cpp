#include "platform/file_dialog.h"

#include <cstdlib>

#include "platform/file_dialog_portal.h"
#include "platform/process.h"

namespace kv::platform {
namespace fs = std::filesystem;

namespace {
// ASCII unit separator: cannot be typed into a file name in any dialog, unlike a line feed.
const std::string kSeparator = "\x1f";
}  // namespace

std::vector<std::string> zenity_arguments(const FileDialogSpec& spec, const std::string& separator) {
  std::vector<std::string> args = {"zenity", "--file-selection", "--separator=" + separator};
  // Without a title of ours zenity names the window after itself.
  if (!spec.title.empty()) args.push_back("--title=" + spec.title);
  switch (spec.kind) {
    case FileDialogKind::PickFile:
      break;
    case FileDialogKind::PickFiles:
      args.push_back("--multiple");
      break;
    case FileDialogKind::PickFolder:
      args.push_back("--directory");
      break;
    case FileDialogKind::SaveFile:
      args.push_back("--save");
      args.push_back("--confirm-overwrite");
      if (!spec.suggested_name.empty()) args.push_back("--filename=" + spec.suggested_name);
      break;
  }
  if (!spec.filter_name.empty() && !spec.extensions.empty()) {
    std::string filter = spec.filter_name + " |";
    for (const std::string& ext : spec.extensions) filter += " *." + ext;
    args.push_back("--file-filter=" + filter);
  }
  return args;
}

std::vector<fs::path> parse_zenity_output(const std::string& output, const std::string& separator) {
  std::string text = output;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::vector<fs::path> paths;
  size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    size_t end = text.find(separator, start);
    std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!piece.empty()) paths.emplace_back(piece);
    if (end == std::string::npos) break;
    start = end + separator.size();
  }
  return paths;
}

namespace {

// zenity's exit code when the user cancels.
constexpr int kZenityCancelled = 1;

// The first line of a program's error output, for a message.
std::string first_line(const std::string& text) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  const size_t end = text.find_first_of("\r\n", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// `why_no_portal`: what the portal attempt said, for the message when zenity cannot help either.
FileDialogOutcome show_zenity_file_dialog(const FileDialogSpec& spec, const std::string& why_no_portal) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) {
    return fail(why_no_portal + ", and zenity has no display to show on");
  }
  if (!find_on_path("zenity")) return fail(why_no_portal + ", and zenity is not installed");
  auto output = run_process(zenity_arguments(spec, kSeparator), std::chrono::hours(24));
  if (!output) return fail(output.error());
  if (output->signal == 0 && output->exit_code == kZenityCancelled) return std::vector<fs::path>{};
  if (!output->succeeded()) {
    std::string message = output->signal != 0 ? "zenity ended by signal " + std::to_string(output->signal)
                                              : "zenity ended with code " + std::to_string(output->exit_code);
    const std::string said = first_line(output->stderr_text);
    if (!said.empty()) message += " (" + said + ")";
    return fail(message);
  }
  return parse_zenity_output(output->stdout_text, kSeparator);
}

}  // namespace

FileDialogOutcome show_native_file_dialog(const FileDialogSpec& spec) {
  // Zenity only when no portal answered at all: after a portal dialog, cancelled or not, a
  // second dialog would surprise the user.
  PortalDialogResult portal = show_portal_file_dialog(spec);
  switch (portal.outcome) {
    case PortalOutcome::Chosen:
    case PortalOutcome::Cancelled: return std::move(portal.paths);
    case PortalOutcome::Ended: return fail(portal.message);
    case PortalOutcome::Unavailable: break;
  }
  return show_zenity_file_dialog(spec, "no desktop portal answered (" + portal.message + ")");
}

}  // namespace kv::platform

#pragma once
// Native open, save and folder dialogs. Each call blocks its thread until the user closes the
// dialog, so callers run it on a thread of its own.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace kv::platform {

enum class FileDialogKind { PickFile, PickFiles, PickFolder, SaveFile };

struct FileDialogSpec {
  FileDialogKind kind = FileDialogKind::PickFile;
  std::string filter_name;              // e.g. "Media"; empty: no filter
  std::vector<std::string> extensions;  // without dots
  std::string suggested_name;           // SaveFile only
  std::string title;                    // the dialog window's title; empty: the desktop's default
};

// The chosen paths in the order the dialog returns them, empty on cancel; a failure (with the
// reason) when no dialog could be shown or it broke off.
using FileDialogOutcome = Result<std::vector<std::filesystem::path>>;
using FileDialogBackend = std::function<FileDialogOutcome(const FileDialogSpec&)>;

// The desktop's dialog: the desktop portal's file chooser when a portal answers on the session
// bus, else zenity when it is installed and a display is present, else a failure saying why.
FileDialogOutcome show_native_file_dialog(const FileDialogSpec& spec);

// The zenity argument vector for a dialog (exposed for tests). `separator` splits the output.
std::vector<std::string> zenity_arguments(const FileDialogSpec& spec, const std::string& separator);

// Splits zenity's output into paths.
std::vector<std::filesystem::path> parse_zenity_output(const std::string& output, const std::string& separator);

}  // namespace kv::platform

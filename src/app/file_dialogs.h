#pragma once
// What a native file dialog is for, what it returns, and how each request is shown.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/composition.h"
#include "platform/channel.h"
#include "platform/file_dialog.h"
#include "platform/result.h"

namespace kv {

struct DialogRequest {
  enum class Kind : std::uint8_t { OpenComposition, SaveComposition, ImportMedia, AddMediaFolder };
  Kind kind = Kind::OpenComposition;
  std::uint64_t layer_id = 0;  // ImportMedia: the target layer's id (not its index)
  std::uint64_t column = 0;    // ImportMedia: the first column to fill

  static DialogRequest open_composition() { return {Kind::OpenComposition, 0, 0}; }
  static DialogRequest save_composition() { return {Kind::SaveComposition, 0, 0}; }
  static DialogRequest import_media(std::uint64_t layer_id, std::uint64_t column) {
    return {Kind::ImportMedia, layer_id, column};
  }
  static DialogRequest add_media_folder() { return {Kind::AddMediaFolder, 0, 0}; }
  friend bool operator==(const DialogRequest&, const DialogRequest&) = default;
};

// The chosen paths in the platform's order; empty when the dialog was cancelled or could not be
// shown (`failure` then says why).
struct DialogResult {
  std::vector<std::filesystem::path> paths;
  // OpenComposition: the chosen file as the dialog thread read it, so the UI thread never waits
  // on the disk for it.
  std::optional<Result<std::string>> composition_bytes;
  std::optional<std::string> failure;
};

// The dialog in flight: the request alone decides what happens with its result.
struct PendingDialog {
  DialogRequest request;
  OneShot<DialogResult>::Receiver receiver;
};

// The media types the import dialog offers.
inline constexpr std::string_view kMediaExtensions[] = {"mp4", "mov", "avi", "mkv", "webm", "m4v", "png",
                                                        "jpg", "jpeg", "gif", "bmp", "webp", "fs"};

// The native dialog for a request: its kind, title, filter and suggested name.
platform::FileDialogSpec dialog_spec(const DialogRequest& request, const Composition& composition);

// The longest name part of a suggested file name, in bytes: file systems take 255 bytes per name,
// and the dialogs take their arguments in bounded lists.
inline constexpr std::size_t kMaxSuggestedStemBytes = 200;

// "{name}.kavaleon" from a composition's name, without path separators or control characters,
// so the suggestion always names a file in the folder the dialog shows ("Untitled" when nothing
// is left of the name). A long name is cut after whole characters at kMaxSuggestedStemBytes.
std::string suggested_file_name(std::string_view composition_name);

// The status text for a dialog that could not be shown.
std::string dialog_failure_message(std::string_view why);

// The body of the dialog thread: shows the dialog, reads the chosen composition file for
// OpenComposition, then sends the result.
void dialog_thread(const DialogRequest& request, platform::FileDialogBackend backend, platform::FileDialogSpec spec,
                   OneShot<DialogResult>::Sender result);

}  // namespace kv

/*
 * Takes a file dialog from request to result without making the UI thread wait.
 * App::run_file_dialog turns the request into a spec and starts a thread that runs dialog_thread,
 * which shows the dialog and sends one result through a one-shot channel. App::poll_file_dialog,
 * called once per frame, collects that result and passes any chosen paths to apply_dialog_result.
 * While file_dialog is set, further requests are dropped. The composition can change while the
 * dialog is open, so an import finds its layer again when the result arrives.
 */
#include "app/file_dialogs.h"

#include <algorithm>

#include "app/app.h"
#include "model/text_utf8.h"
#include "platform/thread.h"
#include "platform/utf8.h"

namespace kv {

// The composition is read only for the suggested name of a save; fields that a case does not set
// keep the spec's defaults.
platform::FileDialogSpec dialog_spec(const DialogRequest& request, const Composition& composition) {
  using platform::FileDialogKind;
  platform::FileDialogSpec spec;
  switch (request.kind) {
    case DialogRequest::Kind::OpenComposition:
      spec.kind = FileDialogKind::PickFile;
      spec.title = "Open";
      spec.filter_name = "Kavaleon composition";
      spec.extensions = {"kavaleon", "json"};
      break;
    case DialogRequest::Kind::SaveComposition:
      spec.kind = FileDialogKind::SaveFile;
      spec.title = "Save As";
      spec.filter_name = "Kavaleon composition";
      spec.extensions = {"kavaleon"};
      spec.suggested_name = suggested_file_name(composition.name);
      break;
    case DialogRequest::Kind::ImportMedia:
      spec.kind = FileDialogKind::PickFiles;
      spec.title = "Import media";
      spec.filter_name = "Media";
      spec.extensions.assign(std::begin(kMediaExtensions), std::end(kMediaExtensions));
      break;
    case DialogRequest::Kind::AddMediaFolder:
      spec.kind = FileDialogKind::PickFolder;
      spec.title = "Add folder";
      break;
  }
  return spec;
}

std::string suggested_file_name(std::string_view composition_name) {
  std::string stem;
  for (std::size_t pos = 0; pos < composition_name.size();) {
    char32_t code = 0;
    std::size_t length = 1;
    // The length matters for dropped input too: the loop advances by it whether or not the
    // character is kept.
    bool valid = platform::decode_utf8(composition_name, pos, code, length);
    bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
    bool separator = code == U'/' || code == U'\\';
    if (valid && !control && !separator) {
      // Stops at the first character that does not fit, so no later, shorter one is pulled
      // forward: with 199 bytes kept, a three-byte character would make 202 and ends the name.
      if (stem.size() + length > kMaxSuggestedStemBytes) break;
      stem.append(composition_name.substr(pos, length));
    }
    pos += length;
  }
  // Trimming follows the cut because the cut itself can leave a space at the end.
  std::string_view trimmed = utf8::trim_white_space(stem);
  // "." and ".." would name the folder itself or its parent.
  if (trimmed.find_first_not_of('.') == std::string_view::npos) trimmed = "Untitled";
  return std::string(trimmed) + ".kavaleon";
}

std::string dialog_failure_message(std::string_view why) {
  std::string message = "Could not open the file dialog: " + std::string(why);
  if (!message.ends_with('.')) message += ".";
  return message;
}

void dialog_thread(const DialogRequest& request, platform::FileDialogBackend backend, platform::FileDialogSpec spec,
                   OneShot<DialogResult>::Sender result) {
  platform::FileDialogOutcome outcome = backend(spec);
  DialogResult chosen;
  if (outcome) {
    chosen.paths = std::move(*outcome);
  } else {
    chosen.failure = std::move(outcome.error());
  }
  // Only an import uses several paths; the other requests act on the first one.
  if (spec.kind != platform::FileDialogKind::PickFiles && chosen.paths.size() > 1) chosen.paths.resize(1);
  if (request.kind == DialogRequest::Kind::OpenComposition && !chosen.paths.empty()) {
    // A failed read is carried in the result as well, so the UI thread still learns of it.
    chosen.composition_bytes = read_composition_file(chosen.paths.front());
  }
  result.send(std::move(chosen));
}

void App::run_file_dialog(const DialogRequest& request) {
  if (file_dialog) return;  // one dialog at a time; the open one stays
  // Built before the thread starts, so that thread works from its own copy and never reads the
  // live composition.
  platform::FileDialogSpec spec = dialog_spec(request, composition);
  auto [sender, receiver] = OneShot<DialogResult>::make();
  // The closure holds the sender through a shared pointer, so a copy of the closure would share
  // the one sender instead of needing a second.
  auto shared_sender = std::make_shared<OneShot<DialogResult>::Sender>(std::move(sender));
  Status started = platform::spawn_named_thread(
      "file-dialog",
      [request, backend = dialog_backend_, spec = std::move(spec), shared_sender]() mutable {
        dialog_thread(request, std::move(backend), std::move(spec), std::move(*shared_sender));
      },
      "failed to spawn file dialog thread");
  // file_dialog is still empty here, so a failed start does not block the next request.
  if (!started) {
    status = dialog_failure_message(started.error());
    return;
  }
  file_dialog = PendingDialog{request, std::move(receiver)};
}

// Returns true once the dialog has ended, whether by a choice, a cancel or a failure, and false
// while none is open or it is still pending.
bool App::poll_file_dialog() {
  if (!file_dialog) return false;
  std::optional<DialogResult> result;
  if (file_dialog->receiver.try_receive(result) == OneShot<DialogResult>::Receiver::Poll::Pending) return false;
  // The request is copied out because reset() destroys the original; file_dialog is then already
  // empty while the result is applied.
  DialogRequest request = file_dialog->request;
  file_dialog.reset();
  if (result && result->failure) {
    status = dialog_failure_message(*result->failure);
    return true;
  }
  // A thread that ended without sending counts as a cancelled dialog.
  if (result && !result->paths.empty()) apply_dialog_result(request, std::move(*result));
  return true;
}

// The paths must not be empty, since most cases take the front one; poll_file_dialog checks this
// before calling.
void App::apply_dialog_result(const DialogRequest& request, DialogResult result) {
  std::vector<std::filesystem::path>& paths = result.paths;
  switch (request.kind) {
    case DialogRequest::Kind::OpenComposition:
      if (result.composition_bytes) {
        open_composition_read(paths.front(), *result.composition_bytes);
      } else {
        open_composition_from(paths.front());
      }
      break;
    case DialogRequest::Kind::SaveComposition:
      save_composition_to(paths.front());
      break;
    case DialogRequest::Kind::ImportMedia: {
      auto& layers = composition.layers;
      auto found = std::find_if(layers.begin(), layers.end(),
                                [&](const Layer& layer) { return layer.id == request.layer_id; });
      if (found == layers.end() && !layers.empty()) {
        // The chosen layer was deleted while the dialog was open: importing elsewhere would
        // replace clips the user did not choose.
        status = "Nothing was imported: the layer chosen for the import was deleted.";
        break;
      }
      // Index 0 is used only when the composition has no layers at all; import_files then supplies
      // one.
      std::size_t layer = found == layers.end() ? 0 : static_cast<std::size_t>(found - layers.begin());
      // The column is clamped to the one just past the last: with 8 columns, a request for column
      // 12 starts at 8.
      import_files(paths, layer, std::min(request.column, composition.columns));
      break;
    }
    case DialogRequest::Kind::AddMediaFolder:
      add_media_folder(paths.front());
      break;
  }
}

void App::add_media_folder(const std::filesystem::path& folder) {
  if (!platform::is_valid_utf8(folder.native())) {
    status = "Not added: the folder name " + display_path(folder) + " is not valid Unicode.";
    return;
  }
  // A folder already listed is not added again, but the rescan and the switch to the My Media view
  // still happen.
  if (std::find(media_folders.begin(), media_folders.end(), folder) == media_folders.end()) {
    media_folders.push_back(folder);
  }
  rescan_media();
  library_view = LibraryView{LibraryView::Kind::MyMedia, {}};
}

}  // namespace kv

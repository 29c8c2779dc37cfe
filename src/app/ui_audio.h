#pragma once
// The "Audio input" window: switches the analysis on and off, picks the capture device and the
// gain, shows the four bands as meters and edits the audio mappings. UI thread only.
#include <cstddef>
#include <optional>

#include "app/app.h"

namespace kv::ui {

// What the window asks for after it is drawn.
struct AudioWindowRequests {
  bool restart = false;                // the device or the gain changed: capture starts anew
  std::optional<std::size_t> remove;   // a binding of the control map, by its index in the list
};

// The window's body; applies its own requests.
void audio_window(App& app);

void apply_audio_window_requests(App& app, const AudioWindowRequests& requests);

// The mapping "+ Add mapping" appends: Bass at amount 1 to the master opacity.
control::Binding new_audio_mapping();

}  // namespace kv::ui

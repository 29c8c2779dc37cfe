#include "app/frame_update.h"

#include <imgui.h>

#include <algorithm>

#include "app/ai_setup.h"
#include "app/app.h"
#include "app/ui_output.h"
#include "app/ui_panels.h"
#include "app/ui_shortcuts.h"
#include "app/ui_windows.h"
#include "engine/engine.h"
#include "shell/shell.h"

namespace kv {

double advance_frame_time(App& app) {
  const double now = app.clock.now();
  const double dt = std::clamp(now - app.last_frame_time, 0.0, kMaxFrameStep);
  app.last_frame_time = now;
  app.frame_ms = static_cast<float>(dt * 1000.0 * 0.05 + static_cast<double>(app.frame_ms) * 0.95);
  return dt;
}

void check_selection(App& app) {
  if (!app.selection) return;
  if (app.selection->layer >= app.composition.layers.size() || app.selection->column >= app.composition.columns) {
    app.selection.reset();
  }
}

namespace {

void import_dropped(App& app, shell::Frame& frame) {
  const std::vector<shell::DroppedFile>& dropped = frame.dropped_files();
  if (dropped.empty()) return;
  std::vector<std::filesystem::path> paths;
  for (const shell::DroppedFile& file : dropped) paths.push_back(file.path);
  std::optional<std::pair<float, float>> pointer;
  if (ImGui::IsMousePosValid()) {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    pointer = std::make_pair(mouse.x, mouse.y);
  } else {
    pointer = std::make_pair(dropped.front().x, dropped.front().y);
  }
  app.import_dropped_files(paths, pointer);
}

void render_engine(App& app, double dt) {
  if (!app.engine) return;
  const AudioBands audio = app.audio_levels();  // four zeros while no audio input runs
  const FrameClock clock{app.clock.now(), app.clock.anchor(), app.clock.bpm()};
  app.engine->render_frame(app.composition, clock, dt, audio);
}

}  // namespace

void update_frame(App& app, ui::UiState& ui, shell::Frame& frame) {
  // 1. Frame time.
  const double dt = advance_frame_time(app);
  // 2. The FFmpeg download's outcome.
  app.poll_ffmpeg_download();
  // The sentences of finished settings saves.
  app.take_save_reports();
  // 3. Screens, every 2 seconds.
  ui::refresh_screens(app, frame, app.clock.now());
  // 4. The Art-Net receiver and the DMX frames it took.
  app.update_artnet();
  // 5. MIDI: learn or the control map.
  app.step_midi();
  // 6. Audio levels and the audio bindings.
  app.step_audio();
  // 7. AI job events.
  app.step_ai_job();
  // 8. The update check.
  app.step_update_check();
  // 9-11. The stock search, its thumbnails and the finished stock downloads.
  app.step_stock();
  // The media folders' walk, when it has finished.
  app.poll_media_scan();
  // 12. The file dialog's result.
  app.poll_file_dialog();
  // 13. The undo snapshot candidate.
  app.take_undo_snapshot();
  // 14. Keyboard shortcuts, unless a text field has the keyboard.
  std::vector<ui::KeyPress> presses = std::move(ui.main_keys);
  ui.main_keys.clear();
  if (!ImGui::GetIO().WantTextInput) ui::handle_shortcuts(app, ui, presses);
  // 15. Dropped files.
  import_dropped(app, frame);
  // 16. Selection check.
  check_selection(app);
  // 17. Engine frame.
  render_engine(app, dt);
  // 18. Panels.
  ui::draw_panels(app, ui, frame);
  // 19. The AI Models window's install download; cancelled installs whose workers ended go. What
  // is installed, as the last look on the disk found it.
  step_model_install(app);
  step_ai_installed(app);
  // 20. AI Models, Keyboard shortcuts, the unsaved-changes modal.
  ui::floating_windows_first(app);
  // 21. Undo push.
  app.push_undo_snapshot();
  // 22. Art-Net / DMX input, MIDI controllers, Audio input.
  ui::floating_windows_second(app);
  // 23. Output window.
  ui::show_output_window(app, ui, frame);
  // 24. Repaint.
  frame.request_repaint();
}

}  // namespace kv

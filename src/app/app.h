#pragma once
// The application object: the show being played and edited, the compositor, the beat clock,
// undo history, file actions, the persisted settings and the handles of background work.
//
// Threads: everything here belongs to the UI thread. Workers (file dialogs, the FFmpeg
// download) never touch an App; they hand their one result over through a OneShot channel
// that the frame update polls without waiting. A settings save runs on the shell's worker with
// a copy of the values and the settings stores, never with the App.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ai_installed.h"
#include "app/ai_services.h"
#include "app/beat_clock.h"
#include "app/file_dialogs.h"
#include "artnet/artnet_config.h"
#include "artnet/artnet_receiver.h"
#include "artnet/dmx_patch.h"
#include "artnet/net_interfaces.h"
#include "audio/audio_config.h"
#include "audio/audio_input.h"
#include "control/control_map.h"
#include "control/midi_event.h"
#include "engine/gui_textures.h"
#include "gpu/gpu.h"
#include "image_ai/generator_install.h"
#include "local_ai/local_models.h"
#include "control/target.h"
#include "library/media_scan.h"
#include "download/download_job.h"
#include "midi/midi_input.h"
#include "model/composition.h"
#include "platform/channel.h"
#include "platform/file_dialog.h"
#include "platform/kv_store.h"
#include "platform/result.h"
#include "platform/secret_store.h"
#include "stock/stock_search.h"
#include "stock/thumbnails.h"
#include "update/settings.h"
#include "update/update_check.h"

namespace kv {

class Engine;
class GuiTextures;
namespace gpu {
struct GpuContext;
}
namespace settings {
class PersistedKeysStore;
struct Report;
}

// A cell of the grid by layer index and column.
struct GridCell {
  std::size_t layer = 0;
  std::uint64_t column = 0;
  friend bool operator==(const GridCell&, const GridCell&) = default;
};

// Where the clip grid drew one cell in the last frame, in window points (edges included).
struct CellRect {
  float left = 0, top = 0, right = 0, bottom = 0;
  GridCell cell;
  bool contains(float x, float y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

enum class InspectorTab : std::uint8_t { Clip, Layer, Composition };

// What the unsaved-changes dialog guards.
enum class PendingAction : std::uint8_t { New, Open };
// The buttons of the unsaved-changes dialog.
enum class UnsavedChoice : std::uint8_t { SaveAndContinue, Discard, Cancel };

// The AI bar's mode; the index is the stored word's position ("shader", "scene", "image", "effect").
enum class AiMode : std::uint8_t { Shader, Scene, Image, Effect };

// What the library panel shows: every built-in clip, one category of them, the media folders'
// files or the stock browser.
struct LibraryView {
  enum class Kind : std::uint8_t { All, Category, MyMedia, Online };
  Kind kind = Kind::All;
  std::string category;  // Category only
  friend bool operator==(const LibraryView&, const LibraryView&) = default;
};

// One monitor as the output routing knows it.
struct ScreenInfo {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;
};

// The Art-Net configuration for which the DMX state was last reset.
struct DmxApplied {
  std::uint16_t universe = 0;
  std::uint16_t start_address = 0;
  artnet::PatchMode mode = artnet::PatchMode::Full;
  friend bool operator==(const DmxApplied&, const DmxApplied&) = default;
};

// The composition as it was at this frame's snapshot point, and its structure hash.
struct UndoCandidate {
  std::uint64_t hash = 0;
  Composition copy;
};

// Runs the FFmpeg download on its worker thread.
using FfmpegDownloader = std::function<Status()>;
// Lists the media files of the media folders, folder by folder. Runs on a worker thread.
using MediaScanner = std::function<MediaScan(const std::vector<std::filesystem::path>&)>;

// What the window shell (or a test) gives the application at creation. Every member is optional.
struct AppContext {
  platform::KvStore* store = nullptr;          // the persisted settings; none: defaults
  std::optional<std::string> store_notice;     // why the store file was set aside, if it was
  const gpu::GpuContext* gpu = nullptr;        // none: no engine, no preview, no output window
  std::shared_ptr<GuiTextures> gui_textures;   // none: textures are not shown anywhere
  std::optional<std::filesystem::path> open_path;  // the command line's composition file
  std::unique_ptr<platform::SecretStore> secrets;  // none: the desktop's credential store
  std::optional<std::string> secrets_notice;       // with `secrets`: why it is not the desktop's
  platform::FileDialogBackend dialog_backend;      // none: the native dialogs
  BeatClock::TimeSource time_source;               // none: the steady clock
  FfmpegDownloader ffmpeg_downloader;              // none: the public FFmpeg build
  MediaScanner media_scanner;                      // none: media folders are not scanned (the shell gives the walk)
  audio::AudioStarter audio_starter;               // none: no audio capture (the shell gives the system's)
  std::unique_ptr<midi::MidiPortService> midi_ports;  // none: no MIDI ports (the shell gives the system's)
  IsfDefaults isf_defaults;                        // none: read from the ISF files
  artnet::ListenOptions artnet_listen;             // default: UDP 6454 on every network
  // Where unreadable stored settings are kept; none: the data folder's "unreadable-settings".
  std::optional<std::filesystem::path> settings_backup_dir;
  // The Messages API's address; none: KAVALEON_MESSAGES_API_URL, else the public one.
  std::optional<std::string> messages_api_base;
  // Default: the three public services (each replaced by its KAVALEON_*_API_URL when that is
  // set), the library folder.
  stock::StockServices stock_services;
  update::Site update_site;             // default: the maker's site
  // Waits for the work on the window's look started beside the creation (the UI font's atlas,
  // built on a worker); App::create calls it last, before the shell uses the atlas.
  std::function<void()> finish_look;
};

// A stock thumbnail as a texture the toolkit shows; freed with its holder.
class ThumbTexture {
 public:
  ThumbTexture(gpu::Ref<WGPUTexture> texture, gpu::Ref<WGPUTextureView> view, GuiTextureId id,
               std::shared_ptr<GuiTextures> gui);
  ThumbTexture(ThumbTexture&& other) noexcept;
  ThumbTexture& operator=(ThumbTexture&& other) noexcept;
  ~ThumbTexture();
  GuiTextureId id() const { return id_; }

 private:
  gpu::Ref<WGPUTexture> texture_;
  gpu::Ref<WGPUTextureView> view_;
  GuiTextureId id_ = 0;
  std::shared_ptr<GuiTextures> gui_;
};

class App {
 public:
  // Builds the application; cannot fail: every problem ends in a default or a status text.
  static std::unique_ptr<App> create(AppContext context);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The UI thread's part of a save: a copy of every persisted value (in memory, no waiting), and
  // the job that writes them into `store` and flushes it, the stock keys into the credential
  // store. The job may run on another thread, never beside another save of this App; the
  // sentences it has for the status line come back through take_save_reports().
  std::function<void(platform::KvStore&)> save_job(platform::KvStore& store);
  // Writes every persisted key now, on this thread.
  void save(platform::KvStore& store);
  // The frame update's step for finished saves: their sentences go to the status line.
  void take_save_reports();

  // ---- Undo, redo and change detection ---------------------------------------------------------
  // The frame update's snapshot point (after job and dialog results, before shortcuts).
  void take_undo_snapshot();
  // The frame update's push point (after the panels and dialogs): one undo step when the
  // structure changed since the snapshot point.
  void push_undo_snapshot();
  void undo();
  void redo();
  void after_undo_redo(std::string_view word);
  // The composition differs from what was last saved or freshly made.
  bool has_unsaved_changes() const;
  // An edit that runs over many frames (typing a clip's name) is one undo step: called in every
  // frame of the edit, it keeps the snapshot of the frame the edit started in and makes no step
  // meanwhile; the first push point of a frame without the call makes the one step (when the
  // structure changed), so an edit whose field vanishes still ends.
  void hold_undo_step();

  // ---- Composition files -----------------------------------------------------------------------
  void confirm_new_or_open(PendingAction action);
  void new_or_open(PendingAction action);
  // Acts on the button pressed in the unsaved-changes dialog.
  void resolve_unsaved_changes(UnsavedChoice choice);
  void save_composition(bool save_as);
  void save_composition_to(const std::filesystem::path& path);
  // Reads the file here (the command line at start); the Open dialog reads it on its own thread
  // and hands the bytes to open_composition_read.
  void open_composition_from(const std::filesystem::path& path);
  // Parses and installs a composition file read earlier; a failed read is reported as such.
  void open_composition_read(const std::filesystem::path& path, const Result<std::string>& bytes);
  // The one way a new composition is installed (New, Open).
  void set_composition(Composition composition, std::optional<std::filesystem::path> path);

  // ---- File dialogs ----------------------------------------------------------------------------
  // Starts a dialog on a thread of its own unless one is open.
  void run_file_dialog(const DialogRequest& request);
  // The frame update's file-dialog step; true when the dialog finished this call.
  bool poll_file_dialog();

  // ---- Media import, dropped files and job clips -----------------------------------------------
  void import_files(const std::vector<std::filesystem::path>& paths, std::size_t layer, std::uint64_t column);
  // The clip of a media file (ISF values from the file's defaults); none for an unsupported type.
  std::optional<Clip> media_clip(const std::filesystem::path& path) const;
  // Files dropped on the main window, with the pointer position when the toolkit knows it.
  void import_dropped_files(const std::vector<std::filesystem::path>& paths,
                            std::optional<std::pair<float, float>> pointer);
  // An empty cell for a new job's clip, adding a layer or a column when needed; none when the
  // grid is full (the status says so).
  std::optional<GridCell> free_slot();
  void place_job_clip(std::uint64_t layer_id, std::uint64_t column, std::uint64_t job_edit_counter, Clip clip);
  // The index of the layer a finished job was made for, while it is there and the set has not
  // been edited since; else none, and the AI status says "{name}" was discarded.
  std::optional<std::size_t> job_layer_index(std::uint64_t layer_id, std::uint64_t job_edit_counter,
                                             std::string_view name);
  void start_ffmpeg_download();
  // The frame update's FFmpeg step: takes the outcome once it is there; a download thread that
  // ended without one counts as a failure, so the menu offers the download again.
  void poll_ffmpeg_download();
  // The grid grows only through these: false, with a status text, at the size limits.
  bool add_layer_within_limits();
  bool add_column_within_limits();
  // Starts a walk of every media folder on a "media-scan" thread; its result replaces
  // media_items at the frame update's next poll_media_scan. A rescan asked for while one runs
  // starts once it ends, and the older result is dropped.
  void rescan_media();
  // The frame update's media step: takes a finished walk; true when media_items changed.
  bool poll_media_scan();
  bool media_scan_running() const { return media_scan_.has_value(); }
  // Removes the media folder at `index` (the others keep their order) and rescans.
  void remove_media_folder(std::size_t index);
  // The clip into the selected cell, replacing what it held, and played when `play` is set;
  // without a selected cell only the status says so. A shader clip is handed to the engine.
  void put_in_selected_slot(Clip clip, bool play);

  // ---- Stock media and the update check ------------------------------------------------------
  // A search may start: none pending and a query that is not blank.
  bool stock_search_allowed() const;
  // Starts the search of the query field on the chosen source; sets "Searching {}...".
  void start_stock_search();
  // The frame's stock step: the search result, the thumbnails, the finished stock downloads.
  void step_stock();
  void step_stock_search();
  void step_stock_thumbnails();
  void step_stock_downloads();
  // Downloads result `index` of stock_results into the library folder (not while one of the
  // same result still runs).
  void start_stock_download_of(std::size_t index);
  // Sets the cancel flag of the first running download with this label.
  void cancel_stock_download(const std::string& label);
  // The frame's update-check step: starts a due check (not while failures back off) and takes
  // its result.
  void step_update_check();
  // "Check for updates now": starts a check at once unless one runs.
  void start_update_check();

  // ---- Grid edits ------------------------------------------------------------------------------
  // The one implementation of each play and cell edit; the keyboard, the grid and the live
  // controls all call these. Cells and layers that do not exist (any more) are ignored.
  bool cell_exists(GridCell cell) const;
  bool cell_holds_clip(GridCell cell) const;
  // Every layer plays its clip of the column from the start, or stops where the cell is empty;
  // nothing happens for a column beyond the grid.
  void trigger_column(std::uint64_t column);
  // Plays the cell's clip from its start (a playing clip restarts); nothing for an empty cell.
  void trigger_clip(GridCell cell);
  // Stops the cell's layer when it plays that column, else plays the cell as trigger_clip does.
  void toggle_clip(GridCell cell);
  void stop_layer(std::size_t layer);
  void stop_all();
  // Puts a clip into the cell; a layer playing that column shows it at once without a trigger.
  void put_clip(GridCell cell, Clip clip);
  // Empties the cell; its layer stops when it was playing that column.
  void clear_cell(GridCell cell);
  // Moves a clip to another cell (replacing what was there). A layer playing the source stops;
  // the target's layer is not retriggered. A clip moved onto its own cell stays, and an empty
  // source cell moves nothing (the target keeps its clip).
  void move_clip(GridCell from, GridCell to);
  // Removes the layer and clears the selection; the cell rectangles of the last frame follow the
  // layers that moved down, so a file dropped before the grid is drawn again still lands on the
  // layer that was under the pointer.
  void delete_layer(std::size_t layer);
  // Swaps the layer with its neighbour one place up (+1) or down (-1); the selection follows.
  void move_layer(std::size_t layer, int step);

  // ---- Live control ----------------------------------------------------------------------------
  // Performs a trigger target once, through the grid edits above and the beat clock; a
  // continuous target is set to 1.
  void fire_control_trigger(const control::Target& target);
  // The frame update's MIDI step: every event that arrived before it, in order, completes a
  // pending MIDI learn or goes to the control map. Continuous targets take only the newest
  // value of each control, so a storm of messages costs one value per control and frame.
  void step_midi();

  // ---- Audio input -----------------------------------------------------------------------------
  // The frame update's audio step (after MIDI): starts or stops capture as `audio_config` says,
  // takes the input's error text and applies the audio bindings.
  void step_audio();
  // The running input's smoothed levels (Level, Bass, Mid, High); zeros while none runs.
  audio::BandLevels audio_levels() const;
  // Drops the input and its error text: the next audio step starts capture with the current
  // device and gain.
  void restart_audio_input();

  // ---- Art-Net input ---------------------------------------------------------------------------
  // The frame update's Art-Net step: starts, stops or restarts the receiver as the settings say
  // and applies the DMX frames that arrived since the last frame.
  void update_artnet();

  // ---- Composition and editing -----------------------------------------------------------------
  Composition composition;
  std::unique_ptr<Engine> engine;
  BeatClock clock;
  std::optional<GridCell> selection = GridCell{0, 0};
  std::vector<Composition> undo_stack;  // oldest first
  std::vector<Composition> redo_stack;  // oldest first
  bool skip_undo = false;
  std::optional<UndoCandidate> undo_candidate;
  std::optional<UndoCandidate> held_undo;  // see hold_undo_step
  bool undo_held_this_frame = false;
  std::string saved_json;
  std::optional<std::filesystem::path> file_path;
  std::uint64_t edit_counter = 0;
  std::optional<PendingAction> confirm_discard;
  std::optional<PendingDialog> file_dialog;
  std::vector<CellRect> cell_rects;
  InspectorTab inspector_tab = InspectorTab::Clip;
  std::string status;
  float frame_ms = 0.0f;
  double last_frame_time = 0.0;

  // ---- Output window and screens ---------------------------------------------------------------
  bool output_open = false;
  bool output_fullscreen = false;
  std::optional<std::string> output_screen;       // the name stored at exit
  std::optional<size_t> output_screen_index;      // the screen in `screens` the output covers
  std::optional<size_t> control_screen;           // the screen in `screens` that holds the main window
  std::vector<ScreenInfo> screens;
  bool restore_output = true;
  double last_screen_scan = -std::numeric_limits<double>::infinity();

  // ---- Live control inputs ---------------------------------------------------------------------
  std::optional<control::Target> midi_learn;
  std::unique_ptr<midi::MidiInputs> midi_inputs;
  std::optional<control::MidiEvent> last_midi;
  double last_midi_time = -std::numeric_limits<double>::infinity();
  control::ControlMap control_map;
  audio::AudioConfig audio_config;
  std::unique_ptr<audio::AudioInput> audio_input;  // while capture runs
  std::optional<std::string> audio_error;
  std::vector<std::string> audio_devices;
  bool audio_devices_listed = false;  // the Audio input window has listed them since it opened
  artnet::ArtNetConfig artnet_config;
  std::optional<artnet::ArtNetReceiver> artnet_rx;
  std::optional<artnet::Ipv4Address> artnet_started_interface;  // what artnet_rx listens on
  DmxApplied artnet_applied;
  artnet::DmxApplyState dmx_state;
  std::vector<artnet::NetInterface> net_interfaces;  // listed while the Art-Net window is open

  // ---- Media library, stock media and downloads ------------------------------------------------
  std::vector<std::filesystem::path> media_folders;
  std::vector<std::filesystem::path> media_items;
  std::vector<MediaTag> media_tags;  // one per media item
  // One per media item: the clip that placing the file makes (an ISF file's with its default
  // input values), made by the walk, so that a tile's thumbnail never reads the file in a frame.
  std::vector<std::optional<Clip>> media_clips;
  std::uint64_t media_generation = 0;  // raised whenever media_items is replaced
  LibraryView library_view;
  std::string library_search;
  std::string stock_status;
  std::optional<OneShot<Status>::Receiver> ffmpeg_download;
  update::Settings update_settings;
  std::string update_status;
  std::optional<OneShot<update::UpdateCheckResult>::Receiver> update_rx;
  update::RetryBackoff update_backoff;
  update::Site update_site;
  std::string pexels_key;
  std::string pixabay_key;
  stock::StockServices stock_services;
  stock::StockSource stock_source = stock::StockSource::Pexels;
  stock::StockKind stock_kind = stock::StockKind::Loops;
  std::string stock_query;
  std::optional<OneShot<stock::StockSearchReply>::Receiver> stock_search_rx;
  std::vector<stock::StockItem> stock_results;
  std::map<std::string, std::filesystem::path> stock_downloaded;  // result key -> file in the library folder
  std::optional<stock::ThumbReceiver> stock_thumb_rx;
  std::map<std::string, ThumbTexture> thumb_textures;  // result key -> texture
  std::vector<DownloadJob> stock_downloads;

  // ---- AI content generation -------------------------------------------------------------------
  std::string ai_provider = "claude";
  AiMode ai_mode = AiMode::Shader;
  std::string image_provider = "sd15-lcm";
  std::string image_api_base;
  std::string image_api_model;
  std::string image_api_size;
  std::string claude_key;         // from the environment or typed; for this run only, never stored
  std::string image_api_key;      // from the environment only; never written anywhere
  bool keep_model_loaded = false;
  std::string ai_status;
  std::optional<AiJob> ai_job;
  std::string ai_description;
  EffectTarget ai_effect_target = EffectTarget::SelectedClip;
  bool focus_ai_prompt = false;   // the AI bar focuses its description field when next drawn
  std::string refine_text;        // the AI clip box's text, one for all clips
  std::string models_text;
  std::optional<float> ai_bpm;
  std::optional<DownloadJob> model_install;  // the one install download of the AI Models window
  std::vector<DownloadJob> stopping_installs;  // cancelled installs whose threads have not ended
  std::string model_hub{kModelHub};  // where the model files come from (KAVALEON_MODEL_HUB_URL)
  std::string generator_feed{kGeneratorReleaseFeed};  // the picture generator's releases (KAVALEON_GENERATOR_FEED_URL)
  ai::AgentServices ai_agents;  // the Messages API's address, the shader test, the local agents
  ai::ImageJobServices image_job_services;  // where pictures go and how the images endpoint is reached
  AiInstalled ai_installed;  // the installed models and generator as last looked up (refresh_ai_installed)
  std::optional<OneShot<AiInstalled>::Receiver> ai_installed_look;  // the look in flight (look_for_ai_installed)
  bool ai_installed_look_again = false;                             // asked for while it ran
  double ai_installed_looked_at = 0.0;                              // clock time the last look started
  // The frame update's AI step: the running job's events without waiting; a final one lands.
  void step_ai_job();
  // A finished job's final event, placed by its target unless the set changed meanwhile.
  void land_ai_result(const AiJob& job, ai::AiEvent event);

  // ---- Floating windows ------------------------------------------------------------------------
  bool show_shortcuts = false;
  bool show_midi = false;
  bool show_audio = false;
  bool show_artnet = false;
  bool show_ai_models = false;
  bool ai_models_was_open = false;  // the AI Models window's state in the last frame: opening it looks again

 private:
  App(Composition composition, BeatClock clock);
  void sync_engine();
  void step_history(std::vector<Composition>& from, std::vector<Composition>& to, std::string_view word,
                    std::string_view nothing);
  void take_report(settings::Report report);
  void apply_dialog_result(const DialogRequest& request, DialogResult result);
  void add_media_folder(const std::filesystem::path& folder);
  // The message for a grid that cannot grow, shown in `status` (or `ai_status` for job clips).
  static std::string grid_full_message(bool columns);

  // Shared with the save jobs, which may outlive a frame.
  std::shared_ptr<platform::SecretStore> secrets_;
  std::shared_ptr<settings::PersistedKeysStore> persisted_;  // holds secrets_ by pointer
  ResultChannel<std::vector<std::string>> save_reports_;     // status sentences of finished saves
  platform::KvStore* persisted_store_ = nullptr;
  std::filesystem::path backup_dir_;
  platform::FileDialogBackend dialog_backend_;
  FfmpegDownloader ffmpeg_downloader_;
  MediaScanner media_scanner_;
  struct MediaWalk {
    MediaScan scan;
    std::vector<std::optional<Clip>> clips;  // one per item of `scan`
  };
  std::optional<OneShot<MediaWalk>::Receiver> media_scan_;  // the walk in flight
  bool media_rescan_again_ = false;                          // asked for while it ran
  IsfDefaults isf_defaults_;
  audio::AudioStarter audio_starter_;
  artnet::ListenOptions artnet_listen_;
};

// The largest composition file that is read: far above any real show, it keeps a wrong file
// (a disk image, a log) from filling the memory.
inline constexpr std::uintmax_t kMaxCompositionFileBytes = std::uintmax_t{256} << 20;

// Reads a composition file: regular files only, at most kMaxCompositionFileBytes. Safe on any
// thread; a pipe or a device is refused without waiting on it.
Result<std::string> read_composition_file(const std::filesystem::path& path);

// What sanitize_composition will cut from a composition to fit the grid limits, as a status
// phrase ("256 of 100000 columns and 64 of 70 layers kept, 12 clips left out"); none when it
// cuts nothing.
std::optional<std::string> limits_cut_text(const Composition& unsanitized);

// The temporary file a save writes before moving it onto `target`: the extension replaced by
// "kavaleon.tmp" (show.json gives show.kavaleon.tmp; "show" gives show.kavaleon.tmp).
std::filesystem::path temp_save_path(const std::filesystem::path& target);

// A path for a status text: its characters, with bytes that are not UTF-8 replaced.
std::string display_path(const std::filesystem::path& path);


}  // namespace kv

#include "app/app.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

#include "app/ai_setup.h"
#include "app/change_detection.h"
#include "app/clip_sources.h"
#include "engine/engine.h"
#include "isf/isf.h"
#include "ai/local_agents.h"
#include "local_ai/local_runtime.h"
#include "platform/thread.h"
#include "platform/utf8.h"
#include "settings/persisted_keys.h"

namespace kv {
namespace fs = std::filesystem;

namespace {

// An environment variable's value; none when it is unset or not valid Unicode.
std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !platform::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// A service's address: its environment variable's when that is set and not empty, else
// `fallback`. Whether the address may be used (https, or plain http to this computer) is
// checked where a request goes out.
std::string service_address(const char* variable, std::string_view fallback) {
  std::optional<std::string> value = environment_text(variable);
  return value && !value->empty() ? std::move(*value) : std::string(fallback);
}

// The stock services' addresses from the environment, read once at start.
void apply_stock_addresses(stock::StockServices& services) {
  services.pexels_api = service_address("KAVALEON_PEXELS_API_URL", services.pexels_api);
  services.pixabay_api = service_address("KAVALEON_PIXABAY_API_URL", services.pixabay_api);
  services.commons_api = service_address("KAVALEON_COMMONS_API_URL", services.commons_api);
}

std::optional<std::vector<float>> isf_file_defaults(const fs::path& path) {
  IsfParseResult parsed = parse_isf(path);
  if (!parsed) return std::nullopt;
  return pack_isf_values(**parsed);
}

}  // namespace

std::string display_path(const fs::path& path) { return platform::utf8_lossy_per_byte(path.native()); }

App::App(Composition composition_in, BeatClock clock_in)
    : composition(std::move(composition_in)), clock(std::move(clock_in)) {}

App::~App() = default;

std::unique_ptr<App> App::create(AppContext context) {
  IsfDefaults isf = context.isf_defaults ? std::move(context.isf_defaults) : IsfDefaults(isf_file_defaults);

  std::unique_ptr<platform::SecretStore> secrets = std::move(context.secrets);
  std::optional<std::string> secrets_notice = std::move(context.secrets_notice);
  if (!secrets) {
    platform::OpenedSecretStore opened = platform::open_secret_store();
    secrets = std::move(opened.store);
    secrets_notice = std::move(opened.notice);
  }
  fs::path backup_dir = context.settings_backup_dir ? std::move(*context.settings_backup_dir)
                                                    : settings::PersistedKeysStore::default_backup_dir();
  auto persisted = std::make_shared<settings::PersistedKeysStore>(context.store, secrets.get(), backup_dir);

  // Every key is read at once, in start-up order; a record that does not read is kept aside
  // (in the backup folder) before any save can replace it, and its default is used.
  settings::Report report;
  settings::PersistedKeys keys = persisted->load(report);

  // The stored show, or the starter; clamped either way.
  Composition restored = std::move(keys.composition);
  if (std::optional<std::string> cut = limits_cut_text(restored)) {
    report.status.push_back("The stored composition was cut to fit: " + *cut + "; a save writes only what was kept.");
  }
  sanitize_composition(restored, isf);

  // The MIDI ports open after the persisted keys and before the command line's composition, on a
  // thread beside the engine's creation: some MIDI services take a while to answer.
  std::unique_ptr<midi::MidiInputs> midi_inputs;
  auto open_midi = [&] { midi_inputs = std::make_unique<midi::MidiInputs>(std::move(context.midi_ports)); };
  Result<std::thread> midi_opening = platform::start_named_thread("midi-open", open_midi, "failed to spawn MIDI thread");
  if (!midi_opening) open_midi();

  std::unique_ptr<Engine> engine;
  std::string engine_failure;
  if (context.gpu != nullptr) {
    std::shared_ptr<GuiTextures> textures =
        context.gui_textures ? context.gui_textures : std::make_shared<NullGuiTextures>();
    Result<std::unique_ptr<Engine>> made = Engine::create(*context.gpu, textures, restored.width, restored.height);
    if (made) {
      engine = std::move(*made);
      connect_clip_sources(*engine);
      // Every effect, generator and blend mode is then ready before a performer first uses it.
      engine->build_pipelines_in_background();
    } else {
      engine_failure = "GPU renderer unavailable: " + made.error();
    }
  }

  BeatClock clock(clamp_bpm(restored.bpm), std::move(context.time_source));
  std::unique_ptr<App> app(new App(std::move(restored), std::move(clock)));
  app->engine = std::move(engine);
  app->secrets_ = std::move(secrets);
  app->persisted_ = std::move(persisted);
  app->persisted_store_ = context.store;
  app->backup_dir_ = std::move(backup_dir);
  app->isf_defaults_ = std::move(isf);
  app->dialog_backend_ = context.dialog_backend ? std::move(context.dialog_backend)
                                                : platform::FileDialogBackend(platform::show_native_file_dialog);
  app->ffmpeg_downloader_ = std::move(context.ffmpeg_downloader);
  app->media_scanner_ = std::move(context.media_scanner);
  app->audio_starter_ = std::move(context.audio_starter);
  app->artnet_listen_ = std::move(context.artnet_listen);
  app->stock_services = std::move(context.stock_services);
  apply_stock_addresses(app->stock_services);
  app->update_site = std::move(context.update_site);

  app->output_screen = std::move(keys.output_screen);
  app->restore_output = true;
  app->artnet_config = keys.artnet;
  app->update_settings = std::move(keys.update_check);
  app->keep_model_loaded = keys.keep_model_loaded;
  KEEP_MODEL_LOADED = app->keep_model_loaded;
  app->control_map = std::move(keys.control_map);
  app->audio_config = std::move(keys.audio);
  // Fresh starter JSON: a restored show that differs from the starter counts as unsaved.
  app->saved_json = composition_json(default_composition());
  app->media_folders = std::move(keys.media_folders);
  // The cloud model's key: the environment's (even when empty), else none until it is typed. It
  // lives in memory for this run only and is never stored anywhere.
  app->claude_key = environment_text("ANTHROPIC_API_KEY").value_or("");
  app->ai_agents.messages.base_url = context.messages_api_base
                                         ? std::move(*context.messages_api_base)
                                         : service_address("KAVALEON_MESSAGES_API_URL", ai::kDefaultMessagesApiBase);
  app->model_hub = service_address("KAVALEON_MODEL_HUB_URL", kModelHub);
  app->generator_feed = service_address("KAVALEON_GENERATOR_FEED_URL", kGeneratorReleaseFeed);
  app->ai_agents.local = ai::local_agents();
  refresh_ai_installed(*app);
  app->ai_provider = std::move(keys.ai_provider);
  app->ai_mode = static_cast<AiMode>(keys.ai_mode);
  app->image_provider = std::move(keys.image_provider);
  app->image_api_base = std::move(keys.image_api_base);
  app->image_api_model = std::move(keys.image_api_model);
  app->image_api_size = std::move(keys.image_api_size);
  std::optional<std::string> image_key = environment_text("KAVALEON_IMAGE_API_KEY");
  if (!image_key) image_key = environment_text("OPENAI_API_KEY");
  app->image_api_key = image_key.value_or("");
  app->pexels_key = std::move(keys.pexels_key);
  app->pixabay_key = std::move(keys.pixabay_key);
  app->selection = GridCell{0, 0};

  if (context.store_notice) report.status.insert(report.status.begin(), std::move(*context.store_notice));
  if (secrets_notice) report.status.push_back(*secrets_notice);
  if (!engine_failure.empty()) report.status.push_back(engine_failure);
  app->take_report(std::move(report));

  if (midi_opening) midi_opening->join();
  app->midi_inputs = std::move(midi_inputs);

  if (context.open_path) app->open_composition_from(*context.open_path);
  app->sync_engine();
  app->rescan_media();
  if (context.finish_look) context.finish_look();
  return app;
}

namespace {

// The settings' log lines go to standard error, with their level.
void write_log(const std::vector<settings::LogLine>& lines) {
  for (const settings::LogLine& line : lines) {
    const char* level = line.level == settings::LogLine::Level::Error ? "error" : "debug";
    std::fprintf(stderr, "Kavaleon [%s]: %s\n", level, line.text.c_str());
  }
}

}  // namespace

std::function<void(platform::KvStore&)> App::save_job(platform::KvStore& store) {
  if (&store != persisted_store_) {
    persisted_ = std::make_shared<settings::PersistedKeysStore>(&store, secrets_.get(), backup_dir_);
    persisted_store_ = &store;
  }
  settings::PersistedKeys keys;
  keys.composition = composition;
  keys.output_screen = output_screen;
  keys.artnet = artnet_config;
  keys.update_check = update_settings;
  keys.keep_model_loaded = keep_model_loaded;
  keys.control_map = control_map;
  keys.audio = audio_config;
  keys.media_folders = media_folders;
  keys.ai_provider = ai_provider;
  keys.ai_mode = static_cast<int>(ai_mode);
  keys.image_provider = image_provider;
  keys.image_api_base = image_api_base;
  keys.image_api_model = image_api_model;
  keys.image_api_size = image_api_size;
  keys.pexels_key = pexels_key;
  keys.pixabay_key = pixabay_key;
  return [persisted = persisted_, secrets = secrets_, keys = std::move(keys),
          fullscreen = output_open && output_fullscreen,
          reports = save_reports_.sender()](platform::KvStore&) {
    settings::Report report;
    persisted->save(keys, fullscreen, report);
    write_log(report.log);
    if (!report.status.empty()) reports.send(std::move(report.status));
  };
}

void App::save(platform::KvStore& store) {
  save_job(store)(store);
  take_save_reports();
}

void App::take_save_reports() {
  for (std::vector<std::string>& sentences : save_reports_.take_all()) {
    settings::Report report;
    report.status = std::move(sentences);
    take_report(std::move(report));
  }
}

// The settings' sentences go to the status line; their log lines to standard error.
void App::take_report(settings::Report report) {
  write_log(report.log);
  std::string joined;
  for (std::string& sentence : report.status) joined += (joined.empty() ? "" : " ") + sentence;
  if (!joined.empty()) status = std::move(joined);
}

void App::sync_engine() {
  if (engine) engine->sync_composition(composition);
}


}  // namespace kv

#pragma once
// The persisted keys: every preference the program keeps between runs, read once at start
// and written back on every save.
//
// Six keys hold records in the settings text ("composition", "artnet", "update_check",
// "control_map", "audio", "media_folders"); the others hold plain texts. The stock sites'
// API keys live in the credential store; the legacy plain keys "pexels_key" and
// "pixabay_key" are still read, and blanked once the credential store holds the key.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "artnet/artnet_config.h"
#include "audio/audio_config.h"
#include "control/control_map.h"
#include "model/composition.h"
#include "platform/kv_store.h"
#include "platform/secret_store.h"
#include "update/settings.h"

namespace kv::settings {

inline constexpr std::string_view kDefaultAiProvider = "claude";
inline constexpr std::string_view kDefaultImageProvider = "sd15-lcm";
inline constexpr std::string_view kDefaultImageApiBase = "https://api.openai.com";
inline constexpr std::string_view kDefaultImageApiModel = "gpt-image-1";
inline constexpr std::string_view kDefaultImageApiSize = "1536x1024";

// Names of the entries in the credential store.
inline constexpr std::string_view kPexelsCredential = "pexels_key";
inline constexpr std::string_view kPixabayCredential = "pixabay_key";
// Where earlier versions kept the cloud model's key. The key now lives in memory for the run
// only; an entry left there is removed at load and never read.
inline constexpr std::string_view kLegacyClaudeCredential = "anthropic_api_key";

// The AI bar's mode by index (0 Shader, 1 Scene, 2 Image, 3 Effect) and its stored word.
std::string_view ai_mode_word(int index);
// The exact, case-sensitive word; any other text gives 0 (Shader).
int ai_mode_index(std::string_view word);

struct PersistedKeys {
  Composition composition;                    // "composition"; not yet clamped
  std::optional<std::string> output_screen;   // "output_display": fullscreen screen name
  artnet::ArtNetConfig artnet;                // "artnet"
  update::Settings update_check;              // "update_check"
  bool keep_model_loaded = false;             // "keep_model_loaded": "1" or "0"
  control::ControlMap control_map;            // "control_map"
  audio::AudioConfig audio;                   // "audio"
  std::vector<std::filesystem::path> media_folders;  // "media_folders"
  std::string ai_provider{kDefaultAiProvider};       // "ai_provider"
  int ai_mode = 0;                                   // "ai_mode", as ai_mode_index
  std::string image_provider{kDefaultImageProvider};  // "image_provider"
  std::string image_api_base{kDefaultImageApiBase};   // "image_api_base"
  std::string image_api_model{kDefaultImageApiModel};  // "image_api_model"
  std::string image_api_size{kDefaultImageApiSize};    // "image_api_size"
  std::string pexels_key;   // credential store, or legacy "pexels_key"
  std::string pixabay_key;  // credential store, or legacy "pixabay_key"
};

// What an empty store gives: the starter composition and every key's default.
PersistedKeys default_persisted_keys();

struct LogLine {
  enum class Level { Debug, Error };
  Level level;
  std::string text;
};

// What a load or save has to tell: sentences for the status line (each said once per run)
// and lines for the log.
struct Report {
  std::vector<std::string> status;
  std::vector<LogLine> log;
};

// Reads and writes the persisted keys over the window shell's store and the credential store.
// A run goes:
//   SettingsStores stores = open_settings_stores();         // notices go to the status line
//   PersistedKeysStore keys_store(stores.kv.get(), stores.secrets.get(),
//                                 PersistedKeysStore::default_backup_dir());
//   Report report;
//   PersistedKeys keys = keys_store.load(report);           // then sanitize_composition
//   ...
//   keys_store.save(keys, output_open && output_fullscreen, report);  // every 30 s and at exit
// One thread at a time: the UI thread loads, the settings-save worker saves. Holds what it
// learnt at load (the credential entries' contents) so that a save writes a credential only when
// it changed and blanks a legacy key only once the credential store has durably confirmed it.
class PersistedKeysStore {
 public:
  // `store` may be null (the window shell has none): every key takes its default, the stock
  // keys are empty and save() does nothing. An unreadable stored record is kept as a file in
  // `backup_dir` before anything can overwrite it.
  PersistedKeysStore(platform::KvStore* store, platform::SecretStore* secrets,
                     std::filesystem::path backup_dir);

  // The usual backup folder: the data folder's "unreadable-settings".
  static std::filesystem::path default_backup_dir();

  // Reads every key once, in the program's start-up order.
  PersistedKeys load(Report& report);

  // Writes every key in the save order, then flushes the store. `output_fullscreen` says
  // whether the output window is open and fullscreen: only then is `output_screen` stored.
  // A record that cannot be written is skipped (the store keeps its earlier text).
  void save(const PersistedKeys& keys, bool output_fullscreen, Report& report);

 private:
  struct Stock {
    std::string_view legacy_key;
    std::string_view credential;
    std::string_view site;
    std::optional<std::string> confirmed;  // what the credential store holds, when known
  };

  template <class T>
  T read_record(std::string_view key, std::string_view label, T fallback,
                Result<T> (*decode)(std::string_view), Report& report);
  template <class T>
  void write_record(std::string_view key, std::string_view label, const T& value,
                    Result<std::string> (*encode)(const T&), Report& report);
  std::string read_stock(Stock& stock, Report& report);
  void save_stock(Stock& stock, const std::string& key, Report& report);
  void remove_legacy_claude_key(Report& report);
  void say_once(std::string text, Report& report);

  platform::KvStore* store_;
  platform::SecretStore* secrets_;
  std::filesystem::path backup_dir_;
  Stock pexels_{"pexels_key", kPexelsCredential, "Pexels", std::nullopt};
  Stock pixabay_{"pixabay_key", kPixabayCredential, "Pixabay", std::nullopt};
  std::vector<std::string> said_;
};

// The stores of a normal run: the store file in the configuration folder and the desktop's
// credential store (or memory for the run), with their notices for the status line.
struct SettingsStores {
  std::unique_ptr<platform::FileKvStore> kv;
  std::unique_ptr<platform::SecretStore> secrets;
  std::vector<std::string> notices;
};
SettingsStores open_settings_stores();

}  // namespace kv::settings

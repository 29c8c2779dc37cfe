#include "settings/persisted_keys.h"

#include <array>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "settings/composition_records.h"
#include "settings/control_records.h"
#include "settings/service_records.h"

namespace kv::settings {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kAiModeWords = {"shader", "scene", "image", "effect"};

// Writes `text` to a new file in `dir` named after the key; gives its path.
Result<fs::path> write_backup(const fs::path& dir, std::string_view key, std::string_view text) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("Can't create " + dir.string() + ": " + ec.message());
  std::string base = std::string(key) + "-" + platform::file_name_timestamp();
  for (int n = 0; n < 100; ++n) {
    fs::path file = dir / (base + (n == 0 ? "" : "-" + std::to_string(n)) + ".txt");
    if (fs::exists(file, ec) || ec) continue;
    auto written = platform::write_file_atomic(file, text);
    if (!written) return std::unexpected(written.error());
    return file;
  }
  return fail("no free file name in " + dir.string());
}

std::string or_default(std::optional<std::string> text, std::string_view fallback) {
  if (!text || text->empty()) return std::string(fallback);
  return std::move(*text);
}

}  // namespace

std::string_view ai_mode_word(int index) {
  if (index < 0 || index >= static_cast<int>(kAiModeWords.size())) return kAiModeWords[0];
  return kAiModeWords[static_cast<std::size_t>(index)];
}

int ai_mode_index(std::string_view word) {
  for (std::size_t i = 0; i < kAiModeWords.size(); ++i)
    if (kAiModeWords[i] == word) return static_cast<int>(i);
  return 0;
}

PersistedKeys default_persisted_keys() {
  PersistedKeys keys;
  keys.composition = default_composition();
  keys.artnet = artnet::ArtNetConfig{};
  keys.update_check = update::Settings{};
  keys.audio = audio::AudioConfig{};
  return keys;
}

PersistedKeysStore::PersistedKeysStore(platform::KvStore* store, platform::SecretStore* secrets,
                                       fs::path backup_dir)
    : store_(store), secrets_(secrets), backup_dir_(std::move(backup_dir)) {}

fs::path PersistedKeysStore::default_backup_dir() { return platform::data_dir() / "unreadable-settings"; }

void PersistedKeysStore::say_once(std::string text, Report& report) {
  for (const std::string& said : said_)
    if (said == text) return;
  said_.push_back(text);
  report.status.push_back(std::move(text));
}

template <class T>
T PersistedKeysStore::read_record(std::string_view key, std::string_view label, T fallback,
                                  Result<T> (*decode)(std::string_view), Report& report) {
  auto text = store_->get(key);
  if (!text) return fallback;
  auto value = decode(*text);
  if (value) return std::move(*value);
  report.log.push_back({LogLine::Level::Debug,
                        "The stored \"" + std::string(key) + "\" does not read: " + value.error()});
  // The default takes its place, and the next save writes over the key: keep the text first.
  std::string kept;
  if (auto file = write_backup(backup_dir_, key, *text)) {
    kept = "its text is kept in " + file->string();
  } else {
    std::string backup_key = std::string(key) + ".unreadable";
    store_->set(backup_key, *text);
    kept = "its text is kept under \"" + backup_key + "\" in the settings file (" + file.error() + ")";
  }
  report.log.push_back({LogLine::Level::Error, "The unreadable \"" + std::string(key) + "\": " + kept});
  say_once("The saved " + std::string(label) + " could not be read, so the " +
               (key == "composition" ? "starter show is" : "defaults are") + " used; " + kept + ".",
           report);
  return fallback;
}

template <class T>
void PersistedKeysStore::write_record(std::string_view key, std::string_view label, const T& value,
                                      Result<std::string> (*encode)(const T&), Report& report) {
  auto text = encode(value);
  if (!text) {
    report.log.push_back({LogLine::Level::Error,
                          "The \"" + std::string(key) + "\" setting is not saved: " + text.error()});
    say_once("The " + std::string(label) + " could not be saved (" + text.error() +
                 "); the last saved version is kept.",
             report);
    return;
  }
  store_->set(key, std::move(*text));
}

std::string PersistedKeysStore::read_stock(Stock& stock, Report& report) {
  if (secrets_ != nullptr) {
    auto secret = secrets_->get(stock.credential);
    if (secret) {
      stock.confirmed = secret->value_or("");
      if (!stock.confirmed->empty()) return *stock.confirmed;
    } else {
      report.log.push_back({LogLine::Level::Error, secret.error()});
      say_once(secret.error(), report);
    }
  }
  auto legacy = store_->get(stock.legacy_key);
  if (legacy && !legacy->empty()) return *legacy;
  return {};
}

void PersistedKeysStore::save_stock(Stock& stock, const std::string& key, Report& report) {
  bool durable = false;
  if (secrets_ != nullptr) {
    if (stock.confirmed && *stock.confirmed == key) {
      durable = secrets_->persistent();
    } else if (!key.empty() || stock.confirmed) {
      // (An empty key never clears an entry that could not be read.)
      auto written = secrets_->set(stock.credential, key);
      if (written) {
        stock.confirmed = key;
        durable = secrets_->persistent();
      } else {
        report.log.push_back({LogLine::Level::Error, written.error()});
        say_once(std::string(stock.site) + " API key: " + written.error() + "; the key is kept for this run.",
                 report);
      }
    }
  }
  // The plain legacy text goes only once nothing can be lost by blanking it.
  if (durable || key.empty()) store_->set(stock.legacy_key, "");
}

void PersistedKeysStore::remove_legacy_claude_key(Report& report) {
  if (secrets_ == nullptr) return;
  auto stored = secrets_->get(kLegacyClaudeCredential);
  if (!stored || !*stored) return;  // nothing there (a store that cannot be read says so for the stock keys)
  if (auto removed = secrets_->set(kLegacyClaudeCredential, ""); !removed) {
    report.log.push_back({LogLine::Level::Error, "The Claude API key an earlier version stored is not removed: " +
                                                     removed.error()});
    return;
  }
  say_once("The Claude API key is no longer kept between runs, and the one an earlier version stored was removed: "
           "type it under Models... for this session, or set ANTHROPIC_API_KEY.",
           report);
}

PersistedKeys PersistedKeysStore::load(Report& report) {
  PersistedKeys keys = default_persisted_keys();
  if (store_ == nullptr) return keys;

  keys.composition = read_record<Composition>("composition", "show", std::move(keys.composition),
                                              decode_composition_setting, report);
  if (auto screen = store_->get("output_display"); screen && !screen->empty()) keys.output_screen = *screen;
  keys.artnet = read_record<artnet::ArtNetConfig>("artnet", "Art-Net settings", keys.artnet,
                                                  decode_artnet_config, report);
  keys.update_check = read_record<update::Settings>("update_check", "update-check settings",
                                                    keys.update_check, decode_update_settings, report);
  keys.keep_model_loaded = store_->get("keep_model_loaded") == "1";
  keys.control_map = read_record<control::ControlMap>("control_map", "MIDI and audio bindings",
                                                      keys.control_map, decode_control_map, report);
  keys.audio = read_record<audio::AudioConfig>("audio", "audio input settings", keys.audio,
                                               decode_audio_config, report);
  keys.media_folders = read_record<std::vector<fs::path>>("media_folders", "media folder list",
                                                          keys.media_folders, decode_media_folders, report);
  if (auto provider = store_->get("ai_provider")) keys.ai_provider = *provider;
  keys.ai_mode = ai_mode_index(store_->get("ai_mode").value_or(""));
  if (auto provider = store_->get("image_provider")) keys.image_provider = *provider;
  keys.image_api_base = or_default(store_->get("image_api_base"), kDefaultImageApiBase);
  keys.image_api_model = or_default(store_->get("image_api_model"), kDefaultImageApiModel);
  keys.image_api_size = or_default(store_->get("image_api_size"), kDefaultImageApiSize);
  keys.pexels_key = read_stock(pexels_, report);
  keys.pixabay_key = read_stock(pixabay_, report);
  remove_legacy_claude_key(report);
  return keys;
}

void PersistedKeysStore::save(const PersistedKeys& keys, bool output_fullscreen, Report& report) {
  if (store_ == nullptr) return;
  write_record<Composition>("composition", "show", keys.composition, encode_composition_setting, report);
  store_->set("ai_provider", keys.ai_provider);
  store_->set("ai_mode", std::string(ai_mode_word(keys.ai_mode)));
  save_stock(pexels_, keys.pexels_key, report);
  save_stock(pixabay_, keys.pixabay_key, report);
  store_->set("image_provider", keys.image_provider);
  store_->set("image_api_base", keys.image_api_base);
  store_->set("image_api_model", keys.image_api_model);
  store_->set("image_api_size", keys.image_api_size);
  write_record<artnet::ArtNetConfig>("artnet", "Art-Net settings", keys.artnet, encode_artnet_config, report);
  write_record<control::ControlMap>("control_map", "MIDI and audio bindings", keys.control_map,
                                    encode_control_map, report);
  write_record<audio::AudioConfig>("audio", "audio input settings", keys.audio, encode_audio_config, report);
  write_record<std::vector<fs::path>>("media_folders", "media folder list", keys.media_folders,
                                      encode_media_folders, report);
  write_record<update::Settings>("update_check", "update-check settings", keys.update_check,
                                 encode_update_settings, report);
  store_->set("keep_model_loaded", keys.keep_model_loaded ? "1" : "0");
  store_->set("output_display", output_fullscreen && keys.output_screen ? *keys.output_screen : "");
  if (auto flushed = store_->flush(); !flushed) {
    report.log.push_back({LogLine::Level::Error, "The settings are not saved: " + flushed.error()});
    say_once("The settings could not be saved: " + flushed.error(), report);
  }
}

SettingsStores open_settings_stores() {
  SettingsStores stores;
  stores.kv = platform::FileKvStore::open(platform::FileKvStore::default_path());
  if (stores.kv->notice()) stores.notices.push_back(*stores.kv->notice());
  platform::OpenedSecretStore secrets = platform::open_secret_store();
  stores.secrets = std::move(secrets.store);
  if (secrets.notice) stores.notices.push_back(*secrets.notice);
  return stores;
}

}  // namespace kv::settings

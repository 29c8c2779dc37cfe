#include "settings/persisted_keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/atomic_file.h"
#include "settings/composition_records.h"
#include "platform/test_dir.h"

namespace kv::settings {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Records the order of reads and writes.
class RecordingStore final : public platform::KvStore {
 public:
  std::optional<std::string> get(std::string_view key) const override {
    reads.emplace_back(key);
    return inner.get(key);
  }
  void set(std::string_view key, std::string value) override {
    writes.emplace_back(key);
    inner.set(key, std::move(value));
  }
  Status flush() override {
    ++flushes;
    return {};
  }
  platform::MemoryKvStore inner;
  mutable std::vector<std::string> reads;
  std::vector<std::string> writes;
  int flushes = 0;
};

// A credential store that can be durable, and can fail.
class FakeSecrets final : public platform::SecretStore {
 public:
  explicit FakeSecrets(bool durable) : durable(durable) {}
  Result<std::optional<std::string>> get(std::string_view entry) override {
    if (fail_reads) return fail("The credential store could not be read: locked");
    return memory.get(entry);
  }
  Status set(std::string_view entry, std::string_view secret) override {
    ++writes;
    if (fail_writes) return fail("The credential store could not be written: denied");
    return memory.set(entry, secret);
  }
  bool persistent() const override { return durable; }

  platform::MemorySecretStore memory;
  bool durable;
  bool fail_reads = false;
  bool fail_writes = false;
  int writes = 0;
};

struct Fixture {
  Fixture() : scratch("kv_persisted", "backup"), backup(scratch / "backup") {}
  PersistedKeys load(Report& report) {
    keys_store.emplace(&store, &secrets, backup);
    return keys_store->load(report);
  }
  void save(const PersistedKeys& keys, Report& report, bool fullscreen = false) {
    keys_store->save(keys, fullscreen, report);
  }
  std::vector<fs::path> backups() const {
    std::vector<fs::path> files;
    if (fs::exists(backup))
      for (const auto& e : fs::directory_iterator(backup)) files.push_back(e.path());
    return files;
  }

  kv::testing::ScratchDir scratch;
  fs::path backup;
  RecordingStore store;
  FakeSecrets secrets{true};
  std::optional<PersistedKeysStore> keys_store;
};

TEST(PersistedKeys, EmptyStoreGivesEveryDefault) {
  Fixture f;
  Report report;
  PersistedKeys keys = f.load(report);
  EXPECT_EQ(keys.composition, default_composition());
  EXPECT_EQ(keys.output_screen, std::nullopt);
  EXPECT_EQ(keys.artnet, (artnet::ArtNetConfig{false, artnet::PatchMode::Full, 0, 0, 1, std::nullopt}));
  EXPECT_EQ(keys.update_check, (update::Settings{true, 0, std::nullopt}));
  EXPECT_FALSE(keys.keep_model_loaded);
  EXPECT_TRUE(keys.control_map.bindings.empty());
  EXPECT_EQ(keys.audio, (audio::AudioConfig{false, std::nullopt, 1.0f}));
  EXPECT_TRUE(keys.media_folders.empty());
  EXPECT_EQ(keys.ai_provider, "claude");
  EXPECT_EQ(keys.ai_mode, 0);
  EXPECT_EQ(keys.image_provider, "sd15-lcm");
  EXPECT_EQ(keys.image_api_base, "https://api.openai.com");
  EXPECT_EQ(keys.image_api_model, "gpt-image-1");
  EXPECT_EQ(keys.image_api_size, "1536x1024");
  EXPECT_EQ(keys.pexels_key, "");
  EXPECT_EQ(keys.pixabay_key, "");
  EXPECT_TRUE(report.status.empty());
  EXPECT_TRUE(report.log.empty());
  EXPECT_TRUE(f.backups().empty());
  EXPECT_THAT(f.store.reads,
              ElementsAre("composition", "output_display", "artnet", "update_check", "keep_model_loaded",
                          "control_map", "audio", "media_folders", "ai_provider", "ai_mode", "image_provider",
                          "image_api_base", "image_api_model", "image_api_size", "pexels_key", "pixabay_key"));
}

TEST(PersistedKeys, WithoutAStoreEverythingIsDefaultAndNothingIsSaved) {
  FakeSecrets secrets(true);
  PersistedKeysStore keys_store(nullptr, &secrets, "/nonexistent");
  Report report;
  PersistedKeys keys = keys_store.load(report);
  EXPECT_EQ(keys.composition, default_composition());
  keys.pexels_key = "k";
  keys_store.save(keys, true, report);
  EXPECT_EQ(secrets.writes, 0);
  EXPECT_TRUE(report.status.empty());
}

TEST(PersistedKeys, SaveWritesEveryKeyInOrderAndLoadRestoresThem) {
  Fixture f;
  Report report;
  PersistedKeys keys = f.load(report);
  keys.composition.name = "Saved show";
  keys.output_screen = "HDMI-1";
  keys.artnet = {true, artnet::PatchMode::Rgb, 4, 7, 10, artnet::parse_ipv4("10.0.0.2")};
  keys.update_check = {false, 1766300000, update::Available{"0.2.0", "2026-12-01"}};
  keys.keep_model_loaded = true;
  keys.control_map.bindings.push_back({control::MidiKind::cc(0, 7), control::Target::unit(control::TargetKind::Tap)});
  keys.audio = {true, "USB Mic", 2.5f};
  keys.media_folders = {"/home/vj/Loops", "C:\\Clips"};
  keys.ai_provider = "qwen2.5-coder-7b";
  keys.ai_mode = 3;
  keys.image_provider = "cloud";
  keys.image_api_base = "http://127.0.0.1:8080";
  keys.image_api_model = "sdxl";
  keys.image_api_size = "512x512";
  keys.pexels_key = "pexels-secret";
  keys.pixabay_key = "pixabay-secret";
  f.save(keys, report, true);
  EXPECT_TRUE(report.status.empty());
  EXPECT_THAT(f.store.writes,
              ElementsAre("composition", "ai_provider", "ai_mode", "pexels_key", "pixabay_key", "image_provider",
                          "image_api_base", "image_api_model", "image_api_size", "artnet", "control_map", "audio",
                          "media_folders", "update_check", "keep_model_loaded", "output_display"));
  EXPECT_EQ(f.store.flushes, 1);
  EXPECT_EQ(f.store.inner.get("ai_mode"), "effect");
  EXPECT_EQ(f.store.inner.get("keep_model_loaded"), "1");
  EXPECT_EQ(f.store.inner.get("pexels_key"), "");  // the key went to the credential store

  Report again;
  PersistedKeys back = f.load(again);
  EXPECT_TRUE(again.status.empty());
  EXPECT_EQ(back.composition.name, "Saved show");
  EXPECT_EQ(back.output_screen, "HDMI-1");
  EXPECT_EQ(back.artnet, keys.artnet);
  EXPECT_EQ(back.update_check, keys.update_check);
  EXPECT_TRUE(back.keep_model_loaded);
  EXPECT_EQ(back.control_map, keys.control_map);
  EXPECT_EQ(back.audio, keys.audio);
  EXPECT_EQ(back.media_folders, keys.media_folders);
  EXPECT_EQ(back.ai_provider, keys.ai_provider);
  EXPECT_EQ(back.ai_mode, 3);
  EXPECT_EQ(back.image_provider, "cloud");
  EXPECT_EQ(back.image_api_base, keys.image_api_base);
  EXPECT_EQ(back.image_api_model, "sdxl");
  EXPECT_EQ(back.image_api_size, "512x512");
  EXPECT_EQ(back.pexels_key, "pexels-secret");
  EXPECT_EQ(back.pixabay_key, "pixabay-secret");

  // A windowed or closed output stores no screen.
  f.save(back, report, false);
  EXPECT_EQ(f.store.inner.get("output_display"), "");
}

TEST(PersistedKeys, PlainKeysTakeTheirTextsAsTheRulesSay) {
  struct Case {
    const char* key;
    const char* stored;
    std::function<void(const PersistedKeys&)> check;
  } cases[] = {
      {"keep_model_loaded", "1", [](const PersistedKeys& k) { EXPECT_TRUE(k.keep_model_loaded); }},
      {"keep_model_loaded", "true", [](const PersistedKeys& k) { EXPECT_FALSE(k.keep_model_loaded); }},
      {"keep_model_loaded", "01", [](const PersistedKeys& k) { EXPECT_FALSE(k.keep_model_loaded); }},
      {"keep_model_loaded", "1 ", [](const PersistedKeys& k) { EXPECT_FALSE(k.keep_model_loaded); }},
      {"keep_model_loaded", "", [](const PersistedKeys& k) { EXPECT_FALSE(k.keep_model_loaded); }},
      {"ai_mode", "Scene", [](const PersistedKeys& k) { EXPECT_EQ(k.ai_mode, 0); }},
      {"ai_mode", "scene", [](const PersistedKeys& k) { EXPECT_EQ(k.ai_mode, 1); }},
      {"ai_mode", "image", [](const PersistedKeys& k) { EXPECT_EQ(k.ai_mode, 2); }},
      {"ai_provider", "", [](const PersistedKeys& k) { EXPECT_EQ(k.ai_provider, ""); }},
      {"image_provider", "", [](const PersistedKeys& k) { EXPECT_EQ(k.image_provider, ""); }},
      {"image_provider", "other", [](const PersistedKeys& k) { EXPECT_EQ(k.image_provider, "other"); }},
      {"image_api_size", "", [](const PersistedKeys& k) { EXPECT_EQ(k.image_api_size, "1536x1024"); }},
      {"image_api_model", "", [](const PersistedKeys& k) { EXPECT_EQ(k.image_api_model, "gpt-image-1"); }},
      {"image_api_base", "", [](const PersistedKeys& k) { EXPECT_EQ(k.image_api_base, "https://api.openai.com"); }},
      {"image_api_model", " m ", [](const PersistedKeys& k) { EXPECT_EQ(k.image_api_model, " m "); }},
      {"output_display", "", [](const PersistedKeys& k) { EXPECT_EQ(k.output_screen, std::nullopt); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.stored);
    Fixture f;
    f.store.inner.set(c.key, c.stored);
    Report report;
    PersistedKeys keys = f.load(report);
    c.check(keys);
    f.save(keys, report);
    if (std::string_view(c.key) == "ai_mode") {
      EXPECT_EQ(f.store.inner.get("ai_mode"), ai_mode_word(keys.ai_mode));
    }
    if (std::string_view(c.key) == "keep_model_loaded") {
      EXPECT_EQ(f.store.inner.get("keep_model_loaded"), keys.keep_model_loaded ? "1" : "0");
    }
  }
}

TEST(PersistedKeys, RecordsWithDefaultsAndUnreadableRecords) {
  Fixture f;
  f.store.inner.set("artnet", "(enabled:true,universe:3,start_address:10)");
  f.store.inner.set("audio", "(enabled:true)");
  Report report;
  PersistedKeys keys = f.load(report);
  EXPECT_EQ(keys.artnet, (artnet::ArtNetConfig{true, artnet::PatchMode::Full, 0, 3, 10, std::nullopt}));
  EXPECT_EQ(keys.audio, audio::AudioConfig{});
  ASSERT_EQ(report.status.size(), 1u);
  EXPECT_THAT(report.status[0], HasSubstr("audio input settings could not be read"));
  ASSERT_THAT(report.log, ::testing::SizeIs(2));
  EXPECT_EQ(report.log[0].level, LogLine::Level::Debug);
  EXPECT_THAT(report.log[0].text, HasSubstr("missing field `gain`"));
}

// An unreadable stored show is kept before the first save can overwrite it.
TEST(PersistedKeys, UnreadableShowIsKeptBeforeTheSaveReplacesIt) {
  Fixture f;
  const std::string broken = "(name:\"My show\",width:1280,layers:[(id:1,name:\"oops\")]";
  f.store.inner.set("composition", broken);
  f.store.inner.set("control_map", "(bindings:[(source:Midi(Cc(channel:0,cc:7)))])");
  Report report;
  PersistedKeys keys = f.load(report);
  EXPECT_EQ(keys.composition, default_composition());
  EXPECT_TRUE(keys.control_map.bindings.empty());
  ASSERT_EQ(report.status.size(), 2u);
  EXPECT_THAT(report.status[0], HasSubstr("The saved show could not be read, so the starter show is used"));
  EXPECT_THAT(report.status[1], HasSubstr("MIDI and audio bindings could not be read"));
  auto files = f.backups();
  ASSERT_EQ(files.size(), 2u);
  for (const fs::path& file : files) {
    EXPECT_THAT(report.status[0] + report.status[1], HasSubstr(file.string()));
    std::string kept = *platform::read_file(file);
    EXPECT_TRUE(kept == broken || kept.starts_with("(bindings:")) << kept;
  }
  f.save(keys, report);
  EXPECT_EQ(f.store.inner.get("composition"), encode_composition_setting(keys.composition));
  EXPECT_EQ(f.backups().size(), 2u);

  // With no folder to write to, the text stays in the store under a backup key.
  Fixture g;
  g.backup = "/proc/kavaleon-no-such-folder";
  g.store.inner.set("composition", broken);
  Report second;
  g.load(second);
  EXPECT_EQ(g.store.inner.get("composition.unreadable"), broken);
  ASSERT_EQ(second.status.size(), 1u);
  EXPECT_THAT(second.status[0], HasSubstr("\"composition.unreadable\""));
}

TEST(PersistedKeys, RecordsThatCannotBeWrittenKeepTheirEarlierText) {
  Fixture f;
  Report report;
  PersistedKeys keys = f.load(report);
  f.save(keys, report);
  std::string saved_show = *f.store.inner.get("composition");
  std::string saved_folders = *f.store.inner.get("media_folders");

  CustomShader chain{"v", "p", "c", "a", "b", {}};
  for (int i = 0; i < 70; ++i) {
    CustomShader newer{"v", "p", "c", "a", "b", {}};
    newer.previous = std::move(chain);
    chain = std::move(newer);
  }
  keys.composition.master_effects.push_back(Effect{EffectKind::Blur, true, 1, 0, false, chain});
  keys.media_folders = {"/fine", fs::path("/not\xffunicode")};
  keys.audio.gain = 3.0f;
  f.save(keys, report);
  EXPECT_EQ(f.store.inner.get("composition"), saved_show);
  EXPECT_EQ(f.store.inner.get("media_folders"), saved_folders);
  EXPECT_EQ(f.store.inner.get("audio"), "(enabled:false,device:None,gain:3.0)");
  ASSERT_EQ(report.status.size(), 2u);
  EXPECT_THAT(report.status[0], HasSubstr("The show could not be saved (the value is nested more than 128"));
  EXPECT_THAT(report.status[1], HasSubstr("path contains invalid UTF-8 characters"));
  // Said once: the next save logs again but adds no status text.
  Report next;
  f.save(keys, next);
  EXPECT_TRUE(next.status.empty());
  EXPECT_EQ(next.log.size(), 2u);
}

TEST(PersistedKeys, LegacyStockKeyMovesToTheCredentialStoreOnlyWhenConfirmed) {
  {  // durable store: the legacy text is blanked after the confirmed write
    Fixture f;
    f.store.inner.set("pexels_key", "legacy-pexels");
    Report report;
    PersistedKeys keys = f.load(report);
    EXPECT_EQ(keys.pexels_key, "legacy-pexels");
    f.save(keys, report);
    EXPECT_EQ(*f.secrets.get("pexels_key"), "legacy-pexels");
    EXPECT_EQ(f.store.inner.get("pexels_key"), "");
    EXPECT_EQ(f.store.inner.get("pixabay_key"), "");
    int writes = f.secrets.writes;
    f.save(keys, report);  // unchanged: no second write
    EXPECT_EQ(f.secrets.writes, writes);
  }
  {  // the credential entry wins over the legacy text
    Fixture f;
    ASSERT_TRUE(f.secrets.set("pixabay_key", "from-keyring"));
    f.store.inner.set("pixabay_key", "old");
    Report report;
    EXPECT_EQ(f.load(report).pixabay_key, "from-keyring");
  }
  {  // a failing write keeps the legacy text and the key for the run
    Fixture f;
    f.secrets.fail_writes = true;
    f.store.inner.set("pexels_key", "legacy-pexels");
    Report report;
    PersistedKeys keys = f.load(report);
    f.save(keys, report);
    EXPECT_EQ(f.store.inner.get("pexels_key"), "legacy-pexels");
    ASSERT_EQ(report.status.size(), 1u);
    EXPECT_THAT(report.status[0], HasSubstr("Pexels API key: The credential store could not be written"));
    EXPECT_EQ(keys.pexels_key, "legacy-pexels");
  }
  {  // a store that forgets at exit is no place to move the key to
    Fixture f;
    f.secrets.durable = false;
    f.store.inner.set("pexels_key", "legacy-pexels");
    Report report;
    PersistedKeys keys = f.load(report);
    f.save(keys, report);
    EXPECT_EQ(f.store.inner.get("pexels_key"), "legacy-pexels");
  }
  {  // an entry that could not be read is not cleared by an empty key
    Fixture f;
    ASSERT_TRUE(f.secrets.set("pexels_key", "in-keyring"));
    f.secrets.fail_reads = true;
    Report report;
    PersistedKeys keys = f.load(report);
    EXPECT_EQ(keys.pexels_key, "");
    ASSERT_EQ(report.status.size(), 1u);  // said once for both sites
    f.secrets.fail_reads = false;
    f.save(keys, report);
    EXPECT_EQ(*f.secrets.get("pexels_key"), "in-keyring");
    // A key the user clears is removed once its entry is known.
    Report fresh;
    keys = f.load(fresh);
    EXPECT_EQ(keys.pexels_key, "in-keyring");
    keys.pexels_key.clear();
    f.save(keys, fresh);
    EXPECT_EQ(*f.secrets.get("pexels_key"), std::nullopt);
  }
}

}  // namespace
}  // namespace kv::settings

namespace kv::settings {
namespace {

TEST(SettingsStores, OpenTheStoreFileInTheConfigFolder) {
  const kv::testing::ScratchDir config("kv_stores", "config");
  fs::create_directories(config / "Kavaleon");
  ASSERT_TRUE(platform::write_file_atomic(config / "Kavaleon" / "settings.kv", "garbage"));
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kavaleon-test-bus", 1);
  SettingsStores stores = open_settings_stores();
  EXPECT_EQ(stores.kv->path(), config / "Kavaleon" / "settings.kv");
  ASSERT_EQ(stores.notices.size(), 2u);
  EXPECT_THAT(stores.notices[0], HasSubstr("could not be read"));
  EXPECT_THAT(stores.notices[1], HasSubstr("kept for this run only"));
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace kv::settings

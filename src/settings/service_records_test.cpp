/*
 * Checks the encoders and decoders of the service settings against literal texts. Worked examples
 * run in both directions, which pins the written form as well as the reading of it, and failure
 * tables pair a faulty text with part of the expected message. Further cases cover omitted fields,
 * unknown fields, type names, reordered fields and stored releases whose version is refused.
 */
#include "settings/service_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kv::settings {
namespace {

using ::testing::HasSubstr;

// Worked examples: each text is what the writer produces for the value, and reads back to it.
TEST(AudioConfigText, WorkedExamplesBothWays) {
  // The two rows cover an absent and a present device, and a whole gain that has to be written as
  // 1.0 and not as 1.
  struct Case {
    audio::AudioConfig value;
    const char* text;
  } cases[] = {
      {{false, std::nullopt, 1.0f}, "(enabled:false,device:None,gain:1.0)"},
      {{true, "Microphone", 2.5f}, "(enabled:true,device:Some(\"Microphone\"),gain:2.5)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode_audio_config(c.value), c.text);
    EXPECT_EQ(decode_audio_config(c.text), c.value) << c.text;
  }
}

TEST(AudioConfigText, MissingFields) {
  // The encoder normalises instead of echoing its input: gain:2 is read as 2.0f and comes back as
  // gain:2.0, and the omitted device comes back as None.
  auto v = decode_audio_config("(enabled:true,gain:2)");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(*v, (audio::AudioConfig{true, std::nullopt, 2.0f}));
  EXPECT_EQ(encode_audio_config(*v), "(enabled:true,device:None,gain:2.0)");

  // Device may be left out, but each of the other two fields is left out in turn to show that the
  // error names the right one.
  auto missing = decode_audio_config("(enabled:true)");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("missing field `gain`"));
  missing = decode_audio_config("(gain:1.0)");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("missing field `enabled`"));
}

TEST(ArtNetConfigText, WorkedExampleAndDefaults) {
  artnet::ArtNetConfig rgb{true, artnet::PatchMode::Rgb, 0, 1, 1, std::nullopt};
  const char* text = "(enabled:true,mode:Rgb,patched_layers:0,universe:1,start_address:1,interface:None)";
  EXPECT_EQ(encode_artnet_config(rgb), text);
  EXPECT_EQ(decode_artnet_config(text), rgb);

  // Only the required fields are given, so mode and patched_layers have to come from the record's
  // defaults. Encoding then writes all six fields, including the defaulted ones.
  auto short_form = decode_artnet_config("(enabled:true,universe:3,start_address:10)");
  ASSERT_TRUE(short_form) << short_form.error();
  EXPECT_EQ(*short_form, (artnet::ArtNetConfig{true, artnet::PatchMode::Full, 0, 3, 10, std::nullopt}));
  EXPECT_EQ(encode_artnet_config(*short_form),
            "(enabled:true,mode:Full,patched_layers:0,universe:3,start_address:10,interface:None)");

  // 65535 is the largest universe an unsigned 16-bit field holds. The failure table below has
  // 65536 as its other side.
  artnet::ArtNetConfig local{false, artnet::PatchMode::Full, 4, 65535, 512, artnet::parse_ipv4("127.0.0.1")};
  const char* local_text =
      "(enabled:false,mode:Full,patched_layers:4,universe:65535,start_address:512,interface:Some(\"127.0.0.1\"))";
  EXPECT_EQ(encode_artnet_config(local), local_text);
  EXPECT_EQ(decode_artnet_config(local_text), local);
}

TEST(ArtNetConfigText, Failures) {
  // The rows cover missing fields, a number one past its range, a wrongly cased variant, a variant
  // given brackets, malformed addresses, an optional value without Some, and a repeated field.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"(enabled:true,start_address:10)", "missing field `universe`"},
      {"(universe:1)", "missing field `enabled`"},
      {"(enabled:true,universe:1)", "missing field `start_address`"},
      {"(enabled:true,universe:65536,start_address:1)", "does not fit an unsigned 16-bit field"},
      {"(enabled:true,mode:RGB,universe:1,start_address:1)", "unknown variant `RGB`, expected one of `Full`, `Rgb`"},
      {"(enabled:true,mode:Rgb(),universe:1,start_address:1)", "carries no value"},
      {"(enabled:true,universe:1,start_address:1,interface:Some(\"127.0.0.01\"))", "is not an IPv4 address"},
      {"(enabled:true,universe:1,start_address:1,interface:Some(\"10.0.1\"))", "is not an IPv4 address"},
      {"(enabled:true,universe:1,start_address:1,interface:Some(\"256.0.0.1\"))", "is not an IPv4 address"},
      {"(enabled:true,universe:1,start_address:1,interface:\"10.0.0.1\")", "expected an optional value"},
      {"(enabled:true,universe:1,universe:1,start_address:1)", "duplicate field `universe`"},
  };
  for (const Case& c : cases) {
    auto v = decode_artnet_config(c.text);
    ASSERT_FALSE(v) << c.text;
    // Reader errors begin with a line and column, so only the part that names the cause is
    // compared.
    EXPECT_THAT(v.error(), HasSubstr(c.error)) << c.text;
  }
  // An unknown field is skipped together with its whole list value, so text that carries extra
  // fields still loads.
  EXPECT_TRUE(decode_artnet_config("(enabled:true,universe:65535,start_address:1,later_field:[1,2])"));
}

TEST(UpdateSettingsText, WorkedExamplesBothWays) {
  update::Settings never{true, 0, std::nullopt};
  EXPECT_EQ(encode_update_settings(never), "(enabled:true,last_checked:0,latest:None)");
  EXPECT_EQ(decode_update_settings("(enabled:true,last_checked:0,latest:None)"), never);

  update::Settings found{true, 1766300000, update::Available{"0.1.11", ""}};
  const char* text = "(enabled:true,last_checked:1766300000,latest:Some((version:\"0.1.11\",published:\"\")))";
  EXPECT_EQ(encode_update_settings(found), text);
  EXPECT_EQ(decode_update_settings(text), found);
  EXPECT_EQ(decode_update_settings("(enabled:false,last_checked:5)"), (update::Settings{false, 5, std::nullopt}));
  // Type names before the brackets are accepted, fields may come in any order at both levels, and
  // the unknown channel field is dropped.
  EXPECT_EQ(decode_update_settings("Settings(latest:Some(Available(published:\"2026-01-02\",version:\"1\")),"
                                   "last_checked:5,enabled:false,channel:\"beta\")"),
            (update::Settings{false, 5, update::Available{"1", "2026-01-02"}}));
}

TEST(UpdateSettingsText, AStoredReleaseThatIsNoVersionReadsAsNone) {
  // The time is non-zero so that a reset is visible, and enabled is false so that a decoder
  // returning plain defaults with enabled set would be noticed.
  auto stored = [](const std::string& version) {
    return "(enabled:false,last_checked:1766300000,latest:Some((version:\"" + version + "\",published:\"\")))";
  };
  // Each pass adds two characters to the first one, so the loop ends at 600,001 characters.
  std::string huge = "1";
  while (huge.size() < 600'000) huge += ".1";
  // The last entry is 41 digits long and is refused, while 40 digits are accepted in the loop
  // below, which fixes the length limit from both sides.
  for (const std::string& version : {huge, std::string("0.1.12<br>"), std::string("next"), std::string(41, '1')}) {
    // The trace is cut to 20 characters so that a failure does not print the huge version in full.
    SCOPED_TRACE(version.substr(0, 20));
    EXPECT_EQ(decode_update_settings(stored(version)), (update::Settings{false, 0, std::nullopt}));
  }
  // These versions are kept as they are, and the time of the check must survive with them.
  for (const std::string& version : {std::string("0.1.12-rc1"), std::string("0.2.x"), std::string(40, '1')}) {
    EXPECT_EQ(decode_update_settings(stored(version)),
              (update::Settings{false, 1766300000, update::Available{version, ""}}))
        << version;
  }
}

TEST(UpdateSettingsText, Failures) {
  // Latest itself may be absent, but a release that is present needs both of its fields. The -5
  // row is scanned as an integer and then refused for its range, not for its syntax.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"(last_checked:0)", "missing field `enabled`"},
      {"(enabled:true)", "missing field `last_checked`"},
      {"(enabled:true,last_checked:0,latest:Some((version:\"0.2.0\")))", "missing field `published`"},
      {"(enabled:true,last_checked:0,latest:Some((published:\"\")))", "missing field `version`"},
      {"(enabled:true,last_checked:-5)", "does not fit an unsigned 64-bit field"},
  };
  for (const Case& c : cases) {
    auto v = decode_update_settings(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_THAT(v.error(), HasSubstr(c.error)) << c.text;
  }
}

TEST(MediaFoldersText, ListsOfPaths) {
  std::vector<std::filesystem::path> folders = {"C:\\Users\\vj\\Loops", "/home/vj/Clips \"live\""};
  // The raw string shows the stored form: each backslash of the path is doubled and each inner
  // quote gets a backslash before it.
  const char* text = R"(["C:\\Users\\vj\\Loops","/home/vj/Clips \"live\""])";
  EXPECT_EQ(encode_media_folders(folders), text);
  EXPECT_EQ(decode_media_folders(text), folders);
  EXPECT_EQ(encode_media_folders({}), "[]");
  EXPECT_EQ(decode_media_folders("[]"), std::vector<std::filesystem::path>{});

  // One item of the wrong kind fails the list; the valid "/a" before it is not returned.
  auto mixed = decode_media_folders(R"(["/a",3])");
  ASSERT_FALSE(mixed);
  EXPECT_THAT(mixed.error(), HasSubstr("expected a text"));

  // One folder that is not valid Unicode fails the whole list.
  auto bad = encode_media_folders({"/ok", std::filesystem::path("/bad\xff")});
  ASSERT_FALSE(bad);
  // The whole message is compared here because writer errors carry no line and column.
  EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace kv::settings

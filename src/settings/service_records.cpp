/*
 * Maps four kinds of settings (audio input, Art-Net, update check, media folders) to and from
 * settings text. Constexpr tables name each record's fields and say which may be left out; the
 * shared read_settings_text and write_settings_text templates do the work from those tables. The
 * tables must stand before the functions that instantiate the templates over them. Only the update
 * decoder changes a value after reading it.
 */
#include "settings/service_records.h"

#include "settings/codec.h"
#include "update/update_check.h"

namespace kv::settings {

template <>
struct RecordType<audio::AudioConfig> {
  using T = audio::AudioConfig;
  static constexpr std::string_view name = "AudioConfig";
  // The names are the stored keys and the table order is the order written. A missing enabled or
  // gain fails the read, while a missing device reads as no device and is written back as
  // device:None.
  static constexpr std::array fields = {
      field<&T::enabled>("enabled"),
      field<&T::device>("device", Presence::OptionalValue),
      field<&T::gain>("gain"),
  };
  static T defaults() { return {}; }
};

template <>
struct UnitVariants<artnet::PatchMode> {
  // Variant words are matched exactly, so `RGB` is refused where `Rgb` is expected.
  static constexpr std::array<std::string_view, 2> names = {"Full", "Rgb"};
};

// An IPv4 address is stored as its dotted-decimal text.
template <>
struct Codec<artnet::Ipv4Address> {
  static Status write(Writer& w, const artnet::Ipv4Address& v) { return w.write_text(v.to_string()); }
  static Status read(Reader& r, artnet::Ipv4Address& v) {
    KV_SETTINGS_TRY(r.skip_blank());
    // Taken after the blanks and before the text is consumed, so a bad address is reported at its
    // opening quote.
    std::size_t at = r.position();
    std::string text;
    KV_SETTINGS_TRY(r.read_text(text));
    auto address = artnet::parse_ipv4(text);
    if (!address)
      return r.fail_at(at, "\"" + text + "\" is not an IPv4 address in dotted decimal");
    v = *address;
    return {};
  }
};

template <>
struct RecordType<artnet::ArtNetConfig> {
  using T = artnet::ArtNetConfig;
  static constexpr std::string_view name = "ArtNetConfig";
  // Text without mode or patched_layers still loads with the values from defaults(); enabled,
  // universe and start_address have no fallback. A new field needs Defaulted or OptionalValue if
  // text already stored is to keep loading.
  static constexpr std::array fields = {
      field<&T::enabled>("enabled"),
      field<&T::mode>("mode", Presence::Defaulted),
      field<&T::patched_layers>("patched_layers", Presence::Defaulted),
      field<&T::universe>("universe"),
      field<&T::start_address>("start_address"),
      field<&T::interface>("interface", Presence::OptionalValue),
  };
  static T defaults() { return {}; }  // mode Full, patched_layers 0, interface absent
};

template <>
struct RecordType<update::Available> {
  using T = update::Available;
  static constexpr std::string_view name = "Available";
  // Both fields are required once a release is present: latest:Some((version:"0.2.0")) fails the
  // whole settings read.
  static constexpr std::array fields = {
      field<&T::version>("version"),
      field<&T::published>("published"),
  };
  static T defaults() { return {}; }
};

template <>
struct RecordType<update::Settings> {
  using T = update::Settings;
  static constexpr std::string_view name = "Settings";
  static constexpr std::array fields = {
      field<&T::enabled>("enabled"),
      field<&T::last_checked>("last_checked"),
      field<&T::latest>("latest", Presence::OptionalValue),
  };
  static T defaults() { return {}; }
};

Result<audio::AudioConfig> decode_audio_config(std::string_view text) {
  return read_settings_text<audio::AudioConfig>(text);
}
Result<std::string> encode_audio_config(const audio::AudioConfig& config) {
  return write_settings_text(config);
}

Result<artnet::ArtNetConfig> decode_artnet_config(std::string_view text) {
  return read_settings_text<artnet::ArtNetConfig>(text);
}
Result<std::string> encode_artnet_config(const artnet::ArtNetConfig& config) {
  return write_settings_text(config);
}

Result<update::Settings> decode_update_settings(std::string_view text) {
  Result<update::Settings> settings = read_settings_text<update::Settings>(text);
  // A release stored by a build that took any version from the feed (a huge one filled the
  // transport bar) is dropped with the time of that check, so the next check asks again.
  if (settings && settings->latest && !update::check_version_text(settings->latest->version)) {
    // The decoded enabled flag is kept, and a failed read skips this block and returns its own
    // error.
    settings->latest.reset();
    settings->last_checked = 0;
  }
  return settings;
}
Result<std::string> encode_update_settings(const update::Settings& settings) {
  return write_settings_text(settings);
}

Result<std::vector<std::filesystem::path>> decode_media_folders(std::string_view text) {
  return read_settings_text<std::vector<std::filesystem::path>>(text);
}
Result<std::string> encode_media_folders(const std::vector<std::filesystem::path>& folders) {
  return write_settings_text(folders);
}

}  // namespace kv::settings

#pragma once
// Settings-text form of the service settings: the audio input, the Art-Net receiver, the
// update check and the media folder list.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "artnet/artnet_config.h"
#include "audio/audio_config.h"
#include "platform/result.h"
#include "update/settings.h"

namespace kv::settings {

// Each decoder reads one whole value (nothing but blanks and comments may follow); each
// encoder gives the compact text.
Result<audio::AudioConfig> decode_audio_config(std::string_view text);
Result<std::string> encode_audio_config(const audio::AudioConfig& config);

Result<artnet::ArtNetConfig> decode_artnet_config(std::string_view text);
Result<std::string> encode_artnet_config(const artnet::ArtNetConfig& config);

// A stored release whose version is no release number (update::check_version_text) reads as
// none, and its check as never made.
Result<update::Settings> decode_update_settings(std::string_view text);
Result<std::string> encode_update_settings(const update::Settings& settings);

// Fails when a path is not valid Unicode: "path contains invalid UTF-8 characters".
Result<std::vector<std::filesystem::path>> decode_media_folders(std::string_view text);
Result<std::string> encode_media_folders(const std::vector<std::filesystem::path>& folders);

}  // namespace kv::settings

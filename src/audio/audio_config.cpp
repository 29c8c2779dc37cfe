/*
 * Defines AudioConfig equality member by member; a NaN gain makes configs unequal.
 */
#include "audio/audio_config.h"

namespace kv::audio {

bool AudioConfig::operator==(const AudioConfig&) const = default;

}  // namespace kv::audio

// Fuzz target for the settings-text reader. The first byte picks the stored type; the rest
// is the text. Whatever the reader accepts must write back to a text that reads to the same
// value (checked by writing that second value again: the writer is exact, so equal texts
// mean equal values, NaNs included).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/composition_records.h"
#include "settings/control_records.h"
#include "settings/service_records.h"

namespace {

template <class T>
void check(std::string_view text, kv::Result<T> (*decode)(std::string_view),
           kv::Result<std::string> (*encode)(const T&)) {
  auto first = decode(text);
  if (!first) return;
  auto written = encode(*first);
  if (!written) {
    std::fprintf(stderr, "accepted but not writable: %s\n", written.error().c_str());
    std::abort();
  }
  auto second = decode(*written);
  if (!second) {
    std::fprintf(stderr, "written text does not read: %s\n%s\n", second.error().c_str(), written->c_str());
    std::abort();
  }
  auto rewritten = encode(*second);
  if (!rewritten || *rewritten != *written) {
    std::fprintf(stderr, "round trip changed the value:\n%s\n%s\n", written->c_str(),
                 rewritten ? rewritten->c_str() : rewritten.error().c_str());
    std::abort();
  }
}

}  // namespace

// GCC's comparison hooks for floating-point operands, which libFuzzer does not take.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  using namespace kv::settings;
  switch (data[0] % 8) {
    case 0: check(text, decode_composition_setting, encode_composition_setting); break;
    case 1: check(text, decode_control_map, encode_control_map); break;
    case 2: check(text, decode_artnet_config, encode_artnet_config); break;
    case 3: check(text, decode_audio_config, encode_audio_config); break;
    case 4: check(text, decode_update_settings, encode_update_settings); break;
    case 5: check(text, decode_media_folders, encode_media_folders); break;
    case 6: check(text, decode_clip, encode_clip); break;
    case 7: check(text, decode_effect, encode_effect); break;
  }
  return 0;
}

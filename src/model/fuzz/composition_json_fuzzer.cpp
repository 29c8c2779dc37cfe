// Fuzzes the composition and scene readers: any input must be read or refused with a message,
// never crash or hang, and whatever is read must write, read back and write the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "model/composition.h"
#include "model/scene.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "round trip broken: %s\n", what);
    std::abort();
  }
}

void check_round_trip(const kv::Composition& c) {
  for (bool pretty : {true, false}) {
    kv::Result<std::string> first = pretty ? c.to_json_pretty() : c.to_json();
    require(first.has_value(), "write");
    kv::Result<kv::Composition> back = kv::parse_composition_json(*first);
    require(back.has_value(), "read back");
    kv::Result<std::string> second = pretty ? back->to_json_pretty() : back->to_json();
    require(second.has_value() && *second == *first, "same bytes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kv::Result<kv::Composition> c = kv::parse_composition_json(text);
  if (c) {
    check_round_trip(*c);
    kv::sanitize_composition(*c);
    check_round_trip(*c);
  }
  kv::Result<kv::Scene> scene = kv::parse_scene_json(text);
  (void)scene;
  return 0;
}

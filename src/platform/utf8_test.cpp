#include "platform/utf8.h"

#include <gtest/gtest.h>

namespace kv::platform {
namespace {

struct Utf8Case {
  std::string text;
  bool valid;
  std::string lossy;
};

TEST(Utf8, ValidityAndReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  const Utf8Case cases[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB2", true, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB2"},
      {"a\xFFz", false, "a" + r + "z"},
      {"\xC0\xAF", false, r + r},                   // overlong slash
      {"\xED\xA0\x80", false, r + r + r},           // a surrogate
      {"\xF4\x90\x80\x80", false, r + r + r + r},   // past U+10FFFF
      {"\xE2\x82", false, r},                       // truncated: one maximal subpart
      {"\xE2\x82" "A", false, r + "A"},
  };
  for (const Utf8Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
    EXPECT_EQ(utf8_lossy(c.text), c.lossy) << c.text;
  }
}

}  // namespace
}  // namespace kv::platform

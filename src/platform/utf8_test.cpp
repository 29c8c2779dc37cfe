/*
 * Holds the UTF-8 functions to fixed byte strings. A table runs validation and both lossy forms
 * over the same inputs, which shows where the two forms part: only when an ill-formed subpart is
 * longer than one byte. A second test walks a mixed string with the decoder and feeds what it
 * accepts to the encoder, so the two must be inverses on those characters.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv::platform {
namespace {

struct Utf8Case {
  std::string text;
  bool valid;
  std::string lossy;
  std::string lossy_per_byte;
};

TEST(Utf8, ValidityAndReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  // Holds characters of one, two, three and four bytes.
  const std::string ok = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB2";
  // ED A0 80 yields three replacements in both forms because A0 may not follow ED, so each byte
  // fails alone. The literal before "A" is split because \x82A would be read as one escape.
  const Utf8Case cases[] = {
      {"", true, "", ""},
      {"plain", true, "plain", "plain"},
      {ok, true, ok, ok},
      {"a\xFFz", false, "a" + r + "z", "a" + r + "z"},
      {"\xC0\xAF", false, r + r, r + r},                                // overlong slash
      {"\xED\xA0\x80", false, r + r + r, r + r + r},                    // a surrogate
      {"\xF4\x90\x80\x80", false, r + r + r + r, r + r + r + r},        // past U+10FFFF
      {"\xE2\x82", false, r, r + r},                                    // truncated: one maximal subpart
      {"\xE2\x82" "A", false, r + "A", r + r + "A"},
      {"\xF0\x9F\x8E" "\xC3\xA9", false, r + "\xC3\xA9", r + r + r + "\xC3\xA9"},
  };
  for (const Utf8Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
    EXPECT_EQ(utf8_lossy(c.text), c.lossy) << c.text;
    EXPECT_EQ(utf8_lossy_per_byte(c.text), c.lossy_per_byte) << c.text;
  }
}

// Decoding steps through well-formed characters and takes each bad byte as one, and appending a
// decoded character writes back the same bytes.
TEST(Utf8, DecodeStepsAndAppendRoundTrips) {
  struct Step {
    bool valid;
    char32_t code;
    size_t length;
  };
  // Ten well-formed bytes (1 + 2 + 3 + 4), then FF and a cut-off E2 82, which decode as three
  // single bad bytes.
  const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB2\xFF\xE2\x82";
  const std::vector<Step> expected = {
      {true, U'A', 1}, {true, 0xE9, 2}, {true, 0x20AC, 3}, {true, 0x1F3B2, 4},
      {false, 0, 1},   {false, 0, 1},   {false, 0, 1},
  };
  std::vector<Step> steps;
  std::string rebuilt;
  for (size_t pos = 0; pos < text.size();) {
    char32_t code = 0;
    size_t length = 0;
    bool valid = decode_utf8(text, pos, code, length);
    steps.push_back({valid, valid ? code : 0, length});
    if (valid) append_utf8(rebuilt, code);
    pos += length;
  }
  ASSERT_EQ(steps.size(), expected.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].valid, expected[i].valid) << i;
    EXPECT_EQ(steps[i].code, expected[i].code) << i;
    EXPECT_EQ(steps[i].length, expected[i].length) << i;
  }
  // Only accepted characters were appended, so the three bad bytes at the end are left out.
  EXPECT_EQ(rebuilt, text.substr(0, 10));

  std::string surrogate;
  append_utf8(surrogate, 0xD800);
  EXPECT_EQ(surrogate, "\xED\xA0\x80");
}

}  // namespace
}  // namespace kv::platform

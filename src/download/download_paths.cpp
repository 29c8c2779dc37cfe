/*
 * Places download folders under the data folder and turns free text into short names by decoding
 * it one code point at a time.
 */
#include "download/download_paths.h"

#include <unicode/uchar.h>

#include "platform/paths.h"
#include "platform/utf8.h"

namespace kv {
namespace fs = std::filesystem;

fs::path models_dir() { return platform::data_dir() / "models"; }

fs::path library_dir() { return platform::data_dir() / "library"; }

namespace {

bool is_letter_or_digit(char32_t code) {
  const auto c = static_cast<UChar32>(code);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::string slugify(std::string_view text, std::size_t max_words) {
  std::string slug;
  std::size_t words = 0;
  bool in_word = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t code = 0;
    std::size_t length = 1;
    const bool decoded = platform::decode_utf8(text, pos, code, length);
    const bool keep = decoded && is_letter_or_digit(code);
    if (keep) {
      if (!in_word) {
        // Checked only when another word starts, so the last allowed word is kept whole. With two
        // words, "Red Sky, Blue" gives "red-sky"; with zero, the slug is empty.
        if (words == max_words) break;
        if (words > 0) slug += '-';
        ++words;
        in_word = true;
      }
      if (code >= 'A' && code <= 'Z') code = code - 'A' + 'a';
      platform::append_utf8(slug, code);
    } else {
      // A run of separators only clears this flag, so no doubled, leading or trailing dash
      // appears.
      in_word = false;
    }
    pos += length;
  }
  return slug;
}

}  // namespace kv

/*
 * Walks UTF-8 text one decoded character at a time to trim or cut it. The results are views into
 * the caller's text, so that text must outlive them.
 */
#include "model/text_utf8.h"

#include "platform/utf8.h"

namespace kv::utf8 {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t code;
    std::size_t length;
    // A byte that fails to decode counts as text and ends the trim.
    if (!platform::decode_utf8(text, begin, code, length) || !is_white_space(code)) break;
    begin += length;
  }
  // Scan forward to find where the trailing run of white space starts.
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < text.size()) {
    char32_t code;
    std::size_t length;
    bool ok = platform::decode_utf8(text, pos, code, length);
    pos += length;
    // For "a b " end moves to 1, then 3, and the last space leaves it there.
    if (!ok || !is_white_space(code)) end = pos;
  }
  return text.substr(begin, end - begin);
}

std::string_view prefix_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
    char32_t code;
    std::size_t length;
    // The result is ignored because length alone moves pos, even past invalid bytes.
    platform::decode_utf8(text, pos, code, length);
    pos += length;
  }
  return text.substr(0, pos);
}

}  // namespace kv::utf8

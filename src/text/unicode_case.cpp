/*
 * Lowercases UTF-8 by a round trip through ICU's UTF-16 string; the result's byte length may
 * differ.
 */
#include "text/unicode_case.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace kv {

std::string unicode_lower(std::string_view utf8) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace kv

/*
 * Checks, repairs, decodes and encodes UTF-8. One scanner measures the sequence at a position;
 * validation, both lossy forms and decoding rely on its answer, so they agree on what is
 * ill-formed. Encoding stands apart and works from the code value alone.
 */
#include "platform/utf8.h"

#include <cstdint>

namespace kv::platform {
namespace {

// Length of the well-formed sequence starting at `i`, or 0 when it is ill-formed; `bad` is then
// the length of the maximal ill-formed subpart to replace.
size_t sequence_length(std::string_view text, size_t i, size_t& bad) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  uint8_t lead = byte(i);
  bad = 1;
  if (lead < 0x80) return 1;
  size_t need = 0;
  // These bounds hold for the second byte only; some leads narrow them, and later bytes take 80 to
  // BF.
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    // After E0 a byte below A0 would be overlong; after ED one above 9F would give a surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    // After F0 a byte below 90 would be overlong; after F4 one above 8F would pass U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Continuation bytes, C0, C1 and F5 to FF cannot lead, so `bad` stays 1.
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= text.size()) return 0;
    uint8_t next = byte(i + k);
    uint8_t lo = k == 1 ? low : 0x80;
    uint8_t hi = k == 1 ? high : 0xBF;
    if (next < lo || next > hi) return 0;
    // Counts the lead and the bytes accepted so far: E2 82 followed by "A" stops with `bad` at 2,
    // and "A" is then read afresh.
    bad = k + 1;
  }
  return need + 1;
}

// Both lossy forms: after an ill-formed sequence, skip its maximal subpart or just its first byte.
std::string lossy(std::string_view text, bool per_byte) {
  std::string out;
  out.reserve(text.size());
  size_t bad = 0;
  for (size_t i = 0; i < text.size();) {
    size_t length = sequence_length(text, i, bad);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // `bad` is at least 1, so the loop moves on in either form.
      i += per_byte ? 1 : bad;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  size_t bad = 0;
  for (size_t i = 0; i < text.size();) {
    size_t length = sequence_length(text, i, bad);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string utf8_lossy(std::string_view text) { return lossy(text, false); }

std::string utf8_lossy_per_byte(std::string_view text) { return lossy(text, true); }

bool decode_utf8(std::string_view text, std::size_t pos, char32_t& code, std::size_t& length) {
  size_t bad = 0;
  length = sequence_length(text, pos, bad);
  if (length == 0) {
    length = 1;
    return false;
  }
  // Indexed by sequence length; each mask strips the length marker from the lead byte.
  static constexpr uint8_t kLeadBits[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t value = static_cast<uint8_t>(text[pos]) & kLeadBits[length];
  // Each later byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
  for (size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<uint8_t>(text[pos + k]) & 0x3F);
  code = value;
  return true;
}

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace kv::platform

/*
 * Writes and parses the settings notation at the level of tokens, brackets and skipped values. The
 * writer appends to one string; the reader moves one position through a borrowed view, passing
 * blanks and comments before a token and reporting errors as line and column. Both count open
 * brackets, so opens and closes have to be paired for the depth limit to hold. The reader's value
 * functions assign their result only on success. Unknown values are skipped by mutual recursion
 * that the same depth count bounds.
 */
#include "settings/settings_text.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/number_text.h"
#include "platform/utf8.h"

namespace kv::settings {
namespace {

// Compares plain ASCII ranges, so the result does not depend on the locale and bytes of multi-byte
// characters are never part of an identifier.
bool is_ident_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// One UTF-8 sequence at `i`: its length, or 0 when it is malformed.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
  std::size_t length = 0;
  return platform::decode_utf8(s, i, cp, length) ? length : 0;
}

// Characters that are written as \u{...}: invisible or unassigned ones (control, format,
// surrogate, private-use, unassigned, separators other than the space) and combining marks
// that would otherwise attach to the quote or backslash before them.
bool needs_unicode_escape(char32_t cp) {
  if (cp == ' ') return false;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND) != 0;
  }
}

}  // namespace

std::string quoted_list(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

// ---- Writer ----

void Writer::write_unsigned(std::uint64_t value) {
  // The longest 64-bit value has 20 digits, so the conversion cannot run out of room. It writes no
  // terminator, which is why the end pointer is used.
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out_.append(buf, end);
}

void Writer::write_signed(std::int64_t value) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out_.append(buf, end);
}

void Writer::write_float(float value) {
  if (std::isnan(value)) {
    // The sign of a NaN is taken from its sign bit, because comparing a NaN with zero is false
    // either way.
    out_.append(std::signbit(value) ? "-NaN" : "NaN");
    return;
  }
  if (std::isinf(value)) {
    out_.append(value < 0 ? "-inf" : "inf");
    return;
  }
  // The shortest digits that read back exactly, laid out without an exponent.
  char buf[64];
  // Without a precision argument to_chars gives the shortest digits that round-trip, for example
  // 2.5e+00 for 2.5. The scientific form splits cleanly into digits and an exponent, from which
  // the plain form is built below.
  auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  int exponent = 0;
  // The integer from_chars accepts a minus but not a plus, so a plus is stepped over and a minus
  // is left in place.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  // The sign goes out first so that only digits are left to lay out; negative zero therefore keeps
  // its sign and becomes -0.0.
  if (!mantissa.empty() && mantissa[0] == '-') {
    out_.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits.push_back(c);
  // The point falls before, after or inside the digits. 0.001 is 1e-03, so point is -2 and the
  // text is "0." + "00" + "1"; 1e10 has point 11 and one digit, so ten zeros follow it; 2.5 has
  // point 1 and is split into 2 and 5.
  int point = exponent + 1;  // digits before the decimal point
  int count = static_cast<int>(digits.size());
  if (point <= 0) {
    out_.append("0.");
    out_.append(static_cast<std::size_t>(-point), '0');
    out_.append(digits);
  } else if (point >= count) {
    out_.append(digits);
    out_.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out_.append(digits, 0, static_cast<std::size_t>(point));
    out_.push_back('.');
    out_.append(digits, static_cast<std::size_t>(point));
  }
  // Whole values come from the branch that writes no decimal point, so this cannot add a second
  // one.
  if (std::fmod(value, 1.0f) == 0.0f) out_.append(".0");
}

// A failure leaves the opening quote and the characters before the bad byte in the output, so the
// text collected so far is incomplete.
Status Writer::write_text(std::string_view text, std::string_view what) {
  out_.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    std::size_t len = decode_utf8(text, i, cp);
    if (len == 0) return fail(std::string(what) + " contains invalid UTF-8 characters");
    switch (cp) {
      case 0: out_.append("\\0"); break;
      case '\t': out_.append("\\t"); break;
      case '\n': out_.append("\\n"); break;
      case '\r': out_.append("\\r"); break;
      case '"': out_.append("\\\""); break;
      case '\'': out_.append("\\'"); break;
      case '\\': out_.append("\\\\"); break;
      default:
        if ((cp >= 0x20 && cp < 0x7F) || !needs_unicode_escape(cp)) {
          out_.append(text.substr(i, len));
        } else {
          char hex[16];
          auto end = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(cp), 16).ptr;
          out_.append("\\u{");
          out_.append(hex, end);
          out_.push_back('}');
        }
    }
    i += len;
  }
  out_.push_back('"');
  return {};
}

Status Writer::open(char open) {
  // Levels 1 to 128 pass and level 129 fails. The count has already gone up when the call fails.
  if (++depth_ > kMaxDepth)
    return fail("the value is nested more than " + std::to_string(kMaxDepth) + " levels deep");
  out_.push_back(open);
  return {};
}

// Does not check the count or the bracket kind; the caller must pair it with a successful open.
void Writer::close(char close) {
  --depth_;
  out_.push_back(close);
}

// ---- Reader ----

std::unexpected<std::string> Reader::fail_at(std::size_t pos, std::string_view message) const {
  // Lines and columns start at 1, and columns count bytes, so a two-byte character moves the
  // column by two. The text is rescanned from its start, a cost paid only when an error is
  // reported.
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < pos && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return std::unexpected("line " + std::to_string(line) + ", column " + std::to_string(column) +
                         ": " + std::string(message));
}

std::unexpected<std::string> Reader::fail(std::string_view message) const {
  return fail_at(pos_, message);
}

Status Reader::skip_blank() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (is_blank(c)) {
      ++pos_;
    } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
      while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
    } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
      std::size_t start = pos_;
      pos_ += 2;
      int open = 1;
      while (open > 0) {
        // A single remaining byte cannot hold a closer. The error points to the outermost opener,
        // not to the end of the text.
        if (pos_ + 1 >= text_.size()) {
          pos_ = text_.size();
          return fail_at(start, "the block comment is not closed");
        }
        if (text_[pos_] == '/' && text_[pos_ + 1] == '*') {
          ++open, pos_ += 2;
        } else if (text_[pos_] == '*' && text_[pos_ + 1] == '/') {
          --open, pos_ += 2;
        } else {
          ++pos_;
        }
      }
    } else {
      break;
    }
  }
  return {};
}

Result<bool> Reader::consume(char c) {
  KV_SETTINGS_TRY(skip_blank());
  // On a mismatch the blanks stay consumed but the byte does not, so the caller can try another
  // token at this position.
  if (peek() != c) return false;
  ++pos_;
  return true;
}

Status Reader::expect(char c, std::string_view what) {
  KV_SETTINGS_TRY(skip_blank());
  if (peek() != c) {
    std::string message = "expected `";
    message += c;
    message += "` ";
    message += what;
    return fail(message);
  }
  ++pos_;
  return {};
}

// Finding no identifier is a success with an empty view; only an unclosed comment fails. The view
// points into the source text and is valid only as long as that text is.
Result<std::string_view> Reader::peek_identifier() {
  KV_SETTINGS_TRY(skip_blank());
  std::size_t end = pos_;
  if (end < text_.size() && is_ident_start(text_[end])) {
    while (end < text_.size() && is_ident_char(text_[end])) ++end;
  }
  return text_.substr(pos_, end - pos_);
}

Result<std::string_view> Reader::identifier(std::string_view what) {
  auto name = peek_identifier();
  if (!name) return name;
  if (name->empty()) return fail("expected " + std::string(what));
  pos_ += name->size();
  return name;
}

Status Reader::read_bool(bool& value) {
  auto word = peek_identifier();
  if (!word) return std::unexpected(word.error());
  // The complete word is compared, so `trueish` is refused and not read as true with text left
  // over.
  if (*word == "true") {
    value = true;
  } else if (*word == "false") {
    value = false;
  } else {
    return fail("expected a boolean (`true` or `false`)");
  }
  pos_ += word->size();
  return {};
}

std::string_view Reader::number_token() {
  std::size_t start = pos_, end = pos_;
  if (end < text_.size() && (text_[end] == '-' || text_[end] == '+')) ++end;
  // Takes words too, with or without a sign, so that read_float can recognise inf, -inf and NaN.
  if (end < text_.size() && is_ident_start(text_[end])) {
    while (end < text_.size() && is_ident_char(text_[end])) ++end;
    return text_.substr(start, end - start);
  }
  while (end < text_.size() && is_digit(text_[end])) ++end;
  if (end < text_.size() && text_[end] == '.') {
    ++end;
    while (end < text_.size() && is_digit(text_[end])) ++end;
  }
  if (end < text_.size() && (text_[end] == 'e' || text_[end] == 'E')) {
    std::size_t exp = end + 1;
    if (exp < text_.size() && (text_[exp] == '-' || text_[exp] == '+')) ++exp;
    // The exponent belongs to the token only if a digit follows: "1e5" is taken whole, while "1e"
    // gives "1" and leaves the e behind.
    if (exp < text_.size() && is_digit(text_[exp])) {
      end = exp;
      while (end < text_.size() && is_digit(text_[end])) ++end;
    }
  }
  return text_.substr(start, end - start);
}

Status Reader::read_unsigned(std::uint64_t& value, std::uint64_t max, std::string_view width) {
  KV_SETTINGS_TRY(skip_blank());
  std::size_t start = pos_, i = pos_;
  bool negative = false;
  if (i < text_.size() && (text_[i] == '-' || text_[i] == '+')) negative = text_[i++] == '-';
  std::size_t digits_start = i;
  while (i < text_.size() && is_digit(text_[i])) ++i;
  // Looks one byte past the digits, so "2.5" and "12ab" are reported as not being integers;
  // otherwise 2 or 12 would be read and the remainder would cause a confusing error later.
  if (i == digits_start || (i < text_.size() && (text_[i] == '.' || text_[i] == 'e' ||
                                                  text_[i] == 'E' || is_ident_char(text_[i]))))
    return fail("expected an integer (" + std::string(width) + ")");
  std::string_view digits = text_.substr(digits_start, i - digits_start);
  std::uint64_t parsed = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
  (void)end;
  // Lets "-0" through as zero, while any other negative number is out of range.
  bool zero = digits.find_first_not_of('0') == std::string_view::npos;
  // The error code has to be tested as well as the limit: on overflow from_chars leaves parsed at
  // 0, which would pass the comparison with max.
  if (ec != std::errc() || parsed > max || (negative && !zero)) {
    return fail_at(start, "the integer " + std::string(text_.substr(start, i - start)) +
                              " does not fit an " + std::string(width) + " field (0 to " +
                              std::to_string(max) + ")");
  }
  value = parsed;
  pos_ = i;
  return {};
}

Status Reader::read_float(float& value) {
  KV_SETTINGS_TRY(skip_blank());
  std::size_t start = pos_;
  std::string_view token = number_token();
  bool negative = !token.empty() && token[0] == '-';
  std::string_view body = token;
  // The sign is removed here and applied at the end, since from_chars does not accept a leading
  // plus.
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) body.remove_prefix(1);
  if (body.empty()) return fail("expected a number");
  if (is_ident_start(body[0])) {
    // The special words take an optional minus but no plus, so "+inf" is refused although "+1.5"
    // is read.
    if (body == "inf" && token[0] != '+') {
      value = negative ? -std::numeric_limits<float>::infinity()
                       : std::numeric_limits<float>::infinity();
    } else if (body == "NaN" && token[0] != '+') {
      value = std::copysign(std::numeric_limits<float>::quiet_NaN(), negative ? -1.0f : 1.0f);
    } else {
      return fail("expected a number");
    }
    pos_ += token.size();
    return {};
  }
  // A number has to start with a digit after its sign, so ".5" is refused.
  if (!is_digit(body[0])) return fail("expected a number");
  float parsed = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), parsed);
  if (ec == std::errc::result_out_of_range) {
    // Too large for a 32-bit float becomes an infinity, too small a zero.
    double wide = 0;
    // On a range error from_chars does not say which end was passed, so the wider type decides:
    // 1e39 is read as a double and narrows to infinity, and 1e-50 narrows to zero.
    auto [wide_end, wide_ec] = std::from_chars(body.data(), body.data() + body.size(), wide);
    (void)wide_end;
    if (wide_ec == std::errc()) {
      parsed = static_cast<float>(wide);
    } else {
      // Out of range even for a double, so the sign of the exponent decides: 1e-400 gives zero and
      // 1e400 gives infinity.
      std::size_t e = body.find_first_of("eE");
      bool tiny = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
      parsed = tiny ? 0.0f : std::numeric_limits<float>::infinity();
    }
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return fail_at(start, "the number " + std::string(token) + " is malformed");
  }
  value = negative ? -parsed : parsed;
  pos_ += token.size();
  return {};
}

Status Reader::read_text(std::string& value) {
  KV_SETTINGS_TRY(skip_blank());
  if (peek() != '"') return fail("expected a text in double quotes");
  std::size_t start = pos_;
  ++pos_;
  // Characters are gathered here and moved to value only after the closing quote, so a failed read
  // leaves the caller's string as it was.
  std::string out;
  while (true) {
    if (pos_ >= text_.size()) return fail_at(start, "the text is not closed");
    char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      break;
    }
    if (c != '\\') {
      char32_t cp;
      // Unescaped characters are checked and copied as complete UTF-8 sequences, which also lets
      // raw line breaks through.
      std::size_t len = decode_utf8(text_, pos_, cp);
      if (len == 0) return fail("the text contains invalid UTF-8 characters");
      out.append(text_.substr(pos_, len));
      pos_ += len;
      continue;
    }
    std::size_t escape = pos_;
    // A backslash at the very end gives a zero byte here, which matches no case and ends as an
    // unknown escape. The position may then lie past the end, so the errors below use the saved
    // start of the escape.
    char kind = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
    pos_ += 2;
    switch (kind) {
      case '0': out.push_back('\0'); break;
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case '"': out.push_back('"'); break;
      case '\'': out.push_back('\''); break;
      case '\\': out.push_back('\\'); break;
      case 'x': {
        int hi = pos_ < text_.size() ? platform::hex_digit_value(text_[pos_]) : -1;
        int lo = pos_ + 1 < text_.size() ? platform::hex_digit_value(text_[pos_ + 1]) : -1;
        // The first digit is limited to 7 so that the result is a single ASCII byte; a higher
        // value would put a lone byte into the text and break its UTF-8.
        if (hi < 0 || lo < 0 || hi > 7)
          return fail_at(escape, "`\\x` needs two hexadecimal digits up to 7F");
        out.push_back(static_cast<char>(hi * 16 + lo));
        pos_ += 2;
        break;
      }
      case 'u': {
        if (pos_ >= text_.size() || text_[pos_] != '{')
          return fail_at(escape, "`\\u` needs a code point in braces, such as \\u{1b}");
        ++pos_;
        char32_t cp = 0;
        int count = 0;
        // Up to seven digits are read so that one too many can be noticed by the count below;
        // seven hexadecimal digits are 28 bits, so cp cannot overflow.
        while (pos_ < text_.size() && platform::hex_digit_value(text_[pos_]) >= 0 && count < 7) {
          cp = cp * 16 + static_cast<char32_t>(platform::hex_digit_value(text_[pos_]));
          ++pos_, ++count;
        }
        if (count == 0 || count > 6 || pos_ >= text_.size() || text_[pos_] != '}')
          return fail_at(escape, "`\\u{...}` needs one to six hexadecimal digits");
        ++pos_;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
          return fail_at(escape, "`\\u{...}` is not a Unicode character");
        platform::append_utf8(out, cp);
        break;
      }
      default:
        return fail_at(escape, "unknown escape in a text");
    }
  }
  value = std::move(out);
  return {};
}

Status Reader::open(char open, std::string_view what) {
  KV_SETTINGS_TRY(expect(open, what));
  // The bracket is already consumed when the limit is hit, so the reported column is the one after
  // it.
  if (++depth_ > kMaxDepth)
    return fail("the value is nested more than " + std::to_string(kMaxDepth) + " levels deep");
  return {};
}

Status Reader::close(char close, std::string_view what) {
  auto comma = consume(',');
  if (!comma) return std::unexpected(comma.error());
  KV_SETTINGS_TRY(expect(close, what));
  // The level is given back only after the closing bracket has matched.
  --depth_;
  return {};
}

Result<bool> Reader::next_item(char close) {
  KV_SETTINGS_TRY(skip_blank());
  if (peek() == close) return false;
  if (peek() != ',') {
    std::string message = "expected `,` or `";
    message += close;
    message += '`';
    return fail(message);
  }
  ++pos_;
  // A comma before the closing bracket ends the sequence: for "1,)" the comma is consumed and the
  // result is false. If the text ends after a comma the result is true, and reading the next item
  // reports the failure.
  KV_SETTINGS_TRY(skip_blank());
  return peek() != close;
}

// Serves records, tuples, lists and variant payloads alike. An empty group leaves the loop before
// any value is read.
Status Reader::skip_group(char close) {
  KV_SETTINGS_TRY(open(close == ')' ? '(' : '[', "to open a value"));
  while (true) {
    KV_SETTINGS_TRY(skip_blank());
    if (peek() == close) break;
    if (close == ')') {
      // A named field: identifier, then a colon.
      std::size_t save = pos_;
      // A word here may be a field name or itself a value, as in (enabled:true) and Some(None).
      // Only a following colon tells them apart; without one the position goes back and the word
      // is read again as a value.
      auto name = peek_identifier();
      if (!name) return std::unexpected(name.error());
      if (!name->empty()) {
        pos_ += name->size();
        auto colon = consume(':');
        if (!colon) return std::unexpected(colon.error());
        if (!*colon) pos_ = save;
      }
    }
    // Calls back into skip_value for nested groups. Each round passes through open, so the
    // recursion stops at kMaxDepth.
    KV_SETTINGS_TRY(skip_value());
    auto more = next_item(close);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
  }
  return this->close(close, "to close the value");
}

Status Reader::skip_value() {
  KV_SETTINGS_TRY(skip_blank());
  char c = peek();
  if (c == '"') {
    std::string ignored;
    return read_text(ignored);
  }
  if (c == '(') return skip_group(')');
  if (c == '[') return skip_group(']');
  // Integers are read as floats as well. The lost precision does not matter because the number is
  // dropped, and one too large for a float still passes.
  if (is_digit(c) || c == '-' || c == '+') {
    float ignored;
    return read_float(ignored);
  }
  if (is_ident_start(c)) {
    // Covers bare words such as true, None or a variant name, and names followed by a bracket,
    // such as Some(...) or a record with its type name.
    auto name = identifier("a value");
    if (!name) return std::unexpected(name.error());
    KV_SETTINGS_TRY(skip_blank());
    if (peek() == '(') return skip_group(')');
    return {};
  }
  return fail("expected a value");
}

Status Reader::finish() {
  KV_SETTINGS_TRY(skip_blank());
  // Catches a second value or a surplus closing bracket, which the value readers would leave
  // unread.
  if (!at_end()) return fail("unexpected text after the value");
  return {};
}

}  // namespace kv::settings

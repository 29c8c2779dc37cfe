/*
 * Writes JSON into a growing string and reads it back with a recursive descent parser. The Writer
 * leaves order to its caller: key() or element() places commas and line breaks, and then one value
 * follows. The Reader moves a single position through the text, looks at the next byte to choose a
 * path, and throws an Error at the first fault, which describe() turns into a message with line
 * and column. Containers are read by asking for the next element or key until there is none and
 * then calling the matching end method. Number formatting and the wording of enum errors are
 * shared helpers.
 */
#include "model/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "model/record_fields.h"
#include "platform/number_text.h"
#include "platform/utf8.h"

namespace kv::json {

// ---------------------------------------------------------------------------------------------
// Number formatting

namespace {

// A decimal number as digits and a power of ten, the common input of both layouts below. 1234.5 is
// held as digits "12345" with exponent 3, the point belonging after the first digit.
struct Digits {
  bool negative = false;
  std::string digits;  // significant digits, no leading or trailing zeros
  int exponent = 0;    // decimal exponent of the first digit
};

// Splits the shortest scientific form ("-1.2345e+03") into its digits and exponent.
Digits split_scientific(std::string_view text) {
  Digits d;
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') {
    d.negative = true;
    ++i;
  }
  for (; i < text.size() && text[i] != 'e'; ++i) {
    if (text[i] != '.') d.digits.push_back(text[i]);
  }
  // atoi takes the sign and the leading zero that to_chars writes, so "+03" gives 3.
  if (i < text.size()) d.exponent = std::atoi(std::string(text.substr(i + 1)).c_str());
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

std::string positional(const Digits& d) {
  std::string out = d.negative ? "-" : "";
  // The exponent decides where the point goes. "12345" with exponent 3 has 4 integer digits and
  // gives 1234.5; "12" with exponent 3 is padded to 1200.0; "5" with exponent -3 gets two zeros
  // after the point, 0.005.
  if (d.exponent >= 0) {
    std::size_t int_len = static_cast<std::size_t>(d.exponent) + 1;
    if (d.digits.size() <= int_len) {
      out += d.digits;
      out.append(int_len - d.digits.size(), '0');
      // Keeps a whole float recognisable as a float: the reader takes "2" as an integer but "2.0"
      // as a floating point number.
      out += ".0";
    } else {
      out += d.digits.substr(0, int_len);
      out += '.';
      out += d.digits.substr(int_len);
    }
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += d.digits;
  }
  return out;
}

std::string scientific(const Digits& d, bool plus_sign) {
  std::string out = d.negative ? "-" : "";
  // Needs at least one digit. Both callers deal with zero first and pass digits taken from
  // to_chars.
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out += d.digits.substr(1);
  }
  out += 'e';
  if (d.exponent < 0) {
    out += '-';
  } else if (plus_sign) {
    out += '+';
  }
  // The sign is already written, and the exponent gets no padding, so e+05 from to_chars comes out
  // as e+5.
  out += std::to_string(d.exponent < 0 ? -d.exponent : d.exponent);
  return out;
}

}  // namespace

std::string format_f32(float value) {
  // Both zeros compare equal to 0, so the sign has to be asked for separately. The value must be
  // finite here; Writer::number sees to that.
  if (value == 0.0f) return std::signbit(value) ? "-0.0" : "0.0";
  char buffer[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same float. That
  // form is far shorter than the buffer, so the result needs no error check.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  Digits d = split_scientific(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
  // From 0.000001 up to 13 integer digits the plain form is used; 1e13 is written as 1e+13.
  if (d.exponent >= -6 && d.exponent <= 12) return positional(d);
  return scientific(d, true);
}

std::string format_f64_message(double value) {
  // This text goes into error messages and not into JSON, so it can name values that JSON has no
  // notation for.
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  Digits d = split_scientific(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
  // The limits and the missing plus sign differ from format_f32: 1e15 is written out in full, and
  // 1e16 stays 1e16.
  if (d.exponent >= -5 && d.exponent <= 15) return positional(d);
  return scientific(d, false);
}

// ---------------------------------------------------------------------------------------------
// Writer

void Writer::separator() {
  // counts_ has one entry for each open container, the number of items written into it so far. At
  // the top level it is empty and a value needs no separator.
  if (counts_.empty()) return;
  // Tests the count before raising it, so the first item gets no comma but is still counted.
  if (counts_.back()++ > 0) out_ += ',';
  if (pretty_) {
    out_ += '\n';
    out_.append(counts_.size() * 2, ' ');
  }
}

void Writer::close(char bracket) {
  // Needs an open container, so each end call must match a begin call. The entry is removed before
  // indenting, which lines the bracket up with its parent's items. An empty container stays on one
  // line, even in pretty output.
  std::size_t count = counts_.back();
  counts_.pop_back();
  if (count > 0 && pretty_) {
    out_ += '\n';
    out_.append(counts_.size() * 2, ' ');
  }
  out_ += bracket;
}

void Writer::begin_object() {
  // Writes no comma itself. Inside another container, key() or element() must come first, as for
  // every other value.
  out_ += '{';
  counts_.push_back(0);
}
void Writer::end_object() { close('}'); }
void Writer::begin_array() {
  out_ += '[';
  counts_.push_back(0);
}
void Writer::end_array() { close(']'); }

void Writer::key(std::string_view name) {
  separator();
  string(name);
  out_ += pretty_ ? ": " : ":";
}

// Must be called before each array value, because the value methods write no separator.
void Writer::element() { separator(); }

void Writer::string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  for (char ch : text) {
    // Bytes of multi-byte characters may be negative as plain char and would then pass for control
    // characters below. As unsigned they are above 0x7F and are copied unchanged.
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case 0x08: out_ += "\\b"; break;
      case 0x09: out_ += "\\t"; break;
      case 0x0A: out_ += "\\n"; break;
      case 0x0C: out_ += "\\f"; break;
      case 0x0D: out_ += "\\r"; break;
      default:
        if (c < 0x20) {
          out_ += "\\u00";
          out_ += kHex[c >> 4];
          out_ += kHex[c & 0xF];
        } else {
          out_ += ch;
        }
    }
  }
  out_ += '"';
}

void Writer::number(float value, float fallback) {
  // JSON can't express infinity or NaN, so the fallback is written instead, or 0 if that isn't
  // finite either.
  if (!std::isfinite(value)) value = std::isfinite(fallback) ? fallback : 0.0f;
  out_ += format_f32(value);
}

void Writer::number(std::uint64_t value) { out_ += std::to_string(value); }
void Writer::boolean(bool value) { out_ += value ? "true" : "false"; }
void Writer::null() { out_ += "null"; }

void Writer::path(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // A POSIX path is raw bytes and need not be UTF-8, which JSON text must be. The empty string
  // keeps the output well formed, and failed_ records that the path was lost.
  if (!platform::is_valid_utf8(text)) {
    failed_ = true;
    out_ += "\"\"";
    return;
  }
  string(text);
}

// ---------------------------------------------------------------------------------------------
// Reader

namespace {

std::string unexpected_string(std::string_view s) {
  // Shown as the string's text in double quotes, with quotes, backslashes and control
  // characters escaped.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "string \"";
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xF];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string unexpected_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::U64: return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::I64: return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::F64: return "floating point `" + format_f64_message(n.f) + "`";
  }
  return "number";
}

// Rounds a 64-bit value to the nearest 32-bit value; beyond the range gives an infinity.
float narrow(double v) {
  constexpr double kOverflow = 0x1.ffffffp127;  // halfway between the largest float and 2^128
  if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
  // The halfway value itself rounds up to infinity, hence >=. The range is tested first because
  // C++ leaves the cast undefined for values that a float can't hold.
  if (v >= kOverflow) return std::numeric_limits<float>::infinity();
  if (v <= -kOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

}  // namespace

Error Reader::invalid_length(std::size_t length, std::string_view expected) {
  // Handed back as a value, not thrown, unlike error() and peek_error().
  return custom("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

std::string Reader::describe(const Error& e) const {
  std::size_t line = 1, column = 0;
  std::size_t end = std::min(e.at, text_.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return e.message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// For faults in a byte that was already consumed: pos_ is then just past it, which describe()
// shows as that byte's column.
void Reader::error(std::string_view message) const { throw Error{std::string(message), true, pos_}; }

void Reader::peek_error(std::string_view message) const {
  // For faults in a byte that was only looked at: one more than pos_ gives the column it stands
  // in. At the end of the text there is no such byte, so the offset stops there.
  throw Error{std::string(message), true, std::min(text_.size(), pos_ + 1)};
}

std::optional<unsigned char> Reader::whitespace() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    // Returns the next significant byte without consuming it, so callers can choose a path first
    // and eat it later.
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++pos_;
  }
  return std::nullopt;
}

void Reader::enter() {
  // Each nested container costs a level of recursion, so this bounds how much call stack the input
  // can use. leave() gives the level back when the container ends.
  if (--remaining_depth_ == 0) peek_error("recursion limit exceeded");
}

void Reader::parse_ident(std::string_view rest) {
  // Gets the word without its first letter, which the caller has already eaten. Bytes are consumed
  // before they are compared, so the error points at the one that differs.
  for (char expected : rest) {
    std::optional<unsigned char> c = next_char();
    if (!c) error("EOF while parsing a value");
    if (*c != static_cast<unsigned char>(expected)) error("expected ident");
  }
}

void Reader::invalid_type(std::string_view expected) {
  // Does not return. It reads the unwanted value far enough to name it, so read_bool on 12 reports
  // "invalid type: integer `12`, expected a boolean". If that value is itself malformed, its
  // syntax error is thrown instead. Arrays and objects are named without being entered.
  std::optional<unsigned char> b = whitespace();
  if (!b) peek_error("EOF while parsing a value");
  std::string unexpected;
  switch (*b) {
    case 'n':
      eat();
      parse_ident("ull");
      unexpected = "null";
      break;
    case 't':
      eat();
      parse_ident("rue");
      unexpected = "boolean `true`";
      break;
    case 'f':
      eat();
      parse_ident("alse");
      unexpected = "boolean `false`";
      break;
    case '-':
      eat();
      unexpected = unexpected_number(parse_integer(false));
      break;
    case '"':
      eat();
      unexpected = unexpected_string(parse_str(true));
      break;
    case '[': unexpected = "sequence"; break;
    case '{': unexpected = "map"; break;
    default:
      if (*b >= '0' && *b <= '9') {
        unexpected = unexpected_number(parse_integer(true));
        break;
      }
      peek_error("expected value");
  }
  error("invalid type: " + unexpected + ", expected " + std::string(expected));
}

void Reader::invalid_number_type(const Number& n, std::string_view expected) const {
  // A fraction has the wrong type, while an integer has the right type but an unsuitable value.
  // For read_u32, 1.5 is an "invalid type" and -1 an "invalid value".
  if (n.kind == Number::Kind::F64) error("invalid type: " + unexpected_number(n) + ", expected " + std::string(expected));
  error("invalid value: " + unexpected_number(n) + ", expected " + std::string(expected));
}

// --- strings

std::uint16_t Reader::decode_hex_escape() {
  if (pos_ + 4 > text_.size()) {
    // With fewer than four bytes left the escape can't be complete, so the error is placed at the
    // end of the text.
    pos_ = text_.size();
    error("EOF while parsing a string");
  }
  std::uint16_t n = 0;
  for (int k = 0; k < 4; ++k) {
    int v = platform::hex_digit_value(text_[pos_]);
    ++pos_;
    if (v < 0) error("invalid escape");
    // Each digit adds four bits at the low end, so "00e9" builds 0xE9.
    n = static_cast<std::uint16_t>((n << 4) + v);
  }
  return n;
}

void Reader::parse_unicode_escape(bool validate, std::string& out) {
  std::uint16_t n = decode_hex_escape();
  // A low surrogate can't come first in a pair. When a value is being skipped, validate is false
  // and lone surrogates are let through.
  if (validate && n >= 0xDC00 && n <= 0xDFFF) error("lone leading surrogate in hex escape");
  while (true) {
    // Anything but a high surrogate is a whole character. A high one needs a second escape, and
    // the rest of the loop looks for it.
    if (n < 0xD800 || n > 0xDBFF) {
      platform::append_utf8(out, n);
      return;
    }
    std::uint16_t n1 = n;
    std::optional<unsigned char> c = peek();
    if (!c) error("EOF while parsing a string");
    if (*c == '\\') {
      eat();
    } else {
      if (validate) {
        eat();
        error("unexpected end of hex escape");
      }
      platform::append_utf8(out, n1);
      return;
    }
    c = peek();
    if (!c) error("EOF while parsing a string");
    if (*c == 'u') {
      eat();
    } else {
      if (validate) {
        eat();
        error("unexpected end of hex escape");
      }
      platform::append_utf8(out, n1);
      // The backslash is already eaten and belongs to some other escape, such as \n, so
      // parse_escape carries on from its letter.
      parse_escape(validate, out);
      return;
    }
    std::uint16_t n2 = decode_hex_escape();
    if (n2 < 0xDC00 || n2 > 0xDFFF) {
      if (validate) error("lone leading surrogate in hex escape");
      platform::append_utf8(out, n1);
      // The second escape was no low surrogate, but it may be a high one that starts a new pair,
      // so the loop examines it again.
      n = n2;
      continue;
    }
    // Each half carries ten bits. D83D and DE00 give 0x3D shifted by ten, or 0xF400, plus 0x200,
    // and with 0x10000 added that is 0x1F600.
    char32_t code = ((static_cast<char32_t>(n1 - 0xD800) << 10) | static_cast<char32_t>(n2 - 0xDC00)) + 0x10000;
    platform::append_utf8(out, code);
    return;
  }
}

void Reader::parse_escape(bool validate, std::string& out) {
  // The caller has eaten the backslash, so this is the letter after it.
  std::optional<unsigned char> c = next_char();
  if (!c) error("EOF while parsing a string");
  switch (*c) {
    case '"': out += '"'; break;
    case '\\': out += '\\'; break;
    case '/': out += '/'; break;
    case 'b': out += '\b'; break;
    case 'f': out += '\f'; break;
    case 'n': out += '\n'; break;
    case 'r': out += '\r'; break;
    case 't': out += '\t'; break;
    case 'u': parse_unicode_escape(validate, out); break;
    default: error("invalid escape");
  }
}

std::string Reader::parse_str(bool validate) {
  std::string out;
  // Start of the plain bytes not copied yet; the opening quote must already be eaten. Plain runs
  // are appended in one piece when an escape or the closing quote ends them.
  std::size_t start = pos_;
  while (true) {
    while (pos_ < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (pos_ == text_.size()) error("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      out.append(text_.substr(start, pos_ - start));
      ++pos_;
      // Checked once on the finished text, and only for strings whose content is used. skip_value
      // passes false.
      if (validate && !platform::is_valid_utf8(out)) error("invalid unicode code point");
      return out;
    }
    if (c == '\\') {
      out.append(text_.substr(start, pos_ - start));
      ++pos_;
      parse_escape(validate, out);
      // The next run begins after the escape, whose decoded form is already in the output.
      start = pos_;
      continue;
    }
    ++pos_;
    error("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

// --- numbers

Number Reader::parse_integer(bool positive) {
  // The literal's first byte, including a minus sign that the caller has eaten. parse_float_text
  // reads the whole literal again from here.
  std::size_t start = positive ? pos_ : pos_ - 1;
  std::optional<unsigned char> c = next_char();
  if (!c) error("EOF while parsing a value");
  if (*c == '0') {
    unsigned char next = peek_or_null();
    // JSON allows no leading zeros, so 0 may be followed by a point or an exponent but not by
    // another digit.
    if (next >= '0' && next <= '9') peek_error("invalid number");
    return parse_number_tail(positive, 0, start, false);
  }
  if (*c >= '1' && *c <= '9') {
    std::uint64_t significand = *c - '0';
    while (true) {
      unsigned char d = peek_or_null();
      if (d < '0' || d > '9') return parse_number_tail(positive, significand, start, false);
      std::uint64_t digit = d - '0';
      // Tests before multiplying, as the product could wrap. With 1844674407370955161 read so far,
      // a 5 still fits and gives UINT64_MAX, while a 6 does not.
      if (significand > (UINT64_MAX - digit) / 10) {
        // Too large for 64 bits: the rest is read as a float.
        return parse_number_tail(positive, significand, start, true);
      }
      eat();
      significand = significand * 10 + digit;
    }
  }
  error("invalid number");
}

Number Reader::parse_number_tail(bool positive, std::uint64_t significand, std::size_t start, bool long_integer) {
  // The digits that didn't fit are stepped over without being added. The significand now merely
  // tells zero from nonzero, and the exact value comes from the text.
  if (long_integer) {
    while (peek_or_null() >= '0' && peek_or_null() <= '9') eat();
  }
  unsigned char c = peek_or_null();
  bool is_float = long_integer;
  bool exponent_overflow = false;
  if (c == '.') {
    is_float = true;
    eat();
    bool any = false;
    while (peek_or_null() >= '0' && peek_or_null() <= '9') {
      if (peek_or_null() != '0') significand |= 1;  // only "is it zero" matters from here on
      eat();
      any = true;
    }
    if (!any) {
      // Separates a wrong character after the point from input that ends there.
      if (peek()) peek_error("invalid number");
      peek_error("EOF while parsing a value");
    }
    c = peek_or_null();
  }
  if (c == 'e' || c == 'E') {
    is_float = true;
    eat();
    bool positive_exp = true;
    if (peek_or_null() == '+') {
      eat();
    } else if (peek_or_null() == '-') {
      eat();
      positive_exp = false;
    }
    std::optional<unsigned char> first = next_char();
    if (!first) error("EOF while parsing a value");
    if (*first < '0' || *first > '9') error("invalid number");
    std::int64_t exp = *first - '0';
    while (peek_or_null() >= '0' && peek_or_null() <= '9') {
      eat();
      exp = exp * 10 + (text_[pos_ - 1] - '0');
      // Stops far below the 64-bit limit, so the multiplication above can't overflow. A huge
      // positive exponent on a nonzero number is an error; on zero, or with a minus sign, the
      // result is zero and the remaining digits are just consumed.
      if (exp > std::numeric_limits<std::int32_t>::max()) {
        if (significand != 0 && positive_exp) error("number out of range");
        while (peek_or_null() >= '0' && peek_or_null() <= '9') eat();
        exponent_overflow = true;
        break;
      }
    }
  }
  Number n;
  if (!is_float) {
    if (positive) {
      n.kind = Number::Kind::U64;
      n.u = significand;
      return n;
    }
    // -0 becomes a float because an integer would lose its sign. Values below -2^63 don't fit in
    // 64 signed bits and become floats too.
    if (significand == 0 || significand > (std::uint64_t(1) << 63)) {
      n.kind = Number::Kind::F64;
      n.f = -static_cast<double>(significand);
      return n;
    }
    n.kind = Number::Kind::I64;
    // 2^63 has no positive int64 form to negate, so the minimum is given directly.
    n.i = significand == (std::uint64_t(1) << 63) ? std::numeric_limits<std::int64_t>::min()
                                                  : -static_cast<std::int64_t>(significand);
    return n;
  }
  n.kind = Number::Kind::F64;
  n.f = parse_float_text(positive, start, significand, exponent_overflow);
  return n;
}

double Reader::parse_float_text(bool positive, std::size_t start, std::uint64_t significand, bool exponent_overflow) {
  // An exponent overflow that gets this far belongs to a zero or to a number too small to
  // represent, so both cases are zero with the sign kept.
  if (exponent_overflow || significand == 0) return positive ? 0.0 : -0.0;
  std::string_view literal = text_.substr(start, pos_ - start);
  double value = 0.0;
  auto result = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  // from_chars reports too large and too small with the same code and leaves value unchanged, so
  // the text has to tell which it was.
  if (result.ec == std::errc::result_out_of_range) {
    // Decide between overflow and underflow by the decimal order of magnitude.
    std::size_t i = positive ? 0 : 1;
    // Becomes the power of ten of the first nonzero digit. "123.4e400" has order 2 and a sum of
    // 402, which is an error; "0.001e-400" has order -3 and a sum of -403, which becomes zero.
    long long order = -1;
    bool seen_point = false, found = false;
    long long fraction_zeros = 0;
    for (; i < literal.size() && literal[i] != 'e' && literal[i] != 'E'; ++i) {
      char ch = literal[i];
      if (ch == '.') {
        seen_point = true;
        continue;
      }
      if (!found && ch != '0') {
        found = true;
        order = seen_point ? -(fraction_zeros + 1) : 0;
      } else if (found && !seen_point) {
        ++order;
      } else if (!found && seen_point) {
        ++fraction_zeros;
      }
    }
    long long exp = 0;
    if (i < literal.size()) exp = std::strtoll(std::string(literal.substr(i + 1)).c_str(), nullptr, 10);
    if (order + exp > 0) error("number out of range");
    return positive ? 0.0 : -0.0;
  }
  if (std::isinf(value)) error("number out of range");
  return value;
}

void Reader::ignore_number() {
  // Checks the grammar alone, for skipped values, with any minus sign already eaten. No value is
  // computed, so 1e999 passes here although read_number refuses it. At the end of the text c is 0
  // and falls through to the error.
  unsigned char c = pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_++]) : 0;
  if (c == '0') {
    unsigned char next = peek_or_null();
    if (next >= '0' && next <= '9') peek_error("invalid number");
  } else if (c >= '1' && c <= '9') {
    while (peek_or_null() >= '0' && peek_or_null() <= '9') eat();
  } else {
    error("invalid number");
  }
  if (peek_or_null() == '.') {
    eat();
    bool any = false;
    while (peek_or_null() >= '0' && peek_or_null() <= '9') {
      eat();
      any = true;
    }
    if (!any) peek_error("invalid number");
  }
  if (peek_or_null() == 'e' || peek_or_null() == 'E') {
    eat();
    if (peek_or_null() == '+' || peek_or_null() == '-') eat();
    unsigned char first = pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_++]) : 0;
    if (first < '0' || first > '9') error("invalid number");
    while (peek_or_null() >= '0' && peek_or_null() <= '9') eat();
  }
}

Number Reader::read_number(std::string_view expected) {
  std::optional<unsigned char> b = whitespace();
  if (!b) peek_error("EOF while parsing a value");
  if (*b == '-') {
    eat();
    return parse_integer(false);
  }
  if (*b >= '0' && *b <= '9') return parse_integer(true);
  invalid_type(expected);
}

// --- primitives

std::string Reader::read_string(std::string_view expected) {
  std::optional<unsigned char> b = whitespace();
  if (!b) peek_error("EOF while parsing a value");
  if (*b != '"') invalid_type(expected);
  eat();
  return parse_str(true);
}

std::filesystem::path Reader::read_path() { return std::filesystem::path(read_string("path string")); }

bool Reader::read_bool() {
  std::optional<unsigned char> b = whitespace();
  if (!b) peek_error("EOF while parsing a value");
  if (*b == 't') {
    eat();
    parse_ident("rue");
    return true;
  }
  if (*b == 'f') {
    eat();
    parse_ident("alse");
    return false;
  }
  invalid_type("a boolean");
}

float Reader::read_f32(float fallback) {
  const float value = read_f32();
  // Catches numbers that fit a double but not a float: 1e39 narrows to infinity and gives the
  // fallback. 1e999 is too large even for a double and still throws.
  return std::isfinite(value) ? value : fallback;
}

float Reader::read_f32() {
  Number n = read_number("f32");
  switch (n.kind) {
    // Integers are accepted where a float is wanted and are converted directly, which rounds once
    // instead of twice by way of a double.
    case Number::Kind::U64: return static_cast<float>(n.u);
    case Number::Kind::I64: return static_cast<float>(n.i);
    case Number::Kind::F64: break;
  }
  return narrow(n.f);
}

std::uint32_t Reader::read_u32() {
  Number n = read_number("u32");
  // The number must be written as a non-negative integer: 1.0 and -0 are both read as floats and
  // refused.
  if (n.kind != Number::Kind::U64 || n.u > UINT32_MAX) invalid_number_type(n, "u32");
  return static_cast<std::uint32_t>(n.u);
}

std::uint64_t Reader::read_u64(std::string_view expected) {
  Number n = read_number(expected);
  if (n.kind != Number::Kind::U64) invalid_number_type(n, expected);
  return n.u;
}

void Reader::read_unit() {
  std::optional<unsigned char> b = whitespace();
  if (!b) peek_error("EOF while parsing a value");
  if (*b == 'n') {
    eat();
    parse_ident("ull");
    return;
  }
  invalid_type("unit");
}

bool Reader::read_null() {
  // A probe for optional values: it consumes a null, and for anything else it moves past
  // whitespace alone, so the caller can read the real value. At the end of the text it returns
  // false and leaves the error to the next read.
  std::optional<unsigned char> b = whitespace();
  if (b && *b == 'n') {
    eat();
    parse_ident("ull");
    return true;
  }
  return false;
}

// --- arrays and objects

bool Reader::has_next_element(Seq& seq) {
  std::optional<unsigned char> b = whitespace();
  if (!b) peek_error("EOF while parsing a list");
  // The bracket stays unread for end_seq().
  if (*b == ']') return false;
  // The first element has no comma before it. For later ones the comma is eaten here, and a
  // bracket right after it is refused as a trailing comma.
  if (seq.first) {
    seq.first = false;
    return true;
  }
  if (*b != ',') peek_error("expected `,` or `]`");
  eat();
  std::optional<unsigned char> next = whitespace();
  if (!next) peek_error("EOF while parsing a value");
  if (*next == ']') peek_error("trailing comma");
  return true;
}

bool Reader::has_next_key(Map& map) {
  std::optional<unsigned char> b = whitespace();
  if (!b) peek_error("EOF while parsing an object");
  if (*b == '}') return false;
  if (map.first) {
    map.first = false;
    // Stops at the opening quote. The caller eats it, reads the key with parse_str and then calls
    // parse_object_colon, as skip_value does.
    if (*b != '"') peek_error("key must be a string");
    return true;
  }
  if (*b != ',') peek_error("expected `,` or `}`");
  eat();
  std::optional<unsigned char> next = whitespace();
  if (!next) peek_error("EOF while parsing a value");
  if (*next == '}') peek_error("trailing comma");
  if (*next != '"') peek_error("key must be a string");
  return true;
}

void Reader::end_seq() {
  std::optional<unsigned char> b = whitespace();
  if (!b) peek_error("EOF while parsing a list");
  if (*b == ']') {
    eat();
    return;
  }
  // Reached when the caller stops before the list is used up. Another element then gives "trailing
  // characters", and a comma with nothing behind it gives "trailing comma".
  if (*b == ',') {
    eat();
    std::optional<unsigned char> next = whitespace();
    if (next && *next == ']') peek_error("trailing comma");
  }
  peek_error("trailing characters");
}

void Reader::end_map() {
  std::optional<unsigned char> b = whitespace();
  if (!b) peek_error("EOF while parsing an object");
  if (*b == '}') {
    eat();
    return;
  }
  // Unlike end_seq(), this doesn't look past the comma, so further keys are reported as a trailing
  // comma too.
  if (*b == ',') peek_error("trailing comma");
  peek_error("trailing characters");
}

void Reader::settle_seq_error(Error& e) {
  // An error that already has a position keeps it, so enclosing containers don't move it outwards.
  if (e.positioned) return;
  try {
    // Tries to step past the closing bracket before the error gets its position. A failure here is
    // swallowed, so that the original message is the one reported.
    end_seq();
  } catch (const Error&) {
  }
  fix(e);
}

void Reader::settle_map_error(Error& e) {
  // Does for objects what settle_seq_error does for arrays, with end_map() as the step.
  if (e.positioned) return;
  try {
    end_map();
  } catch (const Error&) {
  }
  fix(e);
}

void Reader::parse_object_colon() {
  std::optional<unsigned char> b = whitespace();
  if (!b) peek_error("EOF while parsing an object");
  if (*b != ':') peek_error("expected `:`");
  eat();
}

void Reader::skip_value() {
  std::optional<unsigned char> b = whitespace();
  if (!b) peek_error("EOF while parsing a value");
  switch (*b) {
    case 'n':
      eat();
      parse_ident("ull");
      return;
    case 't':
      eat();
      parse_ident("rue");
      return;
    case 'f':
      eat();
      parse_ident("alse");
      return;
    case '-':
      eat();
      ignore_number();
      return;
    case '"':
      eat();
      parse_str(false);
      return;
    case '[': {
      // Called before the bracket is eaten, so a depth error points at the bracket. Skipped data
      // counts towards the same limit as data that is used.
      enter();
      eat();
      Seq seq;
      while (has_next_element(seq)) skip_value();
      end_seq();
      leave();
      return;
    }
    case '{': {
      enter();
      eat();
      Map map;
      while (has_next_key(map)) {
        eat();
        // The key's text is thrown away, so its UTF-8 and surrogates are not checked, just like
        // skipped strings.
        parse_str(false);
        parse_object_colon();
        skip_value();
      }
      end_map();
      leave();
      return;
    }
    default:
      if (*b >= '0' && *b <= '9') {
        ignore_number();
        return;
      }
      peek_error("expected value");
  }
}

std::size_t Reader::read_variant_identifier(std::span<const std::string_view> names) {
  std::optional<unsigned char> b = whitespace();
  if (!b) peek_error("EOF while parsing a value");
  if (*b != '"') invalid_type("variant identifier");
  eat();
  std::string name = parse_str(true);
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The result is a position in names, so the list must be in the order the caller maps back to
    // its values.
    if (names[i] == name) return i;
  }
  error("unknown variant `" + name + "`, expected " + fields::expected_variants(names));
}

std::size_t Reader::read_unit_enum(std::span<const std::string_view> names) {
  // All flags are false, meaning that no variant carries data. The span is taken from this array,
  // so names may have at most 64 entries.
  static constexpr bool kNoPayload[64] = {};
  return read_enum(names, std::span<const bool>(kNoPayload, names.size()), [](std::size_t) {});
}

void Reader::end() {
  // Call after the outermost value: whitespace may follow it, but anything else is an error.
  if (whitespace()) peek_error("trailing characters");
}

}  // namespace kv::json

namespace kv::fields {

std::string expected_variants(std::span<const std::string_view> names) {
  // One name stands alone, two are joined by "or", and longer lists read "one of `a`, `b`, `c`".
  if (names.size() == 1) return "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

Result<std::size_t> variant_index(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  // Returns the failure where the Reader would throw, but with the same wording as
  // read_variant_identifier, so both routes report an unknown name alike.
  return fail("unknown variant `" + std::string(name) + "`, expected " + expected_variants(names));
}

}  // namespace kv::fields

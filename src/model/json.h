#pragma once
// The JSON text grammar of the model's files, shared by the composition and the scene readers.
// Folder-internal: other folders use parse_composition_json, Composition::to_json* and
// parse_scene_json.
//
// The reader reports errors as "{text} at line {line} column {column}". The column counts the
// bytes from the start of the line to the reader's position: just after the last character it
// has taken, or, for a syntax error, including the offending character.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::json {

// ---------------------------------------------------------------------------------------------
// Writing

// "0.1", "120.0", "1e+13", "1.5e-7", "-0.0": the shortest digits that read back as the same
// 32-bit value, positional for decimal exponents -6..12, scientific otherwise. Not for NaN or
// infinities (the writer substitutes the field's fallback for those).
std::string format_f32(float value);

// The shortest digits of a 64-bit value as the reader's messages show them ("1280.0", "1e20").
std::string format_f64_message(double value);

class Writer {
 public:
  explicit Writer(bool pretty) : pretty_(pretty) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);  // the next object member's name
  void element();                   // before each array element

  void string(std::string_view text);
  void number(float value, float fallback);  // a non-finite value is written as `fallback`
  void number(std::uint64_t value);
  void boolean(bool value);
  void null();
  // A path must be valid UTF-8; otherwise the whole write fails.
  void path(const std::filesystem::path& path);

  bool failed() const { return failed_; }
  std::string take() { return std::move(out_); }

 private:
  void separator();
  void close(char bracket);

  bool pretty_;
  bool failed_ = false;
  std::string out_;
  std::vector<std::size_t> counts_;  // members or elements written, per open container
};

inline constexpr std::string_view kInvalidPathMessage = "path contains invalid UTF-8 characters";

// ---------------------------------------------------------------------------------------------
// Reading

// Internal failure of the reader; the public readers turn it into a Result message.
struct Error {
  std::string message;
  bool positioned = false;
  std::size_t at = 0;  // byte offset of the reported position
};

// A number as the grammar reads it.
struct Number {
  enum class Kind { U64, I64, F64 } kind = Kind::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Sequence and map cursors over an array or object that has been entered.
  struct Seq {
    bool first = true;
  };
  struct Map {
    bool first = true;
  };

  // Primitive values. Each throws Error on failure.
  std::string read_string(std::string_view expected = "a string");
  std::filesystem::path read_path();
  bool read_bool();
  float read_f32(float fallback);  // a value beyond the 32-bit range becomes `fallback`
  float read_f32();                // ... an infinity of its sign
  std::uint32_t read_u32();
  std::uint64_t read_u64(std::string_view expected = "u64");
  void read_unit();
  // For an optional value: consumes and returns true for null; false when a value follows.
  bool read_null();
  void skip_value();

  // A list: `each(reader)` reads one element.
  template <class Each>
  void read_seq(std::string_view expected, Each&& each);

  // A fixed-length array of numbers ("an array of length N").
  template <std::size_t N>
  std::array<float, N> read_f32_array(float fallback);

  // A record in object or array form. `fields` in declaration order; `required[i]` false means
  // an absent field keeps the value already in place. `read_field(index)` reads one field.
  template <class ReadField>
  void read_record(std::string_view struct_name, std::span<const std::string_view> fields,
                   std::span<const bool> required, ReadField&& read_field);

  // An externally tagged enumeration. `has_payload[i]` tells whether variant i carries a value;
  // `read_payload(index)` reads it. Returns the variant index.
  template <class ReadPayload>
  std::size_t read_enum(std::span<const std::string_view> names, std::span<const bool> has_payload,
                        ReadPayload&& read_payload);
  std::size_t read_unit_enum(std::span<const std::string_view> names);

  // Only whitespace may follow the value.
  void end();

  // "{message} at line {} column {}".
  std::string describe(const Error& error) const;

  // Custom (unpositioned) errors of the visitors.
  static Error custom(std::string message) { return Error{std::move(message), false, 0}; }
  static Error invalid_length(std::size_t length, std::string_view expected);

 private:
  std::optional<unsigned char> peek() const {
    if (pos_ < text_.size()) return static_cast<unsigned char>(text_[pos_]);
    return std::nullopt;
  }
  unsigned char peek_or_null() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : 0; }
  void eat() { ++pos_; }
  std::optional<unsigned char> next_char() {
    if (pos_ < text_.size()) return static_cast<unsigned char>(text_[pos_++]);
    return std::nullopt;
  }
  std::optional<unsigned char> whitespace();

  [[noreturn]] void error(std::string_view message) const;
  [[noreturn]] void peek_error(std::string_view message) const;
  void fix(Error& e) const {
    if (!e.positioned) {
      e.positioned = true;
      e.at = pos_;
    }
  }
  [[noreturn]] void invalid_type(std::string_view expected);
  [[noreturn]] void invalid_number_type(const Number& n, std::string_view expected) const;

  void enter();
  void leave() { ++remaining_depth_; }

  bool has_next_element(Seq& seq);
  bool has_next_key(Map& map);
  void end_seq();
  void end_map();
  void parse_object_colon();
  // After an unpositioned error inside an array or object: finish as the reader does, ignore
  // what that finds, and place the error there.
  void settle_seq_error(Error& e);
  void settle_map_error(Error& e);

  void parse_ident(std::string_view rest);
  std::string parse_str(bool validate);
  void parse_escape(bool validate, std::string& out);
  void parse_unicode_escape(bool validate, std::string& out);
  std::uint16_t decode_hex_escape();
  Number read_number(std::string_view expected);
  Number parse_integer(bool positive);
  Number parse_number_tail(bool positive, std::uint64_t significand, std::size_t start, bool long_integer);
  double parse_float_text(bool positive, std::size_t start, std::uint64_t significand, bool exponent_overflow);
  void ignore_number();
  std::size_t read_variant_identifier(std::span<const std::string_view> names);

  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_ = 128;
};

// ---------------------------------------------------------------------------------------------
// Template members

template <class Each>
void Reader::read_seq(std::string_view expected, Each&& each) {
  std::optional<unsigned char> b = whitespace();
  if (!b) peek_error("EOF while parsing a value");
  if (*b != '[') invalid_type(expected);
  enter();
  eat();
  Seq seq;
  try {
    while (has_next_element(seq)) each(*this);
  } catch (Error& e) {
    settle_seq_error(e);
    throw;
  }
  end_seq();
  leave();
}

template <std::size_t N>
std::array<float, N> Reader::read_f32_array(float fallback) {
  static const std::string expected = "an array of length " + std::to_string(N);
  std::optional<unsigned char> b = whitespace();
  if (!b) peek_error("EOF while parsing a value");
  if (*b != '[') invalid_type(expected);
  enter();
  eat();
  std::array<float, N> values{};
  Seq seq;
  try {
    for (std::size_t i = 0; i < N; ++i) {
      if (!has_next_element(seq)) throw invalid_length(i, expected);
      values[i] = read_f32(fallback);
    }
  } catch (Error& e) {
    settle_seq_error(e);
    throw;
  }
  end_seq();
  leave();
  return values;
}

template <class ReadField>
void Reader::read_record(std::string_view struct_name, std::span<const std::string_view> fields,
                         std::span<const bool> required, ReadField&& read_field) {
  std::optional<unsigned char> b = whitespace();
  if (!b) peek_error("EOF while parsing a value");
  if (*b == '[') {
    enter();
    eat();
    Seq seq;
    try {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!has_next_element(seq)) {
          if (!required[i]) continue;
          throw invalid_length(i, "struct " + std::string(struct_name) + " with " + std::to_string(fields.size()) +
                                      " elements");
        }
        read_field(i);
      }
    } catch (Error& e) {
      settle_seq_error(e);
      throw;
    }
    end_seq();
    leave();
    return;
  }
  if (*b == '{') {
    enter();
    eat();
    Map map;
    try {
      std::vector<bool> seen(fields.size(), false);
      while (has_next_key(map)) {
        eat();
        std::string key = parse_str(true);
        std::size_t index = fields.size();
        for (std::size_t i = 0; i < fields.size(); ++i) {
          if (fields[i] == key) {
            index = i;
            break;
          }
        }
        if (index == fields.size()) {
          parse_object_colon();
          skip_value();
          continue;
        }
        if (seen[index]) throw custom("duplicate field `" + key + "`");
        parse_object_colon();
        read_field(index);
        seen[index] = true;
      }
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!seen[i] && required[i]) throw custom("missing field `" + std::string(fields[i]) + "`");
      }
    } catch (Error& e) {
      settle_map_error(e);
      throw;
    }
    end_map();
    leave();
    return;
  }
  invalid_type("struct " + std::string(struct_name));
}

template <class ReadPayload>
std::size_t Reader::read_enum(std::span<const std::string_view> names, std::span<const bool> has_payload,
                              ReadPayload&& read_payload) {
  std::optional<unsigned char> b = whitespace();
  if (!b) peek_error("EOF while parsing a value");
  if (*b == '{') {
    enter();
    eat();
    std::size_t index = read_variant_identifier(names);
    parse_object_colon();
    if (has_payload[index]) {
      read_payload(index);
    } else {
      read_unit();
    }
    leave();
    std::optional<unsigned char> close = whitespace();
    if (!close) error("EOF while parsing an object");
    if (*close != '}') error("expected value");
    eat();
    return index;
  }
  if (*b == '"') {
    std::size_t index = read_variant_identifier(names);
    if (has_payload[index]) throw custom("invalid type: unit variant, expected newtype variant");
    return index;
  }
  peek_error("expected value");
}

}  // namespace kv::json

#pragma once
// The settings text: a compact struct-literal notation for stored records.
//
//   (enabled:true,device:Some("Microphone"),gain:2.5)
//
// Writer produces the compact form (one line, no blanks, no comments, no type names).
// Reader accepts that form plus blanks and comments between tokens, nested block comments,
// a type name before a record, fields in any order, unknown fields (skipped with their value)
// and a comma after the last item. Both refuse values nested more than kMaxDepth levels:
// every pair of brackets (record, list, tuple, Some, variant payload) is one level.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

// Returns the failure of a Status-returning expression to the caller.
#define KV_SETTINGS_TRY(expr)                                  \
  do {                                                         \
    if (auto kv_settings_status_ = (expr); !kv_settings_status_) \
      return std::unexpected(std::move(kv_settings_status_.error())); \
  } while (false)

namespace kv::settings {

inline constexpr int kMaxDepth = 128;

class Writer {
 public:
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

  void punct(char c) { out_.push_back(c); }
  void name(std::string_view identifier) { out_.append(identifier); }
  void write_bool(bool value) { out_.append(value ? "true" : "false"); }
  void write_unsigned(std::uint64_t value);
  void write_signed(std::int64_t value);
  // Shortest positional text that reads back to the same bits; ".0" after whole values;
  // inf, -inf, NaN and -NaN for the non-finite ones.
  void write_float(float value);
  // A quoted text with escapes; fails when `utf8` is not valid UTF-8.
  Status write_text(std::string_view utf8, std::string_view what = "text");

  // Opens one nesting level (and writes `open`); fails past kMaxDepth.
  Status open(char open);
  void close(char close);

 private:
  std::string out_;
  int depth_ = 0;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Skips blanks and comments; fails on an unclosed block comment.
  Status skip_blank();
  // After skip_blank: the next byte, or 0 at the end.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool at_end() const { return pos_ >= text_.size(); }

  // Skips blanks, then consumes `c` if it is next.
  Result<bool> consume(char c);
  // Skips blanks, then requires `c`.
  Status expect(char c, std::string_view what);
  // Skips blanks, then reads [A-Za-z_][A-Za-z0-9_]*; fails when none stands there.
  Result<std::string_view> identifier(std::string_view what);
  // Skips blanks; the identifier standing next, without consuming it.
  Result<std::string_view> peek_identifier();

  Status read_bool(bool& value);
  // An optionally signed decimal integer no larger than `max`; `width` names the field's
  // type in the error ("unsigned 16-bit").
  Status read_unsigned(std::uint64_t& value, std::uint64_t max, std::string_view width);
  Status read_float(float& value);
  Status read_text(std::string& value);

  // Opens one nesting level: skips blanks, requires `open`; fails past kMaxDepth.
  Status open(char open, std::string_view what);
  // Closes it: an optional comma, then `close`.
  Status close(char close, std::string_view what);
  // Between items of a bracketed sequence: consumes a comma and returns true when another
  // item may follow; returns false when `close` is next (not consumed).
  Result<bool> next_item(char close);

  // Reads and drops one well-formed value of any form.
  Status skip_value();
  // Requires that only blanks and comments remain.
  Status finish();

  // A failure at the current position: "line 1, column 7: <message>".
  std::unexpected<std::string> fail(std::string_view message) const;
  std::unexpected<std::string> fail_at(std::size_t pos, std::string_view message) const;
  std::size_t position() const { return pos_; }

 private:
  Status skip_group(char close);
  std::string_view number_token();

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

// "`A`, `B`, `C`" for error texts.
std::string quoted_list(std::span<const std::string_view> names);

}  // namespace kv::settings

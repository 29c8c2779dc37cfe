/*
 * Picks which page of a clip to show and names its picture. text_page trims the lines and drops
 * blank ones, then the clip's advance rule either joins them all or selects one, with the index
 * wrapping at the line count. text_page_size fixes the picture size, and text_cache_key hashes the
 * page text, the drawing fields and a size into the key. No state is kept between calls.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

#include "model/text_utf8.h"
#include "platform/siphash.h"
#include "text/text_internal.h"

namespace kv::text {

namespace {

std::vector<std::string> page_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string_view line : split_lines(text)) {
    line = utf8::trim_white_space(line);
    if (!line.empty()) lines.emplace_back(line);
  }
  return lines;
}

// floor(v) as an unsigned count: negative and not-a-number give 0, too large saturates.
uint64_t whole_count(double v) {
  if (!(v > 0)) return 0;
  // As a double this literal is 2^64, so anything from there on would not fit and the cast would
  // be undefined.
  if (v >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(std::floor(v));
}

}  // namespace

// Empty text gives one empty line, and text ending in a line feed gives a last empty line; layout
// counts both as rows.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == text.size()) return lines;
    start = end + 1;
  }
}

TextPage text_page(const TextClip& clip, uint64_t trigger_count, double t, double b) {
  const std::vector<std::string> lines = page_lines(clip.text);
  if (lines.empty()) return {"", t};
  const uint64_t n = lines.size();
  switch (clip.advance.kind) {
    case LineAdvance::Kind::All: {
      std::string joined;
      for (size_t i = 0; i < lines.size(); ++i) {
        if (i) joined += '\n';
        joined += lines[i];
      }
      return {joined, t};
    }
    case LineAdvance::Kind::Trigger:
      return {lines[trigger_count % n], t};
    case LineAdvance::Kind::Beats: {
      const double every = std::max<double>(clip.advance.beats, 1);
      const double g = std::isnan(b) ? 0 : std::max(b / every, 0.0);
      const double seconds_per_beat = b > 0 ? t / b : 0.5;
      const double time = std::isfinite(g) ? (g - std::floor(g)) * every * seconds_per_beat : 0;
      return {lines[whole_count(g) % n], time};
    }
    case LineAdvance::Kind::Seconds: {
      const float d = clip.advance.seconds;
      const double every = std::isnan(d) ? 0.1 : std::max<double>(d, 0.1);
      return {lines[whole_count(t / every) % n], std::fmod(t, every)};
    }
  }
  return {"", t};
}

PageSize text_page_size(uint32_t composition_width, uint32_t composition_height) {
  const uint32_t h = std::clamp<uint32_t>(composition_height, 90, 1080);
  // Scales by the unclamped height to keep the aspect ratio: 3840x2160 gives 1080 * 3840 / 2160 =
  // 1920.
  const double w = std::round(double(h) * composition_width / std::max<uint32_t>(composition_height, 1));
  return {static_cast<uint32_t>(std::clamp(w, 1.0, 4294967295.0)), h};
}

TextStyle text_style(const TextClip& clip) {
  return {clip.font, clip.size, clip.align, clip.bold, clip.outline, clip.shadow};
}

std::string text_cache_key(std::string_view page_text, const TextClip& clip, uint32_t width, uint32_t height) {
  SipHasher13 hasher;
  hasher.write(page_text);
  // The byte 0xff cannot occur in valid UTF-8, so it separates the strings: "ab" with font "c"
  // differs from "a" with font "bc".
  hasher.write_u8(0xff);
  hasher.write(std::string_view(clip.font));
  hasher.write_u8(0xff);
  hasher.write_u32_le(std::bit_cast<uint32_t>(clip.size));
  hasher.write_u8(static_cast<uint8_t>(clip.align));
  hasher.write_u8(clip.bold ? 1 : 0);
  hasher.write_u32_le(std::bit_cast<uint32_t>(clip.outline));
  hasher.write_u8(clip.shadow ? 1 : 0);
  hasher.write_u32_le(width);
  hasher.write_u32_le(height);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hasher.finish()));
  return std::string("text://") + hex;
}

}  // namespace kv::text

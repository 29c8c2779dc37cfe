#pragma once
// Text and lyrics pages: cutting a text clip into pages and rasterising a page into an RGBA
// picture with white letters and optional bold, outline and drop shadow.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/composition.h"
#include "platform/result.h"

namespace kv::text {

// One page of a text clip: what is shown now and how long it has been shown.
struct TextPage {
  std::string text;
  double time = 0;  // seconds since the page began; drives the entry motion
};

// The page of `clip` at clip time `t` (seconds) and beat count `b`, after `trigger_count` triggers.
TextPage text_page(const TextClip& clip, uint64_t trigger_count, double t, double b);

// The size of the pictures of a composition's pages: its height clamped to 90..1080, the width
// following the composition's aspect ratio (at least 1).
struct PageSize {
  uint32_t width = 1;
  uint32_t height = 1;
};
PageSize text_page_size(uint32_t composition_width, uint32_t composition_height);

// "text://" and 16 lowercase hex digits identifying a page's text, the clip's drawing style and the
// page size. A clip's motion and advance are not part of it.
std::string text_cache_key(std::string_view page_text, const TextClip& clip, uint32_t width, uint32_t height);

// Straight (not premultiplied) 8-bit RGBA, rows top to bottom.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bytes;  // 4 * width * height
};

// 8-bit coverage, one byte a pixel, rows top to bottom.
struct CoverageMap {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> values;  // width * height
};

// A square maximum filter of radius `radius` (clipped at the borders); radius 0 copies.
CoverageMap dilate_coverage(const CoverageMap& map, uint32_t radius);

// Draws `coverage` onto `page` in one colour at `alpha` (0..1), over what the page holds.
// Only the area both share is drawn.
void blend_glyph(RgbaImage& page, const CoverageMap& coverage, std::array<uint8_t, 3> colour, float alpha);

// What a page is drawn with: the drawing fields of a text clip.
struct TextStyle {
  std::string font;  // empty: the built-in font
  float size = 0.1f;
  TextAlign align = TextAlign::Center;
  bool bold = false;
  float outline = 0;
  bool shadow = false;
};
TextStyle text_style(const TextClip& clip);

// Renders one page synchronously; never fails (unknown or damaged fonts fall back to the built-in
// one, a blank text gives a transparent page). The picture is max(width, 1) x max(height, 1).
// Any thread; the font list and cache are shared safely.
RgbaImage render_text_image(std::string_view text, const TextStyle& style, uint32_t width, uint32_t height);

// What a "text-render" thread is started with. `deliver` receives the key and the picture, on the
// render thread; it must be safe to call from there (a channel's sending end, for instance).
struct TextRenderJob {
  std::string key;
  std::string text;
  TextStyle style;
  uint32_t width = 1;
  uint32_t height = 1;
  std::function<void(std::string key, RgbaImage page)> deliver;
};

// The body of a "text-render" thread: renders the job's page and delivers it. Always delivers.
void render_text_clip(TextRenderJob job);

// Starts a detached thread named "text-render" that runs render_text_clip(job). Fails only when
// the system cannot start a thread, with "failed to spawn image load thread".
Status start_text_render(TextRenderJob job);

// The embedded TrueType data of the built-in font (the UI draws its punctuation and symbols
// with it too).
std::span<const uint8_t> builtin_font_bytes();

}  // namespace kv::text

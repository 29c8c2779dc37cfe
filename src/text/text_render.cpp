// Laying a page out and drawing it: HarfBuzz shapes each paragraph, ICU finds the places where a
// line may wrap, FreeType draws the glyphs into one coverage map.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>

#include "model/text_utf8.h"
#include "platform/utf8.h"
#include "text/text_internal.h"

namespace kv::text {

namespace {

// One FreeType face with its HarfBuzz font, private to one render (FreeType faces are not
// safe to share between threads).
class Face {
 public:
  // The HarfBuzz font uses the face and the face belongs to the library, so they go in that order.
  // The null checks also cover an open that failed halfway.
  ~Face() {
    if (hb_) hb_font_destroy(hb_);
    if (face_) FT_Done_Face(face_);
    if (library_) FT_Done_FreeType(library_);
  }

  bool open(const FontData& font, float px) {
    if (FT_Init_FreeType(&library_) != 0) return false;
    // FreeType reads from these bytes without copying them, so the FontData must outlive this
    // Face.
    if (FT_New_Memory_Face(library_, font.bytes.data(), static_cast<FT_Long>(font.bytes.size()), 0, &face_) != 0)
      return false;
    if (!FT_IS_SCALABLE(face_) || face_->units_per_EM == 0) return false;
    // FreeType sizes are in 1/64 point, and at 72 dpi a point is a pixel: 96 pixels is passed as
    // 6144.
    if (FT_Set_Char_Size(face_, 0, static_cast<FT_F26Dot6>(std::lround(px * 64)), 72, 72) != 0) return false;
    hb_ = hb_ft_font_create(face_, nullptr);
    if (!hb_) return false;
    // The same flags are used in rasterise, so the advances HarfBuzz measures belong to the
    // outlines that get drawn. Changing only one side would let spacing and shapes drift apart.
    hb_ft_font_set_load_flags(hb_, kLoadFlags);
    const float scale = px / face_->units_per_EM;
    ascent_ = face_->ascender * scale;
    // The descender is normally negative, so subtracting it adds the depth below the baseline when
    // the font gives no line height.
    line_height_ = (face_->height > 0 ? face_->height : face_->ascender - face_->descender) * scale;
    return true;
  }

  static constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

  FT_Face ft() const { return face_; }
  hb_font_t* hb() const { return hb_; }
  float ascent() const { return ascent_; }
  float line_height() const { return line_height_; }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  hb_font_t* hb_ = nullptr;
  float ascent_ = 0;
  float line_height_ = 0;
};

// A glyph's place before the page's vertical offset is added. The page's y grows downwards while
// the shaper's offset grows upwards, hence the minus.
struct PlacedGlyph {
  uint32_t glyph = 0;
  float x = 0;  // pen position plus the shaper's offset
  float y = 0;  // baseline minus the shaper's offset
};

// Glyphs in drawing order, with y measured from the top of the text block. The height counts every
// line, blank ones too, and render_page centres the block by it.
struct Layout {
  std::vector<PlacedGlyph> glyphs;
  float height = 0;
};

struct ShapedGlyph {
  uint32_t glyph;
  uint32_t cluster;  // byte offset of its first character in the paragraph
  float advance, x_offset, y_offset;
  bool space;        // a white-space character: may hang past the line's end
  bool break_before; // a line may wrap just before this glyph
};

// The code point at byte `i` of valid UTF-8 text.
char32_t decode_at(std::string_view s, size_t i) {
  char32_t code = 0xfffd;
  size_t length = 1;
  platform::decode_utf8(s, i, code, length);
  return code;
}

// The byte offsets (in a valid UTF-8 paragraph) before which a line may wrap.
std::vector<size_t> line_break_offsets(icu::BreakIterator* breaks, std::string_view para) {
  std::vector<size_t> out;
  if (!breaks) {  // no line breaker: wrap after spaces only
    for (size_t i = 1; i < para.size(); ++i)
      if (para[i - 1] == ' ' && para[i] != ' ') out.push_back(i);
    return out;
  }
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(para.data(), int32_t(para.size())));
  // Maps UTF-16 positions, which ICU reports, to byte offsets. For a two-byte letter, an emoji and
  // "a", the entries are 0, 2, 7, 6, 7: the emoji's second unit keeps the default, the paragraph's
  // size.
  std::vector<size_t> utf8_at(static_cast<size_t>(u.length()) + 1, para.size());
  for (size_t byte = 0, unit = 0; byte < para.size() && unit < utf8_at.size();) {
    const char32_t cp = decode_at(para, byte);
    utf8_at[unit] = byte;
    unit += cp >= 0x10000 ? 2 : 1;
    // Working out the byte length from the code point is right only for valid UTF-8, which
    // render_page makes sure of before layout.
    byte += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  }
  breaks->setText(u);
  // The breaks at the very start and end are left out, since no wrap can happen there.
  for (int32_t p = breaks->first(); p != icu::BreakIterator::DONE; p = breaks->next())
    if (p > 0 && p < u.length()) out.push_back(utf8_at[static_cast<size_t>(p)]);
  return out;
}

// Shapes one paragraph as a single run and returns its glyphs in reading order, with positions in
// pixels. `backward` tells the caller that the lines must be drawn in reverse.
std::vector<ShapedGlyph> shape_paragraph(const Face& face, std::string_view para, icu::BreakIterator* breaks,
                                         bool& backward) {
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, para.data(), static_cast<int>(para.size()), 0, static_cast<int>(para.size()));
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(face.hb(), buffer, nullptr, 0);
  backward = HB_DIRECTION_IS_BACKWARD(hb_buffer_get_direction(buffer));
  if (backward) hb_buffer_reverse(buffer);  // wrap in reading order; each line is drawn reversed
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
  std::vector<ShapedGlyph> glyphs(count);
  for (unsigned i = 0; i < count; ++i) {
    // The clamp keeps the cluster a valid index for decode_at.
    const uint32_t cluster = std::min<uint32_t>(info[i].cluster, uint32_t(para.size() ? para.size() - 1 : 0));
    glyphs[i] = {info[i].codepoint, cluster, pos[i].x_advance / 64.0f, pos[i].x_offset / 64.0f,
                 pos[i].y_offset / 64.0f, bool(u_isWhitespace(UChar32(decode_at(para, cluster)))), false};
  }
  hb_buffer_destroy(buffer);

  const std::vector<size_t> offsets = line_break_offsets(breaks, para);
  size_t next = 0;
  for (unsigned i = 1; i < count; ++i) {
    const uint32_t before = glyphs[i - 1].cluster, here = glyphs[i].cluster;
    // Glyphs sharing a cluster, such as a letter and its separate accent, get no break between
    // them.
    if (here <= before) continue;
    while (next < offsets.size() && offsets[next] <= before) ++next;
    // A break counts if it lies after the previous cluster and at or before this one. With
    // clusters 3 and 6, a break at byte 5 inside a ligature moves to the glyph at 6.
    glyphs[i].break_before = next < offsets.size() && offsets[next] <= here;
  }
  return glyphs;
}

// Greedy wrapping: [begin, end) glyph ranges whose width, trailing spaces aside, fits `max_width`.
// A run with no place to wrap that is wider than the line is cut between glyphs.
std::vector<std::pair<size_t, size_t>> wrap(const std::vector<ShapedGlyph>& glyphs, const std::vector<float>& pen,
                                            float max_width) {
  std::vector<std::pair<size_t, size_t>> lines;
  size_t start = 0;
  size_t last_break = 0;  // 0: no place to wrap on this line yet
  for (size_t i = 0; i < glyphs.size();) {
    if (i > start && glyphs[i].break_before) last_break = i;
    // Spaces do not trigger a cut, so they hang past the edge. With a limit of 100 and glyphs 30
    // wide, "ab cd" overflows at "c" (120) and is cut there. Requiring i > start leaves at least
    // one glyph on a line, even one wider than the limit, so the loop always advances.
    if (i > start && !glyphs[i].space && pen[i + 1] - pen[start] > max_width &&
        glyphs[i].cluster != glyphs[i - 1].cluster) {
      // The latest break is preferred; without one the cut falls just before glyph i. No usable
      // break is lost by the reset, because last_break was the latest one up to i.
      const size_t cut = last_break > start ? last_break : i;
      lines.emplace_back(start, cut);
      start = cut;
      last_break = 0;
      continue;  // look at glyph i again, now on the new line
    }
    ++i;
  }
  // Runs for an empty glyph list too, giving the range (0, 0), so a blank line still takes up a
  // row.
  lines.emplace_back(start, glyphs.size());
  return lines;
}

Layout layout_text(const Face& face, std::string_view text, float left, float max_width, TextAlign align) {
  UErrorCode status = U_ZERO_ERROR;
  // The root locale keeps the wrapping independent of the machine's language settings. If ICU
  // fails, line_break_offsets falls back to breaking after spaces.
  std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) breaks.reset();

  Layout layout;
  size_t line_index = 0;
  for (std::string_view para : split_lines(text)) {
    bool backward = false;
    const std::vector<ShapedGlyph> glyphs =
        para.empty() ? std::vector<ShapedGlyph>{} : shape_paragraph(face, para, breaks.get(), backward);
    std::vector<float> pen(glyphs.size() + 1, 0);
    // Running sums of the advances: the width of glyphs [a, b) is pen[b] - pen[a], which is why
    // there is one entry more than there are glyphs.
    for (size_t i = 0; i < glyphs.size(); ++i) pen[i + 1] = pen[i] + glyphs[i].advance;

    for (auto [begin, finish] : wrap(glyphs, pen, max_width)) {
      size_t visible_end = finish;
      while (visible_end > begin && glyphs[visible_end - 1].space) --visible_end;
      // Trailing spaces do not count towards the width, otherwise centred and right-aligned lines
      // would sit too far left.
      const float width = pen[visible_end] - pen[begin];
      float x = left;
      if (align == TextAlign::Center) x += (max_width - width) * 0.5f;
      if (align == TextAlign::Right) x += max_width - width;
      const float baseline = static_cast<float>(line_index) * face.line_height() + face.ascent();
      for (size_t k = begin; k < finish; ++k) {
        // Walks a backward line from its last glyph to its first: for the range 2 to 5, k = 2, 3,
        // 4 reads glyphs 4, 3, 2.
        const size_t i = backward ? begin + finish - 1 - k : k;
        layout.glyphs.push_back({glyphs[i].glyph, x + glyphs[i].x_offset, baseline - glyphs[i].y_offset});
        x += glyphs[i].advance;
      }
      ++line_index;
    }
  }
  layout.height = static_cast<float>(line_index) * face.line_height();
  return layout;
}

// One glyph's coverage with its place relative to the pen: `left` pixels to the right and `top`
// pixels up from the baseline. Empty pixels mean there is nothing to draw, as for a space or a
// glyph that failed to load.
struct GlyphBitmap {
  int left = 0, top = 0;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

GlyphBitmap rasterise(const Face& face, uint32_t glyph) {
  GlyphBitmap out;
  if (FT_Load_Glyph(face.ft(), glyph, Face::kLoadFlags) != 0) return out;
  FT_GlyphSlot slot = face.ft()->glyph;
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return out;
  const FT_Bitmap& bm = slot->bitmap;
  if (bm.pixel_mode != FT_PIXEL_MODE_GRAY && bm.pixel_mode != FT_PIXEL_MODE_MONO) return out;
  out.left = slot->bitmap_left;
  out.top = slot->bitmap_top;
  out.width = bm.width;
  out.height = bm.rows;
  out.pixels.resize(size_t{bm.width} * bm.rows);
  for (uint32_t y = 0; y < bm.rows; ++y) {
    // Rows are `pitch` bytes apart, which can be more than the width because of padding.
    const unsigned char* row = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
    for (uint32_t x = 0; x < bm.width; ++x) {
      // One-bit rows hold the leftmost pixel in the highest bit: x = 10 is byte 1, shifted right
      // by 5.
      const uint8_t v = bm.pixel_mode == FT_PIXEL_MODE_GRAY ? row[x] : ((row[x / 8] >> (7 - x % 8)) & 1) ? 255 : 0;
      out.pixels[size_t{y} * bm.width + x] = v;
    }
  }
  return out;
}

// Draws all glyphs into one map, so bold, shadow and outline work on the whole text at once. `oy`
// moves the text block down, or up when negative, and pixels outside the page are skipped.
CoverageMap draw_coverage(const Face& face, const Layout& layout, uint32_t width, uint32_t height, int oy) {
  CoverageMap map{width, height, std::vector<uint8_t>(size_t{width} * height, 0)};
  std::unordered_map<uint32_t, GlyphBitmap> bitmaps;
  for (const PlacedGlyph& g : layout.glyphs) {
    auto it = bitmaps.find(g.glyph);
    if (it == bitmaps.end()) it = bitmaps.emplace(g.glyph, rasterise(face, g.glyph)).first;
    const GlyphBitmap& bm = it->second;
    if (bm.pixels.empty()) continue;
    // Glyphs land on whole pixels, which lets one cached bitmap serve each occurrence of a glyph.
    const long gx = std::lround(g.x + bm.left);
    const long gy = std::lround(g.y - bm.top) + oy;
    for (uint32_t y = 0; y < bm.height; ++y) {
      const long py = gy + y;
      if (py < 0 || py >= long(height)) continue;
      for (uint32_t x = 0; x < bm.width; ++x) {
        const long px = gx + x;
        if (px < 0 || px >= long(width)) continue;
        uint8_t& dst = map.values[size_t(py) * width + size_t(px)];
        // Taking the maximum keeps overlapping glyphs from overflowing a byte or erasing each
        // other.
        dst = std::max(dst, bm.pixels[size_t{y} * bm.width + x]);
      }
    }
  }
  return map;
}

// `map` moved `by` pixels right and down; what leaves the map is lost, the uncovered band is empty.
CoverageMap shifted(const CoverageMap& map, uint32_t by) {
  CoverageMap out{map.width, map.height, std::vector<uint8_t>(map.values.size(), 0)};
  // Starting at `by` keeps the subtractions from wrapping below zero; a shift as large as the map
  // gives an empty one.
  for (uint32_t y = by; y < map.height; ++y)
    for (uint32_t x = by; x < map.width; ++x)
      out.values[size_t{y} * map.width + x] = map.values[size_t{y - by} * map.width + (x - by)];
  return out;
}

// Negative and not-a-number values give 0, which dilate_coverage treats as a plain copy.
uint32_t round_radius(float v) { return v > 0 ? static_cast<uint32_t>(std::lround(v)) : 0; }

}  // namespace

// Draws from back to front: shadow, outline, then white letters. Effect sizes scale with the
// letter size px, so a page looks alike at different resolutions.
RgbaImage render_page(std::string_view text, const FontData& font, const TextStyle& style, uint32_t width,
                      uint32_t height) {
  const uint32_t w = std::max<uint32_t>(width, 1), h = std::max<uint32_t>(height, 1);
  RgbaImage page{w, h, std::vector<uint8_t>(size_t{w} * h * 4, 0)};
  if (utf8::trim_white_space(text).empty()) return page;

  // Clip texts come from files and the editor; a broken UTF-8 sequence becomes U+FFFD.
  std::string repaired;
  if (!platform::is_valid_utf8(text)) {
    repaired = platform::utf8_lossy_per_byte(text);
    // `text` now points into `repaired`, which therefore has to live until the function ends.
    text = repaired;
  }

  // Not-a-number needs its own check because clamp would let it through.
  const float size = std::isnan(style.size) ? 0.0f : std::clamp(style.size, 0.02f, 1.0f);
  // Size 0.16 on 720 rows gives 0.16 * 720 / 1.2 = 96 pixels.
  const float px = std::max(size * static_cast<float>(h) / 1.2f, 4.0f);
  Face face;
  if (!face.open(font, px)) {
    if (font.builtin) return page;  // cannot happen: the built-in font was checked at start
    // Recurses at most once, since a built-in font that fails has already returned above.
    return render_page(text, *builtin_font(), style, width, height);
  }

  // Leaves a margin of 4% on both sides: text on a page 1000 pixels wide stays between 40 and 960.
  const Layout layout = layout_text(face, text, 0.04f * w, 0.92f * w, style.align);
  // Text taller than the page gives a negative offset, so it is cut off evenly at the top and
  // bottom.
  const float centre = std::round((static_cast<float>(h) - layout.height) * 0.5f);
  const int oy = std::isfinite(centre) ? static_cast<int>(centre) : 0;
  CoverageMap coverage = draw_coverage(face, layout, w, h, oy);

  // Bold comes first so that the shadow and outline grow from the thickened letters. At 96 pixels
  // the radius is 3.36, rounded to 3; small letters still get 1.
  if (style.bold) coverage = dilate_coverage(coverage, std::max<uint32_t>(round_radius(0.035f * px), 1));
  constexpr std::array<uint8_t, 3> kShade = {8, 8, 12};
  if (style.shadow) {
    // At 96 pixels the shadow spreads by 1.92, rounded to 2, and moves by 5.76, rounded to 6.
    const CoverageMap spread = dilate_coverage(coverage, round_radius(0.02f * px));
    const uint32_t offset = std::max<uint32_t>(round_radius(0.06f * px), 1);
    blend_glyph(page, shifted(spread, offset), kShade, 0.7f);
  }
  if (style.outline > 0) {
    // Rounds up, so even a thin outline is at least one pixel: 96 * 0.5 * 0.12 = 5.76 becomes 6. A
    // not-a-number outline fails the test above and draws nothing.
    const auto radius = static_cast<uint32_t>(std::ceil(px * std::min(style.outline, 1.0f) * 0.12f));
    blend_glyph(page, dilate_coverage(coverage, radius), kShade, 1.0f);
  }
  blend_glyph(page, coverage, {255, 255, 255}, 1.0f);
  return page;
}

RgbaImage render_text_image(std::string_view text, const TextStyle& style, uint32_t width, uint32_t height) {
  // Holding the shared pointer keeps the font's bytes alive while FreeType reads them.
  const auto font = cached_font(style.font);
  return render_page(text, *font, style, width, height);
}

}  // namespace kv::text

/*
 * Checks page cutting, page sizes, cache keys, coverage filters, blending, whole rendered pages
 * and the render threads. The page tests compare against values worked out by hand, while the
 * filter and key tests rebuild the result in a second, simpler way. Rendered pages are judged by
 * their ink box, their alpha channel or equality with another render, so few tests depend on the
 * exact shapes of the font's letters. The helpers between the tests build clips and styles and
 * measure pictures.
 */
#include "text/text.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>

#include "platform/siphash.h"
#include "text/text_internal.h"
#include "platform/test_wait.h"

namespace kv::text {
namespace {

// Size 0.16 gives 96-pixel letters on a 720-row page; the cache key test also relies on this
// value.
TextClip lyrics(std::string text, LineAdvance advance) {
  TextClip clip;
  clip.text = std::move(text);
  clip.size = 0.16f;
  clip.advance = advance;
  return clip;
}

// One row of the table: the advance rule, trigger count, time and beat count that go in, then the
// page text and page time expected back.
struct PageCase {
  const char* name;
  LineAdvance advance;
  uint64_t trigger;
  double t, b;
  const char* page;
  double time;
};

TEST(TextPage, CutsLinesByTheAdvanceRule) {
  const std::string three = "one\ntwo\nthree";
  const PageCase cases[] = {
      {"all", LineAdvance::all(), 5, 1.5, 3, "one\ntwo\nthree", 1.5},
      {"trigger 0", LineAdvance::trigger(), 0, 2, 4, "one", 2},
      {"trigger 1", LineAdvance::trigger(), 1, 2, 4, "two", 2},
      {"trigger 2", LineAdvance::trigger(), 2, 2, 4, "three", 2},
      {"trigger wraps", LineAdvance::trigger(), 3, 2, 4, "one", 2},
      // 120 BPM: 0.5 s a beat. Two beats a line.
      {"beats start", LineAdvance::every_beats(2), 0, 0, 0, "one", 0},
      {"beats 3", LineAdvance::every_beats(2), 0, 1.5, 3, "two", 0.5},
      {"beats 6 wraps", LineAdvance::every_beats(2), 0, 3.25, 6.5, "one", 0.25},
      {"beats 0 acts as 1", LineAdvance::every_beats(0), 0, 1.25, 2.5, "three", 0.25},
      {"seconds", LineAdvance::every_seconds(2), 0, 5, 0, "three", 1},
      {"seconds wraps", LineAdvance::every_seconds(2), 0, 6.5, 0, "one", 0.5},
      {"seconds 0.05 acts as 0.1", LineAdvance::every_seconds(0.05f), 0, 0.15, 0, "two", 0.05},
      {"negative time shows the first line", LineAdvance::every_seconds(1), 0, -2.5, 0, "one", -0.5},
  };
  for (const PageCase& c : cases) {
    // Adds the row's name to a failure message, as all rows share the same two checks.
    SCOPED_TRACE(c.name);
    const TextPage page = text_page(lyrics(three, c.advance), c.trigger, c.t, c.b);
    EXPECT_EQ(page.text, c.page);
    // A tolerance is needed because fmod on values such as 0.15 and 0.1 is not exact.
    EXPECT_NEAR(page.time, c.time, 1e-6);
  }
}

TEST(TextPage, DropsBlankLinesAndCarriageReturns) {
  const TextClip clip = lyrics("a\r\n\r\n   b  \r\n", LineAdvance::trigger());
  EXPECT_EQ(text_page(clip, 0, 0, 0).text, "a");
  EXPECT_EQ(text_page(clip, 1, 0, 0).text, "b");
  // Only "a" and "b" are left after the blank line is dropped, so trigger 2 wraps to 2 % 2 = 0.
  EXPECT_EQ(text_page(clip, 2, 0, 0).text, "a");
  EXPECT_EQ(text_page(lyrics("a\r\n\r\n   b  \r\n", LineAdvance::all()), 0, 0, 0).text, "a\nb");

  // With no lines left the clip time comes back unchanged. The beats rule would have given 1.5
  // instead: 15 / 4 = 3.75, and 0.75 * 4 beats * 0.5 s.
  const TextPage empty = text_page(lyrics(" \n\t\n", LineAdvance::every_beats(4)), 3, 7.5, 15);
  EXPECT_EQ(empty.text, "");
  EXPECT_EQ(empty.time, 7.5);
}

TEST(TextPage, PageSizeFollowsTheCompositionUpTo1080Rows) {
  // The last case raises 16 rows to 90 and scales the width by the same factor: 7680 * 90 / 16 =
  // 43200. Only the height has an upper limit of 1080.
  const struct {
    uint32_t w, h, page_w, page_h;
  } cases[] = {{1280, 720, 1280, 720}, {3840, 2160, 1920, 1080}, {16, 16, 90, 90}, {7680, 16, 43200, 90}};
  for (const auto& c : cases) {
    const PageSize size = text_page_size(c.w, c.h);
    EXPECT_EQ(size.width, c.page_w) << c.w << "x" << c.h;
    EXPECT_EQ(size.height, c.page_h) << c.w << "x" << c.h;
  }
}

TEST(TextCacheKey, HashesTextStyleAndSizeButNotMotion) {
  TextClip clip = lyrics("Hello", LineAdvance::all());
  clip.font = "Arial";
  clip.align = TextAlign::Right;
  clip.bold = true;
  clip.outline = 0.5f;
  const std::string key = text_cache_key("Hello", clip, 1280, 720);

  // The byte stream: text, 0xFF, font, 0xFF, size, align, bold, outline, shadow, width, height.
  std::vector<uint8_t> stream = {'H', 'e', 'l', 'l', 'o', 0xff, 'A', 'r', 'i', 'a', 'l', 0xff};
  // Writes the lowest byte first, as write_u32_le does: 1280 becomes 0, 5, 0, 0.
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) stream.push_back(uint8_t(v >> (8 * i)));
  };
  put32(std::bit_cast<uint32_t>(0.16f));
  // Alignment Right as 2, then bold as 1. Reordering the enum would change the keys and fail here.
  stream.insert(stream.end(), {2, 1});
  put32(std::bit_cast<uint32_t>(0.5f));
  stream.push_back(0);
  put32(1280);
  put32(720);
  char hex[17];
  // Hashing the whole stream in one call must agree with the piecewise writes in text_cache_key.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(siphash13(stream)));
  EXPECT_EQ(key, std::string("text://") + hex);
  EXPECT_EQ(key.size(), 7u + 16u);

  TextClip moved = clip;
  moved.motion = TextMotion::SlideUp;
  moved.advance = LineAdvance::every_seconds(3);
  // The clip's own text is not hashed, only the page text passed as the first argument, so this
  // change must leave the key alone.
  moved.text = "something else";
  EXPECT_EQ(text_cache_key("Hello", moved, 1280, 720), key);

  TextClip shadowed = clip;
  shadowed.shadow = true;
  EXPECT_NE(text_cache_key("Hello", shadowed, 1280, 720), key);
  EXPECT_NE(text_cache_key("Hello", clip, 1280, 719), key);
  EXPECT_NE(text_cache_key("Hello!", clip, 1280, 720), key);
}

// Looks at the full square around each pixel. This is slow but easy to check by eye, which makes
// it the reference for dilate_coverage.
CoverageMap naive_dilate(const CoverageMap& map, int r) {
  CoverageMap out = map;
  const int w = int(map.width), h = int(map.height);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t m = 0;
      for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy)
        for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx) m = std::max(m, map.values[yy * w + xx]);
      out.values[y * w + x] = m;
    }
  return out;
}

TEST(DilateCoverage, IsASquareMaximumClippedAtTheBorders) {
  // The 200 sits on the right border and the 90 on the bottom one, so both squares are clipped. At
  // radius 1 they meet between columns 2 and 3 without overlapping.
  const CoverageMap dot{5, 4, {0, 0, 0, 0, 0,  //
                               0, 0, 0, 0, 0,  //
                               0, 0, 0, 0, 200, //
                               0, 90, 0, 0, 0}};
  EXPECT_EQ(dilate_coverage(dot, 0).values, dot.values);
  EXPECT_EQ(dilate_coverage(dot, 1).values, (std::vector<uint8_t>{0, 0, 0, 0, 0,     //
                                                                  0, 0, 0, 200, 200, //
                                                                  90, 90, 90, 200, 200, //
                                                                  90, 90, 90, 200, 200}));

  // A fixed seed repeats the same noise on every run.
  std::mt19937 random(7);
  CoverageMap noise{13, 9, std::vector<uint8_t>(13 * 9)};
  for (auto& v : noise.values) v = random() % 3 == 0 ? uint8_t(random()) : 0;
  // On a 13 x 9 map, radius 12 already spans the full width from either border and 40 reaches far
  // beyond it, so the clipping of large windows is tested too.
  for (int r : {1, 2, 3, 6, 12, 40}) EXPECT_EQ(dilate_coverage(noise, r).values, naive_dilate(noise, r).values) << r;
}

TEST(BlendGlyph, CompositesStraightAlphaWhereCovered) {
  // Four starting pixels: two transparent, one opaque black and one red at alpha 102, which is
  // 0.4.
  RgbaImage page{4, 1, {0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 255,  255, 0, 0, 102}};
  const CoverageMap coverage{4, 1, {0, 128, 255, 255}};
  RgbaImage shaded = page;
  // The last pixel has alpha 0.7 + 0.4 * 0.3 = 0.82, stored as 209. Its red is (8 * 0.7 + 255 *
  // 0.4 * 0.3) / 0.82, about 44; the division is there because colours are stored straight, not
  // premultiplied.
  blend_glyph(shaded, coverage, {8, 8, 12}, 0.7f);
  EXPECT_EQ(shaded.bytes, (std::vector<uint8_t>{0, 0, 0, 0,        // no coverage: untouched
                                                8, 8, 12, 90,      // half coverage over nothing
                                                6, 6, 8, 255,      // over opaque black
                                                44, 7, 10, 209}));  // over translucent red
  // Uses the original page, since the first blend worked on a copy. The red pixel ends at alpha
  // 0.6 + 0.4 * 0.4 = 0.76, or 194, with green 255 * 0.6 / 0.76, about 201.
  blend_glyph(page, CoverageMap{4, 1, {255, 255, 0, 255}}, {255, 255, 255}, 0.6f);
  EXPECT_EQ(std::vector<uint8_t>(page.bytes.begin() + 12, page.bytes.end()), (std::vector<uint8_t>{255, 201, 201, 194}));
  EXPECT_EQ(std::vector<uint8_t>(page.bytes.begin(), page.bytes.begin() + 4), (std::vector<uint8_t>{255, 255, 255, 153}));
}

// The alpha channel of a page, as a coverage map.
CoverageMap alpha_of(const RgbaImage& page) {
  // For plain letters the alpha equals the coverage, because they are blended at full strength
  // over a transparent page.
  CoverageMap map{page.width, page.height, std::vector<uint8_t>(size_t{page.width} * page.height)};
  for (size_t i = 0; i < map.values.size(); ++i) map.values[i] = page.bytes[i * 4 + 3];
  return map;
}

// The box around the pixels with any alpha, borders included. On an empty page right and bottom
// stay -1, which the tests use to ask whether anything was drawn.
struct Ink {
  int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
};
Ink ink_of(const RgbaImage& page) {
  Ink ink;
  for (uint32_t y = 0; y < page.height; ++y)
    for (uint32_t x = 0; x < page.width; ++x)
      if (page.bytes[(size_t{y} * page.width + x) * 4 + 3]) {
        ink.left = std::min(ink.left, int(x));
        ink.right = std::max(ink.right, int(x));
        ink.top = std::min(ink.top, int(y));
        ink.bottom = std::max(ink.bottom, int(y));
      }
  return ink;
}

TextStyle style_of(float size, TextAlign align = TextAlign::Center) {
  TextStyle style;
  style.size = size;
  style.align = align;
  return style;
}

// A 720-row page at size 0.16 draws 96-pixel letters: bold radius 3, shadow radius 2 and offset 6.
TEST(RenderText, LettersAreWhiteWithBoldAndShadowOfTheirSize) {
  const TextStyle plain = style_of(0.16f);
  const RgbaImage letters = render_text_image("HI", plain, 1280, 720);
  ASSERT_EQ(letters.bytes.size(), 1280u * 720 * 4);
  const CoverageMap coverage = alpha_of(letters);

  // Plain letters: white wherever drawn, solid inside, centred on the page.
  size_t solid = 0;
  for (size_t i = 0; i < coverage.values.size(); ++i) {
    // Transparent pixels are skipped because their colour stays zero.
    if (!coverage.values[i]) continue;
    EXPECT_EQ(letters.bytes[i * 4], 255);
    EXPECT_EQ(letters.bytes[i * 4 + 2], 255);
    solid += coverage.values[i] == 255;
  }
  EXPECT_GT(solid, 1000u);
  const Ink ink = ink_of(letters);
  // The tolerance allows for the blank space beside the letters, which counts in the layout but
  // not in the ink.
  EXPECT_NEAR((ink.left + ink.right) / 2.0, 640, 4);
  EXPECT_NEAR((ink.top + ink.bottom) / 2.0, 360, 40);  // capitals sit above the line's centre
  EXPECT_NEAR(ink.bottom - ink.top, 96 * 0.7, 8);      // cap height of a 96-pixel face

  TextStyle bold = plain;
  bold.bold = true;
  // Bold must equal the plain coverage widened by 3, from 0.035 * 96 = 3.36.
  EXPECT_EQ(alpha_of(render_text_image("HI", bold, 1280, 720)).values, dilate_coverage(coverage, 3).values);

  TextStyle shadow = plain;
  shadow.shadow = true;
  const RgbaImage shadowed = render_text_image("HI", shadow, 1280, 720);
  // A pixel just past the right edge of the last stroke, 6 pixels down: shadow only.
  const int x = ink.right + 5, y = ink.bottom + 5;
  const uint8_t* p = &shadowed.bytes[(size_t(y) * 1280 + x) * 4];
  // Full coverage at 0.7 gives 0.7 * 255 = 178.5, stored as 179.
  EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{8, 8, 12, 179}));
  // Nothing beyond the shadow's reach: offset 6 plus radius 2.
  const Ink shadow_ink = ink_of(shadowed);
  EXPECT_EQ(shadow_ink.right, ink.right + 8);
  EXPECT_EQ(shadow_ink.bottom, ink.bottom + 8);
  // The shadow's left edge is 2 pixels out but moved 6 to the right, so it starts 4 pixels inside
  // the letters and the ink box does not grow on this side.
  EXPECT_EQ(shadow_ink.left, ink.left);
  EXPECT_EQ(shadow_ink.top, ink.top);
  // Letters stay white on top of their shadow.
  for (size_t i = 0; i < coverage.values.size(); ++i) {
    // Only solid pixels are checked, since at a letter's soft edge the dark shadow shows through.
    if (coverage.values[i] == 255) {
      ASSERT_EQ(shadowed.bytes[i * 4 + 1], 255) << i;
    }
  }

  TextStyle outlined = plain;
  outlined.outline = 0.5f;
  const Ink outline_ink = ink_of(render_text_image("HI", outlined, 1280, 720));
  // The radius is 96 * 0.5 * 0.12 = 5.76, rounded up to 6.
  EXPECT_EQ(outline_ink.left, ink.left - 6);
  EXPECT_EQ(outline_ink.bottom, ink.bottom + 6);
}

TEST(RenderText, AlignsAndWrapsInsideTheMargins) {
  const RgbaImage left = render_text_image("Left", style_of(0.1f, TextAlign::Left), 1000, 500);
  // The left margin is 4% of 1000, so 40; the tolerance covers the space a letter has before its
  // first stroke.
  EXPECT_NEAR(ink_of(left).left, 40, 6);
  const RgbaImage right = render_text_image("Right", style_of(0.1f, TextAlign::Right), 1000, 500);
  EXPECT_NEAR(ink_of(right).right, 960, 6);

  const std::string long_line = "the quick brown fox jumps over the lazy dog again and again and again";
  // Size 0.12 on 500 rows gives 0.12 * 500 / 1.2 = 50-pixel letters, too large for this sentence
  // to fit one line.
  const RgbaImage wrapped = render_text_image(long_line, style_of(0.12f), 1000, 500);
  const Ink ink = ink_of(wrapped);
  EXPECT_GE(ink.left, 40 - 6);
  EXPECT_LE(ink.right, 960 + 6);
  EXPECT_GT(ink.bottom - ink.top, 2 * 50);  // more than two rows of 50-pixel letters
  // One word wider than the page is cut between letters rather than drawn off the page.
  const RgbaImage cut = render_text_image(std::string(60, 'W'), style_of(0.12f), 1000, 500);
  EXPECT_LE(ink_of(cut).right, 960 + 6);
}

TEST(RenderText, BlankTextsAndTinyPagesStayTransparentOrSmall) {
  const RgbaImage blank = render_text_image(" \n\t ", style_of(0.2f), 64, 32);
  // A blank text returns before any drawing, so all bytes are zero, colour included.
  EXPECT_EQ(blank.bytes, std::vector<uint8_t>(64 * 32 * 4, 0));
  // A zero size is raised to one pixel each way instead of giving an empty picture.
  const RgbaImage empty = render_text_image("x", style_of(0.2f), 0, 0);
  EXPECT_EQ(empty.width, 1u);
  EXPECT_EQ(empty.height, 1u);
  // Size 0.01 reads as 0.02, and letters never get smaller than 4 pixels: some ink shows.
  const RgbaImage tiny = render_text_image("MMMM", style_of(0.01f), 200, 90);
  EXPECT_GE(ink_of(tiny).right, 0);
  // A not-a-number size is read as 0 and ends at the same minimum, while the outline is simply not
  // drawn.
  TextStyle broken = style_of(std::numeric_limits<float>::quiet_NaN());
  broken.outline = std::numeric_limits<float>::quiet_NaN();
  EXPECT_GE(ink_of(render_text_image("M", broken, 200, 90)).right, 0);
  // The bytes 0xff and 0xfe are invalid in UTF-8, so this goes through the repair step before
  // shaping.
  EXPECT_GE(ink_of(render_text_image("bad \xff\xfe bytes", style_of(0.2f), 200, 90)).right, 0);
}

TEST(RenderText, UnknownFontsDrawWithTheBuiltInFont) {
  TextStyle missing = style_of(0.2f);
  missing.font = "No Such Font Anywhere";
  // Comparing all bytes shows that the fallback changes nothing, neither size nor placement.
  EXPECT_EQ(render_text_image("Ab", missing, 320, 180).bytes, render_text_image("Ab", style_of(0.2f), 320, 180).bytes);
}

TEST(StartTextRender, DeliversPagesFromTextRenderThreads) {
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::pair<std::string, RgbaImage>> results;
  std::vector<std::string> thread_names;

  // Several threads at once asking for the same font that nobody has loaded yet.
  constexpr int kJobs = 4;
  // The jobs differ only in their key, so the pictures must be identical and the key alone tells
  // them apart.
  for (int i = 0; i < kJobs; ++i) {
    TextRenderJob job;
    job.key = "text://000000000000000" + std::to_string(i);
    job.text = "Go";
    job.style = style_of(0.3f);
    job.style.font = "Concurrent Font";
    job.width = 160;
    job.height = 90;
    // Captures the test's locals by reference although the threads are detached, so the test has
    // to wait for all deliveries before it returns.
    job.deliver = [&](std::string key, RgbaImage page) {
      // Linux limits a thread name to 16 bytes with the closing zero.
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      std::lock_guard lock(mutex);
      thread_names.emplace_back(name);
      results.emplace_back(std::move(key), std::move(page));
      // Notifying with the lock held keeps the test from seeing the last result, and destroying
      // the condition variable, before this call is done.
      done.notify_one();
    };
    ASSERT_TRUE(start_text_render(std::move(job)).has_value());
  }

  std::unique_lock lock(mutex);
  // The count is checked before sleeping as well, so pages delivered before the wait begins are
  // not missed.
  ASSERT_TRUE(done.wait_for(lock, kv::testing::kPatience, [&] { return results.size() == kJobs; }));
  // The expected page names no font: the listed name is not meant to exist, so the threads should
  // fall back to the built-in one.
  const RgbaImage expected = render_text_image("Go", style_of(0.3f), 160, 90);
  std::vector<std::string> keys;
  for (int i = 0; i < kJobs; ++i) {
    EXPECT_EQ(thread_names[i], "text-render");
    EXPECT_EQ(results[i].second.bytes, expected.bytes);
    keys.push_back(results[i].first);
  }
  // Threads may finish in any order, so the keys are sorted before the first and last are
  // compared.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys.front(), "text://0000000000000000");
  EXPECT_EQ(keys.back(), "text://0000000000000003");
}

}  // namespace
}  // namespace kv::text

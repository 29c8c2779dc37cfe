#include <algorithm>
#include <cmath>

#include "text/text.h"

namespace kv::text {

namespace {

// out[i] = max of in[i - r .. i + r] (clipped), for `n` values `stride` apart. Van Herk / Gil-Werman:
// the maximum of each window is the larger of a block-suffix and a block-prefix maximum, so the cost
// does not grow with the radius. `prefix` and `suffix` are scratch space.
void window_max(const uint8_t* in, size_t n, size_t stride, uint8_t* out, size_t r, std::vector<uint8_t>& prefix,
                std::vector<uint8_t>& suffix) {
  r = std::min(r, n);  // a wider window sees the whole line either way
  const size_t k = 2 * r + 1;
  const size_t padded = (n + 2 * r + k - 1) / k * k;
  prefix.assign(padded, 0);
  suffix.assign(padded, 0);
  auto at = [&](size_t i) -> uint8_t { return (i >= r && i - r < n) ? in[(i - r) * stride] : 0; };
  for (size_t i = 0; i < padded; ++i) prefix[i] = (i % k == 0) ? at(i) : std::max(prefix[i - 1], at(i));
  for (size_t i = padded; i-- > 0;) suffix[i] = (i % k == k - 1) ? at(i) : std::max(suffix[i + 1], at(i));
  // The window of output i covers padded positions i .. i + 2r.
  for (size_t i = 0; i < n; ++i) out[i * stride] = std::max(suffix[i], prefix[i + 2 * r]);
}

}  // namespace

CoverageMap dilate_coverage(const CoverageMap& map, uint32_t radius) {
  if (radius == 0 || map.values.empty()) return map;
  const size_t w = map.width, h = map.height;
  CoverageMap rows{map.width, map.height, std::vector<uint8_t>(w * h)};
  CoverageMap out{map.width, map.height, std::vector<uint8_t>(w * h)};
  std::vector<uint8_t> prefix, suffix;
  for (size_t y = 0; y < h; ++y) window_max(&map.values[y * w], w, 1, &rows.values[y * w], radius, prefix, suffix);
  for (size_t x = 0; x < w; ++x) window_max(&rows.values[x], h, w, &out.values[x], radius, prefix, suffix);
  return out;
}

void blend_glyph(RgbaImage& page, const CoverageMap& coverage, std::array<uint8_t, 3> colour, float alpha) {
  const uint32_t w = std::min(page.width, coverage.width);
  const uint32_t h = std::min(page.height, coverage.height);
  if (page.bytes.size() < size_t{4} * page.width * page.height) return;
  if (coverage.values.size() < size_t{coverage.width} * coverage.height) return;
  auto to_byte = [](float v) { return static_cast<uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); };
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t c = coverage.values[size_t{y} * coverage.width + x];
      if (c == 0) continue;
      uint8_t* px = &page.bytes[(size_t{y} * page.width + x) * 4];
      const float a = c / 255.0f * alpha;
      const float d = px[3] / 255.0f;
      const float out = a + d * (1 - a);
      if (!(out > 0)) continue;
      for (int ch = 0; ch < 3; ++ch) px[ch] = to_byte((px[ch] * d * (1 - a) + colour[ch] * a) / out);
      px[3] = to_byte(out * 255);
    }
  }
}

}  // namespace kv::text

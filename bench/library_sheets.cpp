// Contact sheets of the built-in library, rendered by the engine on the GPU:
//   library-contact-sheet.png: every entry's thumbnail (192 x 108, as the library panel shows it)
//     with its index and name under it;
//   library-beat-phases.png: a few Beat entries at the beat phases 0, 0.25, 0.5 and 0.75.
// Usage: library_sheets [folder]   (the folder defaults to the current one)
// Names are drawn with the program's own text rendering and built-in font.
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "app/clip_sources.h"
#include "bench_gpu.h"
#include "engine/engine.h"
#include "library/library.h"
#include "text/text.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uint32_t kThumbW = kv::kPreviewWidth;
constexpr uint32_t kThumbH = kv::kPreviewHeight;
constexpr uint32_t kCaptionH = 22;
constexpr uint32_t kGap = 8;
constexpr uint32_t kColumns = 8;
// Opaque RGBA; whatever no picture covers keeps this colour, so it also shows in the gaps.
constexpr std::array<uint8_t, 4> kBackground = {18, 18, 22, 255};

// A picture held as tightly packed RGBA rows: pixel (x, y) starts at byte (y * width + x) * 4. The
// constructor fills it with the background, put and caption draw into it, and save writes it out.
struct Sheet {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  Sheet(uint32_t w, uint32_t h) : width(w), height(h), rgba(size_t{w} * h * 4) {
    for (size_t i = 0; i < rgba.size(); i += 4) std::copy(kBackground.begin(), kBackground.end(), rgba.begin() + i);
  }
  // Copies a picture in; `alpha` blends it over what is there (text), else it replaces it.
  void put(const uint8_t* pixels, uint32_t w, uint32_t h, uint32_t x0, uint32_t y0, bool alpha) {
    // Rows and columns past the sheet's bottom or right edge are dropped, so a picture that
    // overhangs cannot write outside rgba.
    for (uint32_t y = 0; y < h && y0 + y < height; ++y) {
      for (uint32_t x = 0; x < w && x0 + x < width; ++x) {
        const uint8_t* s = pixels + (size_t{y} * w + x) * 4;
        uint8_t* d = rgba.data() + ((size_t{y0} + y) * width + x0 + x) * 4;
        const float a = alpha ? s[3] / 255.0f : 1.0f;
        // Straight alpha blend; the 0.5 turns the cast's truncation into rounding. Text of value
        // 200 at alpha 128 over background 18 gives 100.4 + 9.0 + 0.5, stored as 109.
        for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(s[c] * a + d[c] * (1.0f - a) + 0.5f);
        // The sheet stays opaque even where the source was transparent.
        d[3] = 255;
      }
    }
  }
  // The text image is requested at one thumbnail's width, so a caption centres under a thumbnail
  // placed at the same x0.
  void caption(const std::string& text, uint32_t x0, uint32_t y0) {
    kv::text::TextStyle style;
    style.size = 0.62f;
    style.align = kv::TextAlign::Center;
    const kv::text::RgbaImage image = kv::text::render_text_image(text, style, kThumbW, kCaptionH);
    put(image.bytes.data(), image.width, image.height, x0, y0, true);
  }
  bool save(const fs::path& path) const {
    auto out = OIIO::ImageOutput::create(path.string());
    if (!out) return false;
    OIIO::ImageSpec spec(int(width), int(height), 4, OIIO::TypeDesc::UINT8);
    // The short-circuit keeps the order open, write, close. The result of close counts too, since
    // a file may only be completed there.
    return out->open(path.string(), spec) && out->write_image(OIIO::TypeDesc::UINT8, rgba.data()) && out->close();
  }
};

kv::gpu::GpuContext& context() { return kv::bench::gpu_context(); }

// Ends the program when no engine can be made, so callers use the result without checking it.
std::unique_ptr<kv::Engine> make_engine(uint32_t w, uint32_t h) {
  auto engine = kv::Engine::create(context(), nullptr, w, h);
  if (!engine) {
    std::fprintf(stderr, "no engine: %s\n", engine.error().c_str());
    std::exit(1);
  }
  kv::connect_clip_sources(**engine);
  return std::move(*engine);
}

// One thumbnail's pixels, from its tile of the engine's atlas.
std::optional<std::vector<uint8_t>> read_tile(const kv::Engine& engine, uint32_t tile) {
  const kv::ThumbnailAtlas& atlas = engine.thumbnail_atlas;
  // Reads back the whole atlas on every call, however small the tile wanted.
  auto bytes = kv::gpu::read_texture_rgba8(context(), atlas.texture().get(), 10s);
  if (!bytes) {
    std::fprintf(stderr, "readback failed: %s\n", bytes.error().c_str());
    return std::nullopt;
  }
  const auto [left, top] = atlas.tile_origin(tile);
  std::vector<uint8_t> pixels(size_t{kThumbW} * kThumbH * 4);
  for (uint32_t row = 0; row < kThumbH; ++row) {
    // Source rows are a full atlas width apart while the copy's rows are only kThumbW apart, so
    // the tile has to be copied row by row.
    const uint8_t* from = bytes->data() + (size_t{top + row} * atlas.width() + left) * 4;
    std::copy(from, from + size_t{kThumbW} * 4, pixels.data() + size_t{row} * kThumbW * 4);
  }
  return pixels;
}

// Returns the entire target, so the caller must pass put the size the engine was created with.
std::optional<std::vector<uint8_t>> read(const kv::RenderTarget& target) {
  auto bytes = kv::gpu::read_texture_rgba8(context(), target.texture.get(), 10s);
  if (!bytes) {
    std::fprintf(stderr, "readback failed: %s\n", bytes.error().c_str());
    return std::nullopt;
  }
  return std::move(*bytes);
}

// Every entry's thumbnail through the engine's thumbnail cache, as the library grid asks for it.
bool contact_sheet(const fs::path& path) {
  auto engine = make_engine(1280, 720);
  kv::Composition empty = kv::default_composition();
  // With the layers stopped, no clip of the default composition plays in the frames that drive the
  // thumbnails.
  for (kv::Layer& layer : empty.layers) layer.stop();
  const auto start = std::chrono::steady_clock::now();
  std::size_t made = 0;
  double elapsed = 1.0;
  // Each round asks for every thumbnail again and then renders one frame to move the pending ones
  // on. After 240 s the sheet is drawn with what there is.
  while (std::chrono::steady_clock::now() - start < 240s) {
    // Restarted each round, so the count is that of the last round and not a sum over rounds.
    made = 0;
    for (std::size_t i = 0; i < kv::kBuiltinLibrarySize; ++i) {
      const kv::LibraryEntry& entry = kv::BUILTIN_LIBRARY[i];
      if (entry.kind.tag == kv::LibraryEntryKind::Tag::Shader && entry.kind.code.empty()) continue;
      if (engine->thumbnail(kv::library_thumbnail_key(i), kv::library_entry_clip(entry))) ++made;
    }
    // Tested after the requests: before the first round nothing has been asked for, and an empty
    // queue would end the loop at once.
    if (engine->pending_thumbnails.empty()) break;
    engine->render_frame(empty, kv::FrameClock{elapsed, 0.0, 120.0f}, 1.0 / 60.0, kv::AudioBands{});
    elapsed += 1.0 / 60.0;
    (void)kv::gpu::wait_for_submitted_work(context(), 10s);
  }
  // Division rounded up, so a partly filled last row gets its space: 17 entries in 8 columns give
  // (17 + 7) / 8 = 3 rows.
  const uint32_t rows = (kv::kBuiltinLibrarySize + kColumns - 1) / kColumns;
  Sheet sheet(kGap + kColumns * (kThumbW + kGap), kGap + rows * (kThumbH + kCaptionH + kGap));
  std::size_t missing = 0;
  for (std::size_t i = 0; i < kv::kBuiltinLibrarySize; ++i) {
    // With 192 x 108 thumbnails a cell is 200 wide and 138 high, so entry 10 (column 2, row 1)
    // lands at x = 408, y = 146.
    const uint32_t x = kGap + uint32_t(i % kColumns) * (kThumbW + kGap);
    const uint32_t y = kGap + uint32_t(i / kColumns) * (kThumbH + kCaptionH + kGap);
    auto it = engine->thumbnails.find(kv::library_thumbnail_key(i));
    // Looks only at what the cache already holds. A tile that is there but fails to read back
    // leaves background and is not counted as missing.
    if (it != engine->thumbnails.end()) {
      if (auto pixels = read_tile(*engine, it->second.tile)) sheet.put(pixels->data(), kThumbW, kThumbH, x, y, false);
    } else {
      ++missing;
      // Entries without a thumbnail, such as shaders with no code, get a plain block in their
      // category's colour.
      const auto [r, g, b] = kv::category_colour(kv::BUILTIN_LIBRARY[i].category);
      std::vector<uint8_t> fill(size_t{kThumbW} * kThumbH * 4);
      for (size_t p = 0; p < fill.size(); p += 4) fill[p] = r, fill[p + 1] = g, fill[p + 2] = b, fill[p + 3] = 255;
      sheet.put(fill.data(), kThumbW, kThumbH, x, y, false);
    }
    sheet.caption(std::to_string(i) + " " + std::string(kv::BUILTIN_LIBRARY[i].name), x, y + kThumbH + 2);
  }
  std::printf("contact sheet: %zu of %zu thumbnails rendered, %zu placeholders\n", made, kv::kBuiltinLibrarySize, missing);
  return sheet.save(path);
}

// A few Beat entries played in a one-layer composition of the thumbnail's size, at four phases.
bool beat_phases(const fs::path& path) {
  // Positions in BUILTIN_LIBRARY: each must stay below its size, and reordering the library
  // changes which entries are shown.
  const std::size_t entries[] = {7, 24, 26, 27, 48, 51, 73, 100};
  const float phases[] = {0.0f, 0.25f, 0.5f, 0.75f};
  // The output is as large as a thumbnail, so its pixels go into the sheet without scaling.
  auto engine = make_engine(kThumbW, kThumbH);
  const uint32_t rows = uint32_t(std::size(entries));
  const uint32_t label_w = kThumbW;
  Sheet sheet(kGap + label_w + 4 * (kThumbW + kGap), kGap + kCaptionH + rows * (kThumbH + kGap));
  for (std::size_t p = 0; p < std::size(phases); ++p) {
    // std::to_string gives six decimals; the first four characters turn 0.250000 into 0.25.
    sheet.caption("beat phase " + std::to_string(phases[p]).substr(0, 4), kGap + label_w + uint32_t(p) * (kThumbW + kGap), 0);
  }
  for (std::size_t row = 0; row < rows; ++row) {
    const kv::LibraryEntry& entry = kv::BUILTIN_LIBRARY[entries[row]];
    const uint32_t y = kGap + kCaptionH + uint32_t(row) * (kThumbH + kGap);
    // Centres the label on the picture's height: 54 - 11 = 43 pixels below the row's top.
    sheet.caption(std::to_string(entries[row]) + " " + std::string(entry.name), kGap, y + kThumbH / 2 - kCaptionH / 2);
    if (entry.kind.tag == kv::LibraryEntryKind::Tag::Shader && entry.kind.code.empty()) continue;
    kv::Composition comp;
    comp.width = kThumbW;
    comp.height = kThumbH;
    comp.bpm = 120.0f;
    kv::add_layer(comp);
    comp.layers[0].clips.assign(1, kv::library_entry_clip(entry));
    comp.columns = 1;
    comp.layers[0].trigger(0);
    engine->sync_composition(comp);
    // Warm up until the shader is built (a generator is at once).
    for (int frame = 0; frame < 600; ++frame) {
      engine->render_frame(comp, kv::FrameClock{1.0, 0.0, 120.0f}, 0.0, kv::AudioBands{});
      (void)kv::gpu::wait_for_submitted_work(context(), 10s);
      // Other kinds need just this one frame. A shader is polled for at most 600 frames, and a
      // failed build ends the wait as well as a finished one.
      if (entry.kind.tag != kv::LibraryEntryKind::Tag::Shader) break;
      auto it = engine->custom_pipelines.find(kv::shader_id(kv::ShaderKind::Generator, entry.kind.code));
      if (it != engine->custom_pipelines.end() && it->second.state != kv::ShaderEntry::State::Pending) break;
      std::this_thread::sleep_for(5ms);
    }
    for (std::size_t p = 0; p < std::size(phases); ++p) {
      // At 120 BPM beat 8 + phase falls (8 + phase) / 2 seconds after the clock's start.
      const double elapsed = (8.0 + phases[p]) / 2.0;
      // The clip's own time is set to match the clock: phase 0.25 puts both at 8.25 / 2 = 4.125 s.
      // The frame step is 0, as each picture is a separate moment.
      comp.layers[0].clip_time = elapsed;
      engine->render_frame(comp, kv::FrameClock{elapsed, 0.0, 120.0f}, 0.0, kv::AudioBands{});
      if (auto pixels = read(engine->output)) {
        sheet.put(pixels->data(), kThumbW, kThumbH, kGap + label_w + uint32_t(p) * (kThumbW + kGap), y, false);
      }
    }
  }
  std::printf("beat phases: %u entries at 4 phases\n", rows);
  return sheet.save(path);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::current_path();
  // The error code keeps a failure here from throwing; an unusable folder shows up when the sheets
  // are saved.
  std::error_code error;
  fs::create_directories(folder, error);
  bool ok = contact_sheet(folder / "library-contact-sheet.png");
  // The call stands left of && so that the second sheet is made even when the first failed.
  ok = beat_phases(folder / "library-beat-phases.png") && ok;
  if (!ok) std::fprintf(stderr, "could not write the sheets into %s\n", folder.string().c_str());
  return ok ? 0 : 1;
}

#include "app/look.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui.h>
#include <imgui_freetype.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <thread>

#include "app/ui_icons.h"
#include "platform/atomic_file.h"
#include "platform/thread.h"
#include "text/system_fonts.h"
#include "text/text.h"

namespace kv {
namespace {

// The toolkit's own font is drawn at this size; what is merged into it matches.
constexpr float kUiFontPixels = 13.0f;
// Marks an atlas that holds the UI font already.
constexpr const char* kBuiltinMergeName = "kavaleon builtin symbols";

// What the toolkit's own font lacks of the program's texts, system messages and user texts:
// Latin extended (with IPA and the combining marks), Greek, Cyrillic, Armenian, Hebrew, Arabic,
// Thai, Georgian, Latin and Greek additional; general punctuation (typographic quotes, dashes,
// ellipsis), currency, letter-like and number forms, arrows, mathematical and technical signs,
// enclosed numbers, box drawing and geometric shapes, miscellaneous symbols and dingbats,
// supplemental arrows, symbols and arrows, and the replacement character.
constexpr ImWchar kTextRanges[] = {
    0x0100, 0x036F, 0x0370, 0x03FF, 0x0400, 0x052F, 0x0530, 0x058F, 0x0590, 0x05FF, 0x0600, 0x06FF,
    0x0E00, 0x0E7F, 0x10A0, 0x10FF, 0x1E00, 0x1FFF, 0x2000, 0x206F, 0x20A0, 0x20CF, 0x2100, 0x218F,
    0x2190, 0x21FF, 0x2200, 0x23FF, 0x2460, 0x24FF, 0x2500, 0x25FF, 0x2600, 0x27BF, 0x27F0, 0x27FF,
    0x2B00, 0x2BFF, 0xFFFD, 0xFFFD, 0,
};

// CJK symbols and punctuation, kana, Hangul letters and the half- and full-width forms.
constexpr ImWchar kCjkBaseRanges[] = {
    0x3000, 0x30FF, 0x3130, 0x318F, 0x31F0, 0x31FF, 0xAC00, 0xD7A3, 0xFF00, 0xFFEF, 0,
};

// The signs the broad fonts lack (the move and stop signs) come from a symbol font: punctuation,
// arrows, technical and geometric signs, symbols and dingbats; but for ✨, which is drawn.
constexpr ImWchar kSignRanges[] = {0x2000, ui::kSparklesGlyph - 1, ui::kSparklesGlyph + 1, 0x2BFF, 0};

// Broad fonts for other scripts, symbol fonts and fonts for CJK, by the names of their files, most
// wanted first (Linux distributions' and Windows' own).
constexpr const char* kScriptFonts[] = {"DejaVuSans", "NotoSans-Regular", "LiberationSans-Regular", "FreeSans",
                                        "segoeui", "arial"};
constexpr const char* kSymbolFonts[] = {"Symbola_hint", "Symbola", "seguisym"};
constexpr const char* kCjkFonts[] = {"DroidSansFallbackFull", "DroidSansFallback", "NotoSansCJKsc-Regular",
                                     "NotoSansSC-Regular", "SourceHanSansSC-Regular", "msyh", "simhei", "malgun"};

// The common ideographs of simplified Chinese and of Japanese with the ranges above: the whole of
// CJK would make the atlas several times larger.
const ImWchar* cjk_ranges() {
  static const ImVector<ImWchar> ranges = [] {
    ImFontAtlas scratch;  // the toolkit's range tables are reached through an atlas
    ImFontGlyphRangesBuilder builder;
    builder.AddRanges(kCjkBaseRanges);
    builder.AddRanges(scratch.GetGlyphRangesChineseSimplifiedCommon());
    builder.AddRanges(scratch.GetGlyphRangesJapanese());
    ImVector<ImWchar> built;
    builder.BuildRanges(&built);
    return built;
  }();
  return ranges.Data;
}

int range_count(const ImWchar* ranges) {
  int count = 0;
  for (; ranges[0] != 0; ranges += 2) ++count;
  return count;
}

ImFontConfig merge_config(const char* name, const ImWchar* ranges) {
  ImFontConfig config;
  config.MergeMode = true;
  config.SizePixels = kUiFontPixels;
  config.OversampleH = 1;  // small glyphs: oversampling would triple the atlas
  config.OversampleV = 1;
  config.PixelSnapH = true;
  config.GlyphRanges = ranges;
  std::strncpy(config.Name, name, sizeof(config.Name) - 1);
  return config;
}

// Only a regular file of a font's size: a pipe named like a font would hold the atlas thread,
// and the window waits for that thread at start.
std::optional<std::vector<char>> read_font_file(const std::filesystem::path& path) {
  Result<std::string> bytes = platform::read_regular_file(path, text::kMaxFontFileBytes);
  if (!bytes || bytes->empty()) return std::nullopt;
  return std::vector<char>(bytes->begin(), bytes->end());
}

// Whether `bytes` build into an atlas: a damaged file would leave the whole atlas unbuilt.
bool builds(std::span<const char> bytes) {
  static constexpr ImWchar kProbe[] = {0x20, 0x20, 0};
  ImFontAtlas trial;
  trial.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  ImFontConfig config;
  config.FontData = const_cast<char*>(bytes.data());
  config.FontDataSize = static_cast<int>(bytes.size());
  config.FontDataOwnedByAtlas = false;  // the atlas copies it
  config.SizePixels = kUiFontPixels;
  config.GlyphRanges = kProbe;
  trial.AddFont(&config);
  return trial.Build();
}

// Merges the first listed and buildable font of `names`; its name, or none.
std::optional<std::string> merge_system_font(ImFontAtlas& atlas, const std::vector<text::SystemFont>& fonts,
                                             std::span<const char* const> names, const ImWchar* ranges) {
  for (const char* name : names) {
    const text::SystemFont* font = text::find_font(fonts, name);
    if (font == nullptr) continue;
    std::optional<std::vector<char>> bytes = read_font_file(font->path);
    if (!bytes || !builds(*bytes)) continue;
    ImFontConfig config = merge_config(font->name.c_str(), ranges);
    config.FontData = bytes->data();
    config.FontDataSize = static_cast<int>(bytes->size());
    config.FontDataOwnedByAtlas = false;  // the atlas copies it
    atlas.AddFont(&config);
    return font->name;
  }
  return std::nullopt;
}

// A glyph the atlas gets beside the fonts' own: a sign beyond the 16-bit characters rendered from
// the symbol font for its stand-in, or a sign drawn here.
struct OwnGlyph {
  ImWchar code = 0;
  int width = 0;  // of the bitmap, in pixels
  int height = 0;
  int left = 0;                // the bitmap's offset from the pen
  std::optional<int> top;      // its top above the baseline; none: centred on the capitals
  float advance = 0.0f;
  std::vector<unsigned char> alpha;  // width * height coverage values, row by row
  int rect = -1;                     // the atlas' custom rectangle that holds it
};

// The wide signs that `font` has, rendered as the toolkit's FreeType builder renders the glyphs it
// merges: the same size request, hinting and render mode.
std::vector<OwnGlyph> render_wide_signs(const ImFontConfig& font) {
  std::vector<OwnGlyph> glyphs;
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return glyphs;
  FT_Face face = nullptr;
  const auto* data = static_cast<const FT_Byte*>(font.FontData);
  if (FT_New_Memory_Face(library, data, font.FontDataSize, font.FontNo, &face) == 0) {
    FT_Size_RequestRec request = {FT_SIZE_REQUEST_TYPE_REAL_DIM, 0, static_cast<FT_Long>(font.SizePixels * 64.0f), 0, 0};
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0 && FT_Request_Size(face, &request) == 0) {
      for (const ui::WideSign& sign : ui::kWideSigns) {
        const FT_UInt index = FT_Get_Char_Index(face, sign.sign);
        if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_NORMAL) != 0) continue;
        if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) continue;
        const FT_Bitmap& bitmap = face->glyph->bitmap;
        if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.width == 0 || bitmap.rows == 0) continue;
        OwnGlyph glyph;
        glyph.code = sign.stand_in;
        glyph.width = static_cast<int>(bitmap.width);
        glyph.height = static_cast<int>(bitmap.rows);
        glyph.left = face->glyph->bitmap_left;
        glyph.top = face->glyph->bitmap_top;
        glyph.advance = std::round(static_cast<float>(face->glyph->advance.x) / 64.0f);  // snapped, as merged glyphs are
        for (int y = 0; y < glyph.height; ++y) {
          const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
          glyph.alpha.insert(glyph.alpha.end(), row, row + glyph.width);
        }
        glyphs.push_back(std::move(glyph));
      }
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return glyphs;
}

// ✨ drawn: a large four-pointed star and two small ones, filled. The fonts draw it as outlined
// stars whose thin rays blur into a smudge at the UI's size.
OwnGlyph drawn_sparkles(float size) {
  OwnGlyph glyph;
  glyph.code = ui::kSparklesGlyph;
  glyph.width = glyph.height = static_cast<int>(std::lround(size * 0.85f));
  glyph.advance = static_cast<float>(glyph.width + 1);
  const float unit = static_cast<float>(glyph.width) / 11.0f;
  struct Star {
    float x, y, radius;
  };
  const Star stars[] = {{4.5f, 6.5f, 4.5f}, {8.8f, 2.3f, 2.3f}, {9.2f, 8.8f, 1.6f}};
  auto inside = [&](float x, float y) {
    for (const Star& star : stars) {
      const float dx = std::abs(x / unit - star.x) / star.radius;
      const float dy = std::abs(y / unit - star.y) / star.radius;
      if (std::pow(dx, 0.7f) + std::pow(dy, 0.7f) <= 1.0f) return true;  // a star with curved sides
    }
    return false;
  };
  constexpr int kSamples = 4;  // per pixel and axis, for smooth edges
  for (int y = 0; y < glyph.height; ++y) {
    for (int x = 0; x < glyph.width; ++x) {
      int covered = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          covered += inside(static_cast<float>(x) + (sx + 0.5f) / kSamples, static_cast<float>(y) + (sy + 0.5f) / kSamples);
        }
      }
      glyph.alpha.push_back(static_cast<unsigned char>(covered * 255 / (kSamples * kSamples)));
    }
  }
  return glyph;
}

// Reserves the atlas room of each glyph, as a glyph of `font` under its code point.
void reserve_own_glyphs(ImFontAtlas& atlas, ImFont* font, std::vector<OwnGlyph>& glyphs) {
  for (OwnGlyph& glyph : glyphs) {
    glyph.rect = atlas.AddCustomRectFontGlyph(font, glyph.code, glyph.width, glyph.height, glyph.advance,
                                              ImVec2(static_cast<float>(glyph.left), 0.0f));
  }
}

// After the build: copies each glyph into its room and sets it on the line, on the baseline the
// builder gave the merged glyphs (the font's ascent, rounded, below the line's top).
void place_own_glyphs(ImFontAtlas& atlas, ImFont& font, const std::vector<OwnGlyph>& glyphs) {
  const float baseline = std::round(font.Ascent);
  const ImFontGlyph* capital = font.FindGlyphNoFallback('H');
  const float middle = capital != nullptr ? (capital->Y0 + capital->Y1) * 0.5f : baseline * 0.6f;
  for (const OwnGlyph& glyph : glyphs) {
    const ImFontAtlasCustomRect* rect = glyph.rect < 0 ? nullptr : atlas.GetCustomRectByIndex(glyph.rect);
    if (rect == nullptr || !rect->IsPacked()) continue;
    for (int y = 0; y < glyph.height; ++y) {
      for (int x = 0; x < glyph.width; ++x) {
        const unsigned char a = glyph.alpha[static_cast<std::size_t>(y * glyph.width + x)];
        const std::size_t at = static_cast<std::size_t>(rect->Y + y) * static_cast<std::size_t>(atlas.TexWidth) + rect->X + x;
        if (atlas.TexPixelsAlpha8 != nullptr) atlas.TexPixelsAlpha8[at] = a;
        if (atlas.TexPixelsRGBA32 != nullptr) atlas.TexPixelsRGBA32[at] = IM_COL32(255, 255, 255, a);
      }
    }
    const float height = static_cast<float>(glyph.height);
    const float y0 = glyph.top ? baseline - static_cast<float>(*glyph.top) : std::round(middle - height * 0.5f);
    for (ImFontGlyph& placed : font.Glyphs) {
      if (placed.Codepoint != glyph.code) continue;
      placed.Y0 = y0;
      placed.Y1 = y0 + height;
    }
  }
}

bool holds_ui_font(const ImFontAtlas& atlas) {
  for (const ImFontConfig& config : atlas.ConfigData) {
    if (std::strcmp(config.Name, kBuiltinMergeName) == 0) return true;
  }
  return false;
}

}  // namespace

UiFonts load_ui_fonts(ImFontAtlas& atlas, const std::vector<text::SystemFont>& fonts) {
  UiFonts loaded;
  std::vector<OwnGlyph> own;
  if (!holds_ui_font(atlas)) {
    // FreeType reads damaged files safely, where the toolkit's own reader may crash.
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    if (atlas.Fonts.empty()) atlas.AddFontDefault();

    const std::span<const uint8_t> builtin = text::builtin_font_bytes();
    ImFontConfig config = merge_config(kBuiltinMergeName, kTextRanges);
    config.FontData = const_cast<uint8_t*>(builtin.data());
    config.FontDataSize = static_cast<int>(builtin.size());
    config.FontDataOwnedByAtlas = false;  // the atlas copies it
    atlas.AddFont(&config);
    loaded.merged.push_back("built-in");
    loaded.ranges += range_count(kTextRanges);

    // Where the built-in font has a glyph it stays: the first merged font wins.
    if (std::optional<std::string> name = merge_system_font(atlas, fonts, kScriptFonts, kTextRanges)) {
      loaded.merged.push_back(std::move(*name));
      loaded.ranges += range_count(kTextRanges);
    }
    if (std::optional<std::string> name = merge_system_font(atlas, fonts, kSymbolFonts, kSignRanges)) {
      loaded.merged.push_back(std::move(*name));
      loaded.ranges += range_count(kSignRanges);
      own = render_wide_signs(atlas.ConfigData.back());  // the atlas' own copy of the font
    }
    if (std::optional<std::string> name = merge_system_font(atlas, fonts, kCjkFonts, cjk_ranges())) {
      loaded.merged.push_back(std::move(*name));
      loaded.ranges += range_count(cjk_ranges());
    }
    own.push_back(drawn_sparkles(kUiFontPixels));
    reserve_own_glyphs(atlas, atlas.Fonts[0], own);
    if (atlas.Build()) place_own_glyphs(atlas, *atlas.Fonts[0], own);
  }
  unsigned char* pixels = nullptr;
  atlas.GetTexDataAsRGBA32(&pixels, &loaded.atlas_width, &loaded.atlas_height);
  if (!atlas.Fonts.empty()) loaded.glyphs = atlas.Fonts[0]->Glyphs.Size;
  return loaded;
}

namespace {

// The thread building the UI font; joined when the last copy of the waiting call goes.
struct FontBuild {
  std::thread thread;
  ~FontBuild() { wait(); }
  void wait() {
    if (thread.joinable()) thread.join();
  }
};

}  // namespace

std::function<void()> apply_look_in_background(ImGuiContext* gui) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(gui);
  ImGui::StyleColorsDark();
  ImGui::GetStyle().Colors[ImGuiCol_Header] =
      ImVec4(kAccentGreen[0] / 255.0f, kAccentGreen[1] / 255.0f, kAccentGreen[2] / 255.0f, 153.0f / 255.0f);
  // Drop-down lists, menus and hover texts hide what lies under them, so their entries read clearly.
  ImGui::GetStyle().Colors[ImGuiCol_PopupBg].w = 1.0f;
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  ImGui::SetCurrentContext(previous);
  return load_ui_fonts_in_background(*atlas);
}

std::function<void()> load_ui_fonts_in_background(ImFontAtlas& atlas) {
  auto build = std::make_shared<FontBuild>();
  auto body = [&atlas] { load_ui_fonts(atlas, text::system_fonts()); };
  auto started = platform::start_named_thread("font-atlas", body, "failed to spawn font atlas thread");
  if (started) {
    build->thread = std::move(*started);
  } else {
    body();  // no thread to spare: built here
  }
  return [build] { build->wait(); };
}

void apply_look(ImGuiContext* gui) { apply_look_in_background(gui)(); }

}  // namespace kv

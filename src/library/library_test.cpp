// The built-in library table: its fixed rows, its categories and names, the bodies three rows
// share, the thumbnail keys, the clip of each kind of entry and the grid's filter.
#include "library/library.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "library/library_shaders.h"

namespace kv {
namespace {

const LibraryEntry& entry(std::size_t index) { return BUILTIN_LIBRARY.at(index); }

// Pins rows 0 to 8, the only ones that are not shader clips. The later tests start their shader
// loops at 9, so this boundary must hold for them to cover the right rows.
TEST(BuiltinLibrary, FirstNineRowsAreTheTextClipAndTheGenerators) {
  struct Row {
    const char* name;
    const char* category;
    float param_a;
  };
  const Row rows[] = {{"Text / Lyrics", "Basic", 0.3f}, {"Solid Color", "Basic", 0.5f}, {"Plasma", "Basic", 0.5f},
                      {"Bars", "Basic", 0.5f},          {"Tunnel", "Tunnels", 0.5f},    {"Checker", "Basic", 0.5f},
                      {"Noise", "Retro", 0.5f},         {"Strobe", "Beat", 0.2f},       {"Gradient", "Backgrounds", 0.5f}};
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entry(i).name, rows[i].name);
    EXPECT_EQ(entry(i).category, rows[i].category);
    EXPECT_EQ(entry(i).param_a, rows[i].param_a);
    // param_b has no column in the table above since it follows from the index: 0.5 for the text
    // row, 0 for the others.
    EXPECT_EQ(entry(i).param_b, i == 0 ? 0.5f : 0.0f);
    if (i == 0) {
      EXPECT_EQ(entry(i).kind.tag, LibraryEntryKind::Tag::Text);
    } else {
      EXPECT_EQ(entry(i).kind.tag, LibraryEntryKind::Tag::Generator);
      // Generators start at row 1, so the offset is one: row 1 must hold kAllGenerators[0] and row
      // 8 kAllGenerators[7]. Reordering that list without the table fails here.
      EXPECT_EQ(entry(i).kind.generator, kAllGenerators[i - 1]);
    }
  }
  for (std::size_t i = 9; i < kBuiltinLibrarySize; ++i) EXPECT_EQ(entry(i).kind.tag, LibraryEntryKind::Tag::Shader) << i;
  for (const LibraryEntry& e : BUILTIN_LIBRARY) {
    EXPECT_EQ(e.speed, 1.0f) << e.name;
    EXPECT_EQ(e.color, (Color{1.0f, 1.0f, 1.0f})) << e.name;
  }
}

// Checks rows that are easy to mix up. Rows 9 and 90 draw with one body, yet their second knobs
// differ: Hue starting at 0 against Segments starting at 0.3. Labels and starting values therefore
// belong to the row, not to the body.
TEST(BuiltinLibrary, TellingShaderRowsAreExact) {
  struct Row {
    std::size_t index;
    const char* name;
    const char* knob_a;
    const char* knob_b;
    float param_a, param_b;
  };
  const Row rows[] = {
      {9, "Neon Hex Tunnel", "Speed", "Hue", 0.5f, 0.0f},    {90, "Hex Tunnel", "Speed", "Segments", 0.4f, 0.3f},
      {42, "Iso Cubes", "Scale", "Hue", 0.4f, 0.6f},         {93, "Isometric Cubes", "Density", "Rate", 0.4f, 0.4f},
      {41, "Moire", "Frequency", "Detune", 0.3f, 0.3f},      {118, "Moir\u00e9", "Frequency", "Detune", 0.4f, 0.3f},
      {12, "Starfield", "Speed", "Beat Flash", 0.3f, 0.5f},  {24, "Beat Rings", "Spread", "Size", 0.6f, 0.5f},
      {29, "Synthwave", "Speed", "Grid Color", 0.3f, 0.0f},  {53, "Test Card", "Static", "Beat Glitch", 0.2f, 0.5f},
      {55, "Twilight City", "Speed", "Sky Hue", 0.3f, 0.0f}, {83, "Fireflies", "Count", "Blink", 0.4f, 0.5f},
      {97, "Plasma Veins", "Scale", "Width", 0.4f, 0.4f},    {101, "Bar Meter Wave", "Bars", "Wave", 0.4f, 0.3f},
      {105, "Pixel Fire", "Resolution", "Speed", 0.4f, 0.4f}, {108, "Desert Sunset", "Haze", "Sun", 0.5f, 0.5f},
      {123, "Interference", "Frequency", "Spread", 0.4f, 0.4f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const LibraryEntry& e = entry(row.index);
    EXPECT_EQ(e.name, row.name);
    EXPECT_EQ(e.kind.knob_a, row.knob_a);
    EXPECT_EQ(e.kind.knob_b, row.knob_b);
    EXPECT_EQ(e.param_a, row.param_a);
    EXPECT_EQ(e.param_b, row.param_b);
  }
  // "Beat Rings" has the highest starting knob A of the shaders; all lie in the table's ranges.
  for (std::size_t i = 9; i < kBuiltinLibrarySize; ++i) {
    EXPECT_TRUE(entry(i).param_a >= 0.2f && entry(i).param_a <= 0.6f) << i << " " << entry(i).param_a;
    EXPECT_TRUE(entry(i).param_b >= 0.0f && entry(i).param_b <= 0.8f) << i << " " << entry(i).param_b;
    EXPECT_LE(entry(i).param_a, entry(24).param_a) << i;
  }
}

// Compares whole maps, so a misspelt or extra category fails just as a wrong count does. The nine
// counts add up to 128, the table's size; moving a row to another category changes two of them.
TEST(BuiltinLibrary, CategoriesCountsAndDistinctNames) {
  const std::map<std::string, std::size_t> expected = {{"Basic", 5},  {"Tunnels", 16},  {"Geometric", 28},
                                                       {"Organic", 21}, {"Beat", 19},    {"Retro", 15},
                                                       {"Scenes", 9},  {"Particles", 6}, {"Backgrounds", 9}};
  std::map<std::string, std::size_t> counts;
  std::set<std::string_view> names;
  for (const LibraryEntry& e : BUILTIN_LIBRARY) {
    ++counts[std::string(e.category)];
    EXPECT_TRUE(names.insert(e.name).second) << "twice: " << e.name;
  }
  EXPECT_EQ(counts, expected);
  std::size_t total = 0;
  // Ties the category list to the counts. `at` throws for a listed category without a count, and a
  // category left out of the list makes the sum fall short: without Particles it would be 122.
  for (std::string_view category : kLibraryCategories) total += expected.at(std::string(category));
  EXPECT_EQ(total, kBuiltinLibrarySize);
}

// Each of the 116 bodies serves its own row, except the three rows that share an earlier one.
TEST(BuiltinLibrary, EveryShaderRowHasItsBodyAndThreeShareOne) {
  std::string missing;
  for (std::size_t i = 9; i < kBuiltinLibrarySize; ++i) {
    if (entry(i).kind.code.empty() || entry(i).kind.knob_a.empty() || entry(i).kind.knob_b.empty()) {
      missing += " " + std::to_string(i);
    }
  }
  EXPECT_TRUE(missing.empty()) << "shader rows without a body file:" << missing;

  const std::pair<std::size_t, std::size_t> shared[] = {{90, 9}, {93, 42}, {118, 41}};
  for (auto [row, body] : shared) {
    EXPECT_EQ(library_body_index(row), body);
    // No file may begin with "090_", "093_" or "118_": the lookup by index finds nothing for a
    // sharing row, and its code must equal that of the earlier row.
    EXPECT_EQ(library_shader(static_cast<int>(row)), nullptr) << "row " << row << " has a file of its own";
    EXPECT_EQ(entry(row).kind.code, entry(body).kind.code) << row;
  }
  // Maps each distinct code to the first row that has it. Rows are visited in ascending order, so
  // the stored row is the lowest one, which is what library_body_index must return for a later
  // duplicate.
  std::map<std::string_view, std::size_t> rows_of_body;
  for (std::size_t i = 9; i < kBuiltinLibrarySize; ++i) {
    if (entry(i).kind.code.empty()) continue;
    auto [it, fresh] = rows_of_body.emplace(entry(i).kind.code, i);
    // When row 93 arrives, its code is already stored with 42, and the check passes because
    // library_body_index(93) is 42. The same text pasted into two files of different index would
    // fail.
    EXPECT_TRUE(fresh || library_body_index(i) == it->second) << "rows " << it->second << " and " << i << " share a body";
  }
  // Every body file belongs to a shader row of its own index.
  for (const LibraryShaderSource& source : library_shader_sources()) {
    const int index = std::stoi(std::string(source.file.substr(0, 3)));
    EXPECT_TRUE(index >= 9 && index < int(kBuiltinLibrarySize)) << source.file;
    // A file numbered 90 would fail here, because that row's body index is 9.
    EXPECT_EQ(library_body_index(std::size_t(index)), std::size_t(index)) << source.file;
  }
}

// The 7 fills bits 44 to 46 and the index stays in the low bits, so the keys of different rows
// differ and bit 63 stays clear. Row 127, the last, gives the base plus 127.
TEST(BuiltinLibrary, ThumbnailKeysSitAboveEveryOtherKind) {
  EXPECT_EQ(library_thumbnail_key(0), 7ull * (1ull << 44));
  EXPECT_EQ(library_thumbnail_key(127), 7ull * (1ull << 44) + 127);
  EXPECT_EQ(library_thumbnail_key(127) >> 63, 0u) << "clip keys have bit 63 set; library keys never";
}

TEST(BuiltinLibrary, EntryClipOfEachKind) {
  const Clip text = library_entry_clip(entry(0));
  EXPECT_EQ(text.name, "Text / Lyrics");
  EXPECT_EQ(text.param_a, 0.3f);
  EXPECT_EQ(text.param_b, 0.5f);
  ASSERT_EQ(text.source.kind(), ClipSource::Kind::Text);
  EXPECT_EQ(std::get<TextClip>(text.source), default_text_clip());
  EXPECT_EQ(std::get<TextClip>(text.source).text, "YOUR TEXT");

  const Clip strobe = library_entry_clip(entry(7));
  EXPECT_EQ(strobe.source, ClipSource(Generator::Strobe));
  EXPECT_EQ(strobe.name, "Strobe");
  EXPECT_EQ(strobe.param_a, 0.2f);
  EXPECT_EQ(strobe.playback, (Playback{LoopMode::loop(), 0.0f, 1.0f, false}));
  EXPECT_TRUE(strobe.effects.empty());

  const Clip hex = library_entry_clip(entry(90));
  ASSERT_EQ(hex.source.kind(), ClipSource::Kind::Shader);
  const CustomShader& shader = std::get<CustomShader>(hex.source);
  EXPECT_EQ(shader.name, "Hex Tunnel");
  EXPECT_EQ(shader.prompt, "Library: Hex Tunnel");
  // Row 90 is a telling case because it borrows its body: the code must be row 9's while the name,
  // labels and starting values stay its own.
  EXPECT_EQ(shader.code, entry(9).kind.code);
  EXPECT_EQ(shader.param_a, "Speed");
  EXPECT_EQ(shader.param_b, "Segments");
  EXPECT_FALSE(shader.previous);
  EXPECT_EQ(hex.name, "Hex Tunnel");
  EXPECT_EQ(hex.param_a, 0.4f);
  EXPECT_EQ(hex.param_b, 0.3f);
  EXPECT_EQ(hex.speed, 1.0f);
  EXPECT_EQ(hex.color, (Color{1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(hex.playback, (Playback{LoopMode::loop(), 0.0f, 1.0f, false}));
}

// Basic, Scenes and Particles share one colour, so a colour alone does not identify a category.
TEST(BuiltinLibrary, CategoryColours) {
  const std::pair<const char*, std::array<std::uint8_t, 3>> colours[] = {
      {"Beat", {90, 40, 60}},       {"Retro", {80, 40, 90}},   {"Tunnels", {40, 44, 90}},
      {"Organic", {40, 70, 40}},    {"Geometric", {30, 70, 80}}, {"Backgrounds", {70, 60, 30}},
      {"Basic", {50, 50, 60}},      {"Scenes", {50, 50, 60}},  {"Particles", {50, 50, 60}}};
  for (const auto& [category, colour] : colours) EXPECT_EQ(category_colour(category), colour) << category;
}

TEST(BuiltinLibrary, GridFilterBySearchAndCategory) {
  // Lowers the typed text before the call, as the panel does, because the grid lowers only the
  // names. The category is passed as it stands, and the names come out in the order of the
  // returned indices.
  auto names = [](std::optional<std::string_view> category, const std::string& typed) {
    std::vector<std::string> out;
    for (std::size_t i : library_grid_indices(category, unicode_lower(typed))) out.emplace_back(entry(i).name);
    return out;
  };
  EXPECT_EQ(library_grid_indices(std::nullopt, "").size(), kBuiltinLibrarySize);
  EXPECT_EQ(library_grid_indices(std::string_view("Beat"), "").size(), 19u);
  // The panel lowers the search, the grid the names: capitals find the same entries.
  EXPECT_EQ(names(std::nullopt, "lyrics"), std::vector<std::string>{"Text / Lyrics"});
  EXPECT_EQ(names(std::nullopt, "LYRICS"), std::vector<std::string>{"Text / Lyrics"});
  // The fragment matches rows 41 and 118, in table order. The next check adds the accented
  // capital, which must lower to its small form and then leaves out Moire with its plain e.
  EXPECT_EQ(names(std::nullopt, "moir"), (std::vector<std::string>{"Moire", "Moir\u00e9"}));
  EXPECT_EQ(names(std::nullopt, "MOIR\u00c9"), std::vector<std::string>{"Moir\u00e9"});
  // In a category both filters apply.
  EXPECT_EQ(names(std::string_view("Tunnels"), "TUNNEL"),
            (std::vector<std::string>{"Tunnel", "Neon Hex Tunnel", "Ring Tunnel", "Cube Tunnel", "Wire Tunnel", "Hex Tunnel"}));
  EXPECT_TRUE(names(std::string_view("Retro"), "tunnel").empty());
}

}  // namespace
}  // namespace kv

// The built-in library's table and the clips made from it.
#include "library/library.h"

#include "library/library_shaders.h"

namespace kv {
namespace {

// The index is both the row's slot in the table and the key to its body file and fixed knobs. It
// has to be unique and within 9 to 127: a repeat would overwrite one slot and leave another with
// default values.
struct ShaderRow {
  std::size_t index;
  std::string_view name;
  std::string_view category;
};

// Entries 9 to 127, in table order.
constexpr ShaderRow kShaderRows[] = {
    {9, "Neon Hex Tunnel", "Tunnels"},       {10, "Ring Tunnel", "Tunnels"},
    {11, "Square Warp", "Tunnels"},          {12, "Starfield", "Tunnels"},
    {13, "Hypno Spiral", "Tunnels"},         {14, "Kaleido Flower", "Geometric"},
    {15, "Grid Pulse", "Geometric"},         {16, "Triangle Mosaic", "Geometric"},
    {17, "Radar", "Geometric"},              {18, "Honeycomb", "Geometric"},
    {19, "Liquid Marble", "Organic"},        {20, "Aurora", "Organic"},
    {21, "Lava Blobs", "Organic"},           {22, "Storm Clouds", "Organic"},
    {23, "Ocean Dusk", "Organic"},           {24, "Beat Rings", "Beat"},
    {25, "EQ Bars", "Beat"},                 {26, "Flash Grid", "Beat"},
    {27, "Pulse Orb", "Beat"},               {28, "Oscilloscope", "Beat"},
    {29, "Synthwave", "Retro"},              {30, "VHS", "Retro"},
    {31, "Pixel Rain", "Retro"},             {32, "Glitch Blocks", "Retro"},
    {33, "Bokeh", "Backgrounds"},            {34, "Sparkles", "Backgrounds"},
    {35, "Wormhole", "Tunnels"},             {36, "Cube Tunnel", "Tunnels"},
    {37, "Light Speed", "Tunnels"},          {38, "Voronoi Cells", "Geometric"},
    {39, "Sacred Geometry", "Geometric"},    {40, "Truchet Pipes", "Geometric"},
    {41, "Moire", "Geometric"},              {42, "Iso Cubes", "Geometric"},
    {43, "Fire", "Organic"},                 {44, "Electric", "Organic"},
    {45, "Caustics", "Organic"},             {46, "Smoke", "Organic"},
    {47, "Ink Drops", "Organic"},            {48, "Shockwave", "Beat"},
    {49, "Laser Show", "Beat"},              {50, "Confetti", "Beat"},
    {51, "Kick Bars", "Beat"},               {52, "Retro Sun", "Retro"},
    {53, "Test Card", "Retro"},              {54, "Arcade Dots", "Retro"},
    {55, "Twilight City", "Scenes"},         {56, "Mountains", "Scenes"},
    {57, "Rainfall", "Scenes"},              {58, "Nebula", "Backgrounds"},
    {59, "Gradient Waves", "Backgrounds"},   {60, "Stargate", "Tunnels"},
    {61, "Wire Tunnel", "Tunnels"},          {62, "Speed Lines", "Tunnels"},
    {63, "Rotating Squares", "Geometric"},   {64, "Hex Pulse", "Geometric"},
    {65, "Chevrons", "Geometric"},           {66, "Phyllotaxis", "Geometric"},
    {67, "Op Art", "Geometric"},             {68, "Plasma Ball", "Organic"},
    {69, "Jellyfish", "Organic"},            {70, "Hearts", "Organic"},
    {71, "Lava Lamp", "Organic"},            {72, "Cell Division", "Organic"},
    {73, "Beat Squares", "Beat"},            {74, "Pendulum", "Beat"},
    {75, "Bounce Ball", "Beat"},             {76, "Radial EQ", "Beat"},
    {77, "Heartbeat", "Beat"},               {78, "Copper Bars", "Retro"},
    {79, "Boing Ball", "Retro"},             {80, "Underwater", "Scenes"},
    {81, "Desert Dunes", "Scenes"},          {82, "Night Forest", "Scenes"},
    {83, "Fireflies", "Particles"},          {84, "Snow", "Particles"},
    {85, "Embers", "Particles"},             {86, "Swarm", "Particles"},
    {87, "Bubbles", "Particles"},            {88, "Soft Blobs", "Backgrounds"},
    {89, "Color Drift", "Backgrounds"},      {90, "Hex Tunnel", "Tunnels"},
    {91, "Neon Highway", "Tunnels"},         {92, "Vortex Rings", "Tunnels"},
    {93, "Isometric Cubes", "Geometric"},    {94, "Voronoi Shards", "Geometric"},
    {95, "Sacred Rings", "Geometric"},       {96, "Chevron Flow", "Geometric"},
    {97, "Plasma Veins", "Organic"},         {98, "Ink Bloom", "Organic"},
    {99, "Coral Growth", "Organic"},         {100, "Kick Burst", "Beat"},
    {101, "Bar Meter Wave", "Beat"},         {102, "Pulse Grid", "Beat"},
    {103, "Beat Shatter", "Beat"},           {104, "CRT Test Card", "Retro"},
    {105, "Pixel Fire", "Retro"},            {106, "Vector Grid", "Retro"},
    {107, "City Skyline", "Scenes"},         {108, "Desert Sunset", "Scenes"},
    {109, "Rain Window", "Scenes"},          {110, "Ember Rise", "Particles"},
    {111, "Gradient Wash", "Backgrounds"},   {112, "Slow Nebula", "Backgrounds"},
    {113, "Log Spiral", "Geometric"},        {114, "Double Helix", "Geometric"},
    {115, "Fibonacci Dots", "Geometric"},    {116, "Spiral Arms", "Tunnels"},
    {117, "Twisted Ribbons", "Organic"},     {118, "Moir\u00e9", "Geometric"},
    {119, "Op Art Checks", "Retro"},         {120, "Truchet Tiles", "Geometric"},
    {121, "Star Tiling", "Geometric"},       {122, "Woven Bands", "Geometric"},
    {123, "Interference", "Organic"},        {124, "Circuit Board", "Retro"},
    {125, "Zebra Warp", "Organic"},          {126, "Kaleido Lattice", "Geometric"},
    {127, "Diamond Lattice", "Geometric"},
};
// 128 entries less the text clip and the eight generators make 119 rows. This counts rows and
// doesn't look at their indices.
static_assert(std::size(kShaderRows) == kBuiltinLibrarySize - 9);

// Rows whose knob labels and starting values are fixed here, whatever their body file says.
struct FixedKnobs {
  // This is the entry's own index, not that of its body, so entries with the same code can differ:
  // 9 offers Speed and Hue, 90 offers Speed and Segments.
  std::size_t index;
  std::string_view knob_a, knob_b;
  float param_a, param_b;
};
constexpr FixedKnobs kFixedKnobs[] = {
    {9, "Speed", "Hue", 0.5f, 0.0f},           {90, "Speed", "Segments", 0.4f, 0.3f},
    {42, "Scale", "Hue", 0.4f, 0.6f},          {93, "Density", "Rate", 0.4f, 0.4f},
    {41, "Frequency", "Detune", 0.3f, 0.3f},   {118, "Frequency", "Detune", 0.4f, 0.3f},
    {12, "Speed", "Beat Flash", 0.3f, 0.5f},   {24, "Spread", "Size", 0.6f, 0.5f},
    {29, "Speed", "Grid Color", 0.3f, 0.0f},   {53, "Static", "Beat Glitch", 0.2f, 0.5f},
    {55, "Speed", "Sky Hue", 0.3f, 0.0f},      {83, "Count", "Blink", 0.4f, 0.5f},
    {97, "Scale", "Width", 0.4f, 0.4f},        {101, "Bars", "Wave", 0.4f, 0.3f},
    {105, "Resolution", "Speed", 0.4f, 0.4f},  {108, "Haze", "Sun", 0.5f, 0.5f},
    {123, "Frequency", "Spread", 0.4f, 0.4f},
};

// Sets only what the tile and the knobs need; the text and its style come from default_text_clip()
// when a clip is made.
LibraryEntry text_entry() {
  LibraryEntry entry;
  entry.kind.tag = LibraryEntryKind::Tag::Text;
  entry.name = "Text / Lyrics";
  entry.category = "Basic";
  entry.param_a = 0.3f;
  entry.param_b = 0.5f;
  return entry;
}

LibraryEntry generator_entry(Generator generator, std::string_view category) {
  LibraryEntry entry;
  entry.kind.tag = LibraryEntryKind::Tag::Generator;
  entry.kind.generator = generator;
  // The entry keeps a view, so the characters of the name have to live as long as the table.
  entry.name = display_name(generator);
  entry.category = category;
  entry.param_a = generator == Generator::Strobe ? 0.2f : 0.5f;
  entry.param_b = 0.0f;
  return entry;
}

// Fills the entry in two layers: the body file gives code, labels and starting values, then a row
// of kFixedKnobs, where there is one, replaces the labels and values but not the code.
LibraryEntry shader_entry(const ShaderRow& row) {
  LibraryEntry entry;
  entry.kind.tag = LibraryEntryKind::Tag::Shader;
  entry.name = row.name;
  entry.category = row.category;
  // The body index is what lets entry 90 load the code of entry 9. A null result leaves code and
  // labels empty and the knobs at 0.5 and 0.0, and the entry still takes its slot.
  if (const LibraryShaderSource* body = library_shader(static_cast<int>(library_body_index(row.index)))) {
    entry.kind.code = body->code;
    entry.kind.knob_a = body->knob_a;
    entry.kind.knob_b = body->knob_b;
    entry.param_a = body->param_a;
    entry.param_b = body->param_b;
  }
  // This has to follow the body's values so that the fixed ones win. The scan doesn't stop at a
  // match, so of two rows with the same index the later one would count.
  for (const FixedKnobs& fixed : kFixedKnobs) {
    if (fixed.index != row.index) continue;
    entry.kind.knob_a = fixed.knob_a;
    entry.kind.knob_b = fixed.knob_b;
    entry.param_a = fixed.param_a;
    entry.param_b = fixed.param_b;
  }
  return entry;
}

std::array<LibraryEntry, kBuiltinLibrarySize> make_table() {
  std::array<LibraryEntry, kBuiltinLibrarySize> table;
  table[0] = text_entry();
  constexpr std::array<std::string_view, kGeneratorCount> kGeneratorCategories = {
      "Basic", "Basic", "Basic", "Tunnels", "Basic", "Retro", "Beat", "Backgrounds"};
  // Categories pair with kAllGenerators by position, so both lists have to keep the same order.
  // Eight generators fill slots 1 to 8; a ninth would land in slot 9 and be overwritten by the
  // first shader row.
  for (std::size_t g = 0; g < kGeneratorCount; ++g) table[1 + g] = generator_entry(kAllGenerators[g], kGeneratorCategories[g]);
  for (const ShaderRow& row : kShaderRows) table[row.index] = shader_entry(row);
  return table;
}

}  // namespace

// Filled by a function call at static initialisation. C++ leaves the order between source files
// open, so a static initialiser elsewhere can't rely on finding the entries here.
const std::array<LibraryEntry, kBuiltinLibrarySize> BUILTIN_LIBRARY = make_table();

// For example, 118 gives 41, so both moire entries run the same code. Other values come back
// unchanged and without a range check.
std::size_t library_body_index(std::size_t index) {
  switch (index) {
    case 90: return 9;
    case 93: return 42;
    case 118: return 41;
    default: return index;
  }
}

// Returns a new value at each call, so editing one clip's text doesn't change the next clip made.
TextClip default_text_clip() {
  TextClip text;
  text.text = "YOUR TEXT";
  text.font.clear();
  text.size = 0.16f;
  text.align = TextAlign::Center;
  text.bold = true;
  text.outline = 0.0f;
  text.shadow = true;
  text.motion = TextMotion::Fade;
  text.advance = LineAdvance::all();
  return text;
}

// The switch sets what depends on the kind, and the lines after it set what the kinds have in
// common. That order matters for text, where the whole clip is replaced and anything set earlier
// would be lost.
Clip library_entry_clip(const LibraryEntry& entry) {
  Clip clip;
  switch (entry.kind.tag) {
    case LibraryEntryKind::Tag::Text: clip = Clip::text(default_text_clip()); break;
    case LibraryEntryKind::Tag::Shader: {
      CustomShader shader;
      shader.name = std::string(entry.name);
      shader.prompt = "Library: " + std::string(entry.name);
      // Code and labels are copied into strings, so the clip owns its text and can be edited apart
      // from the table.
      shader.code = std::string(entry.kind.code);
      // In the shader, param_a and param_b are the knobs' labels; the clip's members of the same
      // names, set below, are their values.
      shader.param_a = std::string(entry.kind.knob_a);
      shader.param_b = std::string(entry.kind.knob_b);
      clip.source = std::move(shader);
      clip.playback = Playback{LoopMode::loop(), 0.0f, 1.0f, false};
      break;
    }
    case LibraryEntryKind::Tag::Generator:
      clip.source = entry.kind.generator;
      clip.playback = Playback{LoopMode::loop(), 0.0f, 1.0f, false};
      break;
  }
  clip.name = std::string(entry.name);
  clip.param_a = entry.param_a;
  clip.param_b = entry.param_b;
  clip.speed = entry.speed;
  clip.color = entry.color;
  return clip;
}

// The comparison is exact, case included. Basic, Scenes and Particles have no line here and get
// the last colour, as an unknown category does.
std::array<std::uint8_t, 3> category_colour(std::string_view category) {
  if (category == "Beat") return {90, 40, 60};
  if (category == "Retro") return {80, 40, 90};
  if (category == "Tunnels") return {40, 44, 90};
  if (category == "Organic") return {40, 70, 40};
  if (category == "Geometric") return {30, 70, 80};
  if (category == "Backgrounds") return {70, 60, 30};
  return {50, 50, 60};
}

bool library_entry_shown(const LibraryEntry& entry, std::optional<std::string_view> category,
                         std::string_view lowered_search) {
  if (category && entry.category != *category) return false;
  // Only the name is lowered here, so the search has to arrive in lower case: "fire" finds Fire,
  // Fireflies and Pixel Fire, while "Fire" would find nothing.
  return lowered_search.empty() || unicode_lower(entry.name).find(lowered_search) != std::string::npos;
}

// The numbers are table indices, not grid positions. Particles with an empty search gives 83 to 87
// and then 110, so the sixth tile is entry 110. With no match the vector is empty.
std::vector<std::size_t> library_grid_indices(std::optional<std::string_view> category,
                                              std::string_view lowered_search) {
  std::vector<std::size_t> shown;
  for (std::size_t i = 0; i < BUILTIN_LIBRARY.size(); ++i) {
    if (library_entry_shown(BUILTIN_LIBRARY[i], category, lowered_search)) shown.push_back(i);
  }
  return shown;
}

}  // namespace kv

/*
 * Checks the JSON text of a composition in both directions: the exact characters written, and the
 * equality of what is read back. Two builders supply the data, a small composition whose full text
 * is spelled out and a rich one that covers many kinds of clip, effect and setting. Most tests
 * change one of these, write it, parse the text and compare either values or fragments of the
 * text. The remaining cases cover numbers at the edge of the float range, paths that are not UTF-8
 * and long chains of shader versions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/composition.h"
#include "model/json.h"

namespace kv {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Compared character for character, so the two-space indent, the order of members and the ".0" on
// whole floats are all part of the expectation. It also fixes the form of empty things: [] for a
// list without effects, null for an empty cell and for a layer without a side.
const char* const kOneLayerTwoColumns = R"json({
  "name": "Untitled",
  "width": 1280,
  "height": 720,
  "columns": 2,
  "layers": [
    {
      "id": 1,
      "name": "Layer 1",
      "clips": [
        {
          "name": "Plasma",
          "source": {
            "Generator": "Plasma"
          },
          "speed": 0.6,
          "param_a": 0.5,
          "param_b": 0.0,
          "color": [
            1.0,
            1.0,
            1.0
          ],
          "effects": [],
          "playback": {
            "mode": "Loop",
            "in_point": 0.0,
            "out_point": 1.0,
            "reverse": false
          }
        },
        null
      ],
      "opacity": 1.0,
      "blend": "Normal",
      "bypass": false,
      "solo": false,
      "transform": {
        "x": 0.0,
        "y": 0.0,
        "scale": 1.0,
        "rotation": 0.0,
        "width": 1.0,
        "height": 1.0,
        "crop_left": 0.0,
        "crop_right": 0.0,
        "crop_top": 0.0,
        "crop_bottom": 0.0
      },
      "effects": [],
      "transition_secs": 0.0,
      "ab": null
    }
  ],
  "bpm": 120.0,
  "master_opacity": 1.0,
  "master_effects": [],
  "next_layer_id": 2,
  "crossfader": 0.5
})json";

// Cuts the default composition down to what the text above describes. The name, the Plasma clip
// and its speed of 0.6 come from default_composition(), so changing those defaults means changing
// the expected text too.
Composition one_layer_two_columns() {
  Composition c = default_composition();
  c.columns = 2;
  c.layers.resize(1);
  c.layers[0].clips.resize(2);
  c.layers[0].clips[1].reset();
  // The one layer left has id 1, so the next free id is 2.
  c.next_layer_id = 2;
  return c;
}

TEST(CompositionJson, PrettyFormOfOneLayer) {
  Result<std::string> text = one_layer_two_columns().to_json_pretty();
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, kOneLayerTwoColumns);
  Result<std::string> compact = one_layer_two_columns().to_json();
  ASSERT_TRUE(compact.has_value());
  // Only the start of the compact text is compared. The two searches after it cover the rest: no
  // line break and no space after a colon may occur anywhere.
  EXPECT_TRUE(compact->starts_with(
            R"({"name":"Untitled","width":1280,"height":720,"columns":2,"layers":[{"id":1,"name":"Layer 1","clips":[{"name":"Plasma","source":{"Generator":"Plasma"},"speed":0.6,"param_a":0.5,)"));
  EXPECT_EQ(compact->find('\n'), std::string::npos);
  EXPECT_EQ(compact->find(": "), std::string::npos);
}

TEST(CompositionJson, StarterRoundTrips) {
  for (bool pretty : {true, false}) {
    Composition c = default_composition();
    Result<std::string> first = pretty ? c.to_json_pretty() : c.to_json();
    ASSERT_TRUE(first.has_value());
    Result<Composition> back = parse_composition_json(*first);
    ASSERT_TRUE(back.has_value()) << back.error();
    // Comparing the texts shows that nothing stored was lost or changed on the way through the
    // reader.
    Result<std::string> second = pretty ? back->to_json_pretty() : back->to_json();
    EXPECT_EQ(*first, *second);
    // Runtime members are not stored: the read layer plays nothing.
    EXPECT_FALSE(back->layers[0].playing.has_value());
    EXPECT_EQ(back->layers[0].trigger_count, 0u);
    // Equality also looks at the runtime members, and the default composition has its first layer
    // already playing. Repeating that trigger on the layer read back brings the two level before
    // they are compared.
    back->layers[0].trigger(0);
    EXPECT_EQ(*back, c);
  }
}

// Builds a composition with all six kinds of clip source, given that the default one contains a
// generator, and with both payload forms of the line advance. The clip names and paths are chosen
// to need care in JSON: quotes, line breaks, backslashes and non-ASCII letters.
Composition rich_composition() {
  Composition c = default_composition();
  CustomShader first{"Waves", "blue waves", "fn shade() -> vec4f {\n  return vec4f(1.0);\n}", "Speed", "-", {}};
  // Each replacement keeps the shader it replaces as its previous version, so third holds second
  // and second holds first. This exercises the nested "previous" member.
  CustomShader second = CustomShader::replace_keeping_previous(
      CustomShader{"Waves 2", "faster \"waves\"", "fn shade() {}", "Speed", "Hue", {}}, first);
  CustomShader third = CustomShader::replace_keeping_previous(CustomShader{"Waves 3", "", "", "a", "b", {}}, second);
  c.layers[0].clips[3] = Clip::from_shader(third);
  // The bytes C3 A9 are the UTF-8 form of é. The clip takes its name from the file name without
  // the extension, which the search for the "name" member in the next test relies on.
  c.layers[0].clips[4] = *Clip::from_path("/media/loop \xC3\xA9t\xC3\xA9.mp4");
  c.layers[0].clips[5] = Clip{"win", VideoFile{"C:\\media\\clip.mp4"}, 1, 0, 0, {1, 1, 1}, {}, {}};
  c.layers[0].clips[4]->playback = Playback{LoopMode::every_beats(4), 0.25f, 0.75f, true};
  TextClip text{"Hello\nWorld", "DejaVu Sans", 0.16f, TextAlign::Right, true, 0.5f, true, TextMotion::Wipe,
                LineAdvance::every_seconds(2.5f)};
  c.layers[1].clips[3] = Clip::text(text);
  text.advance = LineAdvance::every_beats(8);
  c.layers[1].clips[4] = Clip::text(text);
  // The four values cover a short decimal, a large exponent, a negative zero and a small exponent.
  c.layers[1].clips[5] = Clip{"isf", IsfClip{"/isf/a.fs", {0.1f, 1e13f, -0.0f, 1e-7f}}, 1, 0, 0, {1, 1, 1}, {}, {}};
  c.layers[1].clips[6] = Clip{"img", ImageFile{"pic.png"}, 1, 0, 0, {1, 1, 1}, {}, {}};
  Effect effect;
  effect.kind = EffectKind::Kaleidoscope;
  effect.beat_sync = true;
  effect.custom = second;
  c.layers[2].effects.push_back(effect);
  c.master_effects.push_back(Effect{EffectKind::Emboss, false, 0.1f, 0.9f, false, std::nullopt});
  c.layers[2].ab = Side::B;
  c.layers[1].ab = Side::A;
  c.layers[2].transform = Transform{0.1f, -0.2f, 1.5f, 45, 2, 0.5f, 0.1f, 0.2f, 0.3f, 0.4f};
  c.layers[2].transition_secs = 1.5f;
  // What is playing is not stored in the file, so it is cleared here; otherwise the composition
  // read back could not equal this one.
  c.layers[0].playing.reset();
  c.layers[0].trigger_count = 0;
  return c;
}

TEST(CompositionJson, EveryKindOfValueRoundTrips) {
  Composition c = rich_composition();
  for (bool pretty : {true, false}) {
    Result<std::string> first = pretty ? c.to_json_pretty() : c.to_json();
    ASSERT_TRUE(first.has_value());
    Result<Composition> back = parse_composition_json(*first);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, c);
    EXPECT_EQ(*first, *(pretty ? back->to_json_pretty() : back->to_json()));
  }
  std::string compact = *c.to_json();
  EXPECT_EQ(compact.find(R"(\u00e9)"), std::string::npos) << "non-ASCII must stay raw";
  EXPECT_NE(compact.find("\"name\":\"loop \xC3\xA9t\xC3\xA9\""), std::string::npos);
  EXPECT_NE(compact.find(R"({"Video":"C:\\media\\clip.mp4"})"), std::string::npos);
  EXPECT_NE(compact.find(R"("prompt":"faster \"waves\"")"), std::string::npos);
  EXPECT_NE(compact.find(R"("code":"fn shade() -> vec4f {\n  return vec4f(1.0);\n}")"), std::string::npos);
  // Comparing values cannot tell -0.0 from 0.0, since the two are equal as floats. The text shows
  // that the sign was kept.
  EXPECT_NE(compact.find(R"("values":[0.1,1e+13,-0.0,1e-7])"), std::string::npos);
  EXPECT_NE(compact.find(R"("advance":{"Seconds":2.5})"), std::string::npos);
  EXPECT_NE(compact.find(R"("advance":{"Beats":8})"), std::string::npos);
  EXPECT_NE(compact.find(R"("mode":{"Beats":4})"), std::string::npos);
  // The closing brace right after beat_sync shows that an effect without a shader gets no "custom"
  // member.
  EXPECT_NE(compact.find(R"("kind":"Emboss","enabled":false,"amount":0.1,"param":0.9,"beat_sync":false})"),
            std::string::npos);
  EXPECT_NE(compact.find(R"("ab":"B")"), std::string::npos);
}

TEST(CompositionJson, PrettyEffectWithShader) {
  Composition c = one_layer_two_columns();
  // A clip has an "effects" line of its own, indented by ten spaces. The search for six spaces at
  // the end of this test would match inside it, so the clip is removed and only the list of the
  // layer can be found.
  c.layers[0].clips[0].reset();
  c.master_effects.push_back(Effect{EffectKind::HueShift, true, 0.5f, 0.5f, false,
                                    CustomShader{"S", "p", "c", "a", "b", {}}});
  std::string text = *c.to_json_pretty();
  EXPECT_NE(text.find(R"(  "master_effects": [
    {
      "kind": "HueShift",
      "enabled": true,
      "amount": 0.5,
      "param": 0.5,
      "beat_sync": false,
      "custom": {
        "name": "S",
        "prompt": "p",
        "code": "c",
        "param_a": "a",
        "param_b": "b"
      }
    }
  ],)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("      \"effects\": [],\n"), std::string::npos);
}

TEST(CompositionJson, Floats) {
  struct Case {
    float value;
    const char* text;
  };
  // Several pairs sit on either side of the switch to exponent form: 1e12 is written out in full
  // while 1e13 becomes 1e+13, and 0.000001 stays plain while 1e-7 does not. The largest finite
  // float and the smallest positive one, 1e-45, are included as well.
  const Case cases[] = {
      {0.1f, "0.1"},          {120.0f, "120.0"},      {1e13f, "1e+13"},     {1e-7f, "1e-7"},
      {-0.0f, "-0.0"},        {0.0f, "0.0"},          {0.6f, "0.6"},        {1.0f, "1.0"},
      {1234.5f, "1234.5"},    {0.000001f, "0.000001"}, {1e12f, "1000000000000.0"},
      {1.5e-7f, "1.5e-7"},    {2.5e20f, "2.5e+20"},   {-3.25f, "-3.25"},    {0.05f, "0.05"},
      {3.4028235e38f, "3.4028235e+38"},              {1e-45f, "1e-45"},    {16777216.0f, "16777216.0"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(json::format_f32(k.value), k.text);
    // Reads back as exactly the same value.
    Composition c = one_layer_two_columns();
    c.bpm = k.value;
    Result<Composition> back = parse_composition_json(*c.to_json());
    ASSERT_TRUE(back.has_value());
    // Needed besides the comparison of values, because -0.0 == 0.0 holds and a lost sign would go
    // unnoticed.
    EXPECT_EQ(std::signbit(back->bpm), std::signbit(k.value));
    EXPECT_EQ(back->bpm, k.value) << k.text;
  }
}

TEST(CompositionJson, NonFiniteValuesAreNeverWrittenAsNull) {
  Composition c = one_layer_two_columns();
  c.layers[0].clips[0]->param_a = kInf;
  c.layers[0].clips[0]->color[1] = std::numeric_limits<float>::quiet_NaN();
  c.layers[0].transform.scale = -kInf;
  c.bpm = kInf;
  // Besides adding an infinite list value, this fills the second cell. An empty cell is written as
  // null and would make the search below fail.
  c.layers[0].clips[1] = Clip{"isf", IsfClip{"a.fs", {1, kInf}}, 1, 0, 0, {1, 1, 1}, {}, {}};
  std::string text = *c.to_json();
  std::string without_side = text;
  // Removes the one null that is expected, the missing side of the single layer. The fragment
  // "ab":null is 9 characters long.
  without_side.erase(without_side.find("\"ab\":null"), 9);
  EXPECT_EQ(without_side.find("null"), std::string::npos) << text;
  Result<Composition> back = parse_composition_json(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->layers[0].clips[0]->param_a, 0.5f);
  EXPECT_EQ(back->layers[0].clips[0]->color[1], 1.0f);
  // The fallback of a transform member is its value in a default Transform, which is 1.0 for
  // scale.
  EXPECT_EQ(back->layers[0].transform.scale, 1.0f);
  EXPECT_EQ(back->bpm, 120.0f);
  EXPECT_EQ(std::get<IsfClip>(back->layers[0].clips[1]->source).values, (std::vector<float>{1, 0}));
}

TEST(CompositionJson, ValuesBeyondTheFloatRangeReadAsTheFieldFallback) {
  std::string text = *one_layer_two_columns().to_json();
  // Works on its own copy and changes the first match only. A fragment that is not found makes
  // std::string::replace throw, so a change of the written form cannot pass silently.
  auto replace = [&](std::string s, const std::string& from, const std::string& to) {
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // 1e39 lies just above the largest float, about 3.4e38, and -1e300 fits a double but not a
  // float. Both are valid JSON numbers, so they must lead to the fallback and not to a parse
  // error.
  std::string big = replace(replace(text, "\"param_a\":0.5", "\"param_a\":1e39"), "\"bpm\":120.0", "\"bpm\":-1e300");
  Result<Composition> back = parse_composition_json(big);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->layers[0].clips[0]->param_a, 0.5f);
  EXPECT_EQ(back->bpm, 120.0f);
  // The file written from it opens again.
  EXPECT_TRUE(parse_composition_json(*back->to_json_pretty()).has_value());
}

TEST(CompositionJson, InvalidUtf8PathFailsTheWrite) {
  Composition c = one_layer_two_columns();
  // The byte FF cannot occur in UTF-8 at all.
  c.layers[0].clips[1] = Clip{"bad", VideoFile{"/media/\xFF.mp4"}, 1, 0, 0, {1, 1, 1}, {}, {}};
  for (bool pretty : {true, false}) {
    Result<std::string> text = pretty ? c.to_json_pretty() : c.to_json();
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters");
  }
  // C3 opens a two-byte sequence but is followed by a dot, so the sequence is broken. This path
  // goes through the writer of ISF clips rather than that of video files.
  c.layers[0].clips[1] = Clip{"bad", IsfClip{"/isf/\xC3.fs", {}}, 1, 0, 0, {1, 1, 1}, {}, {}};
  EXPECT_FALSE(c.to_json().has_value());
}

TEST(CompositionJson, LongShaderChainsStayReadable) {
  // A chain built without the bound (as an older file might hold) is written with only its
  // newest earlier versions, so the file opens again.
  CustomShader s{"v0", "", "", "-", "-", {}};
  // Links the versions by hand, without replace_keeping_previous(), so nothing limits the length:
  // v200 ends up with 200 earlier versions behind it.
  for (int i = 1; i <= 200; ++i) {
    CustomShader next{"v" + std::to_string(i), "", "", "-", "-", {}};
    next.previous = std::move(s);
    s = std::move(next);
  }
  Composition c = one_layer_two_columns();
  c.layers[0].clips[1] = Clip::from_shader(s);
  // The same chain is used as a clip source and as an effect shader, because each of the two
  // starts the writing with its own allowance.
  c.layers[0].effects.push_back(Effect{EffectKind::Blur, true, 0.5f, 0.5f, false, s});
  Result<Composition> back = parse_composition_json(*c.to_json_pretty());
  ASSERT_TRUE(back.has_value()) << back.error();
  const auto& read = std::get<CustomShader>(back->layers[0].clips[1]->source);
  EXPECT_EQ(read.name, "v200");
  // Exactly the bound remains, counted from the newest version, so v200 itself is kept and the
  // oldest versions are dropped.
  EXPECT_EQ(read.previous_count(), CustomShader::kMaxPreviousVersions);
  EXPECT_EQ(back->layers[0].effects[0].custom->previous_count(), CustomShader::kMaxPreviousVersions);

  // Refining again and again never grows past the bound.
  CustomShader refined{"r0", "", "", "-", "-", {}};
  for (int i = 1; i <= 300; ++i) {
    refined = CustomShader::replace_keeping_previous(CustomShader{"r" + std::to_string(i), "", "", "-", "-", {}},
                                                     refined);
  }
  Composition d = one_layer_two_columns();
  d.layers[0].clips[1] = Clip::from_shader(refined);
  EXPECT_TRUE(parse_composition_json(*d.to_json()).has_value());
}

}  // namespace
}  // namespace kv

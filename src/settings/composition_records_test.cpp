/*
 * Checks the settings text of compositions, clips and effects against exact strings, and the
 * reader against looser texts such as a person might type. The worked examples compare in both
 * directions, so a changed field name, field order or number format shows up as a text difference.
 * Tables of faulty texts look for a fragment of the error message and leave its position open.
 * Small builders supply a one-layer composition and shader chains of a chosen length, and the last
 * test sends one composition with every kind of clip source through both directions.
 */
#include "settings/composition_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kv::settings {
namespace {

using ::testing::HasSubstr;

// ---- Composition and layer records ----

const std::string kFullComposition =
    std::string("(name:\"Untitled\",width:1280,height:720,columns:2,layers:[(id:1,name:\"Layer 1\",clips:[None,None],") +
    "opacity:1.0,blend:Normal,bypass:false,solo:false,transform:(x:0.0,y:0.0,scale:1.0,rotation:0.0,width:1.0,height:1.0," +
    "crop_left:0.0,crop_right:0.0,crop_top:0.0,crop_bottom:0.0),effects:[],transition_secs:0.0,ab:None)]," +
    "bpm:120.0,master_opacity:1.0,master_effects:[],next_layer_id:2,crossfader:0.5)";

// Leaves out the fields that have defaults: the transform's width, height and crops, the layer's
// `transition_secs` and `ab`, and the composition's `crossfader`. It must read as the same value
// as the full text.
const std::string kShortComposition =
    std::string("(name:\"Untitled\",width:1280,height:720,columns:2,layers:[(id:1,name:\"Layer 1\",clips:[None,None],") +
    "opacity:1.0,blend:Normal,bypass:false,solo:false,transform:(x:0.0,y:0.0,scale:1.0,rotation:0.0),effects:[])]," +
    "bpm:120.0,master_opacity:1.0,master_effects:[],next_layer_id:2)";

// Sets what the texts above spell out, except the layer's opacity, blend, transform and similar
// members, which come from the model's own initialisers. Changing those initialisers breaks the
// comparison with kFullComposition.
Composition one_layer_composition() {
  Composition c;
  c.name = "Untitled";
  c.width = 1280;
  c.height = 720;
  c.columns = 2;
  c.bpm = 120.0f;
  c.master_opacity = 1.0f;
  c.next_layer_id = 2;
  c.crossfader = 0.5f;
  Layer layer;
  layer.id = 1;
  layer.name = "Layer 1";
  // Two empty cells, to match `columns` and the `clips:[None,None]` of the texts.
  layer.clips.resize(2);
  c.layers.push_back(layer);
  return c;
}

TEST(CompositionText, WorkedExampleBothWays) {
  Composition c = one_layer_composition();
  // Compares the result itself with the text, so a failed encode fails here as well as a wrong
  // one.
  EXPECT_EQ(encode_composition_setting(c), kFullComposition);
  auto full = decode_composition_setting(kFullComposition);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(*full, c);
  auto short_form = decode_composition_setting(kShortComposition);
  ASSERT_TRUE(short_form) << short_form.error();
  EXPECT_EQ(*short_form, c);
}

TEST(CompositionText, FilledCellAndSide) {
  Composition c = one_layer_composition();
  // The values follow the member order: name, source, speed, param_a, param_b, color, effects,
  // playback.
  c.layers[0].clips[1] = Clip{"A", ImageFile{"a.png"}, 1.0f, 0.5f, 0.5f, {1.0f, 1.0f, 1.0f}, {}, Playback{}};
  c.layers[0].ab = Side::B;
  auto text = encode_composition_setting(c);
  ASSERT_TRUE(text);
  // The doubled parenthesis is right: the first belongs to `Some`, the second opens the clip
  // record.
  EXPECT_THAT(*text, HasSubstr("clips:[None,Some((name:\"A\",source:Image(\"a.png\"),"));
  // The three parentheses close the playback, the clip and `Some`, in that order; the bracket then
  // ends the list of cells.
  EXPECT_THAT(*text, HasSubstr("reverse:false)))],"));
  EXPECT_THAT(*text, HasSubstr("ab:Some(B))]"));
  EXPECT_EQ(decode_composition_setting(*text), c);

  Layer eight;
  // Eight cells without a clip still give eight entries, because a cell's position in the list is
  // its column.
  eight.clips.resize(8);
  EXPECT_THAT(*encode_layer(eight), HasSubstr("clips:[None,None,None,None,None,None,None,None]"));
}

TEST(CompositionText, ReadsLibertiesAndLeavesRangesToTheClamp) {
  // Reordered, commented, unknown fields at every level, out-of-range values unchanged.
  const char* text = R"(
    Composition(
      next_layer_id: 1, /* not above the ids */ columns: 1000, future: [1, (a: 2)],
      layers: [
        Layer(clips: [None, None, None], id: 5, name: "L", opacity: 7.5, blend: Screen,
              solo: true, bypass: false, effects: [], ab: Some(A), glow: Rec(x: 1),
              transform: Transform(rotation: 90, scale: 2, y: -1, x: 0.5, shear: 0.1, crop_top: 0.25,)),
        (id: 5, name: "L2", clips: [], opacity: 1, blend: Darken, bypass: true, solo: false,
         transform: (x: 0, y: 0, scale: 1, rotation: 0), effects: [], ab: None),
      ],
      name: "Show", width: 99999, height: 0, bpm: 9000, master_opacity: -1, master_effects: [],
    ) // end
  )";
  // The type names before some records, the comments, the trailing commas and the unknown
  // `future`, `glow` and `shear` must all be accepted in one pass.
  auto c = decode_composition_setting(text);
  ASSERT_TRUE(c) << c.error();
  // Not compared with the layers, which hold three cells and none; the reader leaves such
  // mismatches alone.
  EXPECT_EQ(c->columns, 1000u);
  EXPECT_EQ(c->width, 99999u);
  EXPECT_EQ(c->bpm, 9000.0f);
  ASSERT_EQ(c->layers.size(), 2u);
  const Layer& first = c->layers[0];
  EXPECT_EQ(first.id, 5u);
  EXPECT_EQ(first.clips.size(), 3u);
  EXPECT_EQ(first.opacity, 7.5f);
  EXPECT_EQ(first.blend, BlendMode::Screen);
  EXPECT_EQ(first.ab, Side::A);
  // Ninth in member order is `crop_top`, hence 0.25 there. Width and height were not in the text
  // and come out as 1, the remaining crops as 0.
  EXPECT_EQ(first.transform, (Transform{0.5f, -1.0f, 2.0f, 90.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.25f, 0.0f}));
  // Both layers carry id 5: the reader does not enforce distinct ids.
  EXPECT_EQ(c->layers[1].id, 5u);
  EXPECT_EQ(c->layers[1].ab, std::nullopt);
  for (const Layer& layer : c->layers) {
    // Neither member has a field in the text, so a layer that was read shows no playing column and
    // a zero count.
    EXPECT_EQ(layer.playing, std::nullopt);
    EXPECT_EQ(layer.trigger_count, 0u);
  }
}

TEST(CompositionText, AnyFailureInsideFailsTheWholeValue) {
  // Swaps the first occurrence for something else, so each pattern must be specific enough to hit
  // the intended field. A pattern that is not found is reported, since the case would otherwise
  // test the unchanged text.
  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  // Faults sit at several depths, from the composition down to a layer's transform, and each must
  // fail the whole text. 4294967296 is one more than the largest 32-bit value, so it fails on
  // range and not on syntax. `ab:A` fails because a side has to be wrapped as `Some(A)`.
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {replace(kFullComposition, "solo:false,", ""), "missing field `solo`"},
      {replace(kFullComposition, "rotation:0.0,", ""), "missing field `rotation`"},
      {replace(kFullComposition, "name:\"Untitled\",", ""), "missing field `name`"},
      {replace(kFullComposition, "bpm:120.0,", "bpm:120.0,bpm:120.0,"), "duplicate field `bpm`"},
      {replace(kFullComposition, "blend:Normal", "blend:normal"), "unknown variant `normal`"},
      {replace(kFullComposition, "ab:None", "ab:A"), "expected an optional value"},
      {replace(kFullComposition, "clips:[None,None]", "clips:[None,(name:\"x\")]"), "expected an optional value"},
      {replace(kFullComposition, "width:1280", "width:4294967296"), "does not fit an unsigned 32-bit field"},
      {replace(kFullComposition, "name:\"Untitled\"", "name:3"), "expected a text"},
      {replace(kFullComposition, "(name:\"Untitled\"", "Show(name:\"Untitled\""), "expected a `Composition` record"},
      {kFullComposition + " x", "unexpected text after the value"},
  };
  for (const Case& c : cases) {
    auto v = decode_composition_setting(c.text);
    // Must stop the test on success, because error() may be asked only of a result that failed.
    ASSERT_FALSE(v) << c.text;
    EXPECT_THAT(v.error(), HasSubstr(c.error)) << c.text;
  }
}

// ---- Clip records ----

TEST(ClipText, WorkedExamplesBothWays) {
  Clip plasma{"Plasma", Generator::Plasma, 0.6f, 0.5f, 0.0f, {1.0f, 1.0f, 1.0f}, {}, Playback{}};
  TextClip words{"YOUR TEXT", "", 0.16f, TextAlign::Center, true, 0.0f, true, TextMotion::Fade, LineAdvance::all()};
  Clip text{"YOUR TEXT", words, 1.0f, 0.3f, 0.5f, {1.0f, 1.0f, 1.0f}, {}, Playback{}};
  // The path has single backslashes. The text escapes each one as two, and the C++ literal below
  // doubles them again, hence four in the source.
  Clip isf{"tunnel", IsfClip{"C:\\Shaders\\tunnel.fs", {0.5f, 1.0f, 0.0f}}, 1.0f, 0.5f, 0.5f, {1.0f, 1.0f, 1.0f},
           {}, Playback{LoopMode::every_beats(4), 0.0f, 1.0f, false}};
  // Holds references to the clips above, which therefore have to outlive the table.
  struct Case {
    const Clip& clip;
    const char* text;
  } cases[] = {
      {plasma,
       "(name:\"Plasma\",source:Generator(Plasma),speed:0.6,param_a:0.5,param_b:0.0,color:(1.0,1.0,1.0),effects:[],"
       "playback:(mode:Loop,in_point:0.0,out_point:1.0,reverse:false))"},
      {text,
       "(name:\"YOUR TEXT\",source:Text((text:\"YOUR TEXT\",font:\"\",size:0.16,align:Center,bold:true,outline:0.0,"
       "shadow:true,motion:Fade,advance:All)),speed:1.0,param_a:0.3,param_b:0.5,color:(1.0,1.0,1.0),effects:[],"
       "playback:(mode:Loop,in_point:0.0,out_point:1.0,reverse:false))"},
      {isf,
       "(name:\"tunnel\",source:Isf((path:\"C:\\\\Shaders\\\\tunnel.fs\",values:[0.5,1.0,0.0])),speed:1.0,param_a:0.5,"
       "param_b:0.5,color:(1.0,1.0,1.0),effects:[],playback:(mode:Beats(4),in_point:0.0,out_point:1.0,reverse:false))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode_clip(c.clip), c.text);
    EXPECT_EQ(decode_clip(c.text), c.clip) << c.text;
  }
  // The empty last member means no earlier version, and the expected text has no `previous` at all
  // rather than `previous:None`.
  Clip shader{"Swirl", CustomShader{"Swirl", "p", "c", "Spin", "-", {}}, 1.0f, 0.5f, 0.5f, {1.0f, 1.0f, 1.0f}, {},
              Playback{}};
  const char* shader_text =
      "(name:\"Swirl\",source:Shader((name:\"Swirl\",prompt:\"p\",code:\"c\",param_a:\"Spin\",param_b:\"-\")),"
      "speed:1.0,param_a:0.5,param_b:0.5,color:(1.0,1.0,1.0),effects:[],"
      "playback:(mode:Loop,in_point:0.0,out_point:1.0,reverse:false))";
  EXPECT_EQ(encode_clip(shader), shader_text);
  EXPECT_EQ(decode_clip(shader_text), shader);

  // Everything a clip must have and nothing more: the playback is missing and has to come from the
  // record's defaults.
  auto shortest = decode_clip(
      "(name:\"A\",source:Image(\"a.png\"),speed:1.0,param_a:0.5,param_b:0.5,color:(1.0,1.0,1.0),effects:[])");
  ASSERT_TRUE(shortest) << shortest.error();
  EXPECT_EQ(*shortest, (Clip{"A", ImageFile{"a.png"}, 1.0f, 0.5f, 0.5f, {1.0f, 1.0f, 1.0f}, {},
                              Playback{LoopMode::loop(), 0.0f, 1.0f, false}}));
}

TEST(ClipText, ReaderDefaultsAndForms) {
  // Ends at `source:`, so each case supplies the source, any further fields and the parenthesis
  // that closes the clip.
  const std::string head = "(name:\"A\",speed:1.0,param_a:0.5,param_b:0.5,color:(1.0,1.0,1.0),effects:[],source:";
  // The four closing parentheses end `Seconds`, the text record, `Text` and the clip. Font, bold,
  // outline and shadow are missing and must come out as empty, false, 0 and false.
  auto text_clip = decode_clip(head + "Text((text:\"a\\nb\",size:0.1,align:Left,motion:None,advance:Seconds(2.5))))");
  ASSERT_TRUE(text_clip) << text_clip.error();
  EXPECT_EQ(std::get<TextClip>(text_clip->source),
            (TextClip{"a\nb", "", 0.1f, TextAlign::Left, false, 0.0f, false, TextMotion::None,
                      LineAdvance::every_seconds(2.5f)}));
  // The comma after the third number is allowed, as closing a tuple accepts one. Whole numbers are
  // also fine where a float is stored.
  auto trailing = decode_clip("(name:\"A\",speed:1,param_a:0,param_b:0,effects:[],source:Generator(Plasma),"
                              "color:(1.0,0.5,0.25,))");
  ASSERT_TRUE(trailing) << trailing.error();
  EXPECT_EQ(trailing->color, (Color{1.0f, 0.5f, 0.25f}));
  // Edge values that must be taken as they are: an empty path, an empty value list, `Beats(0)` and
  // 4294967295, the largest 32-bit count. The last case adds a comma inside `Video(...)`, an
  // unknown `opacity` and a named, reordered playback record.
  for (std::string ok : {"Image(\"\"))",
                         "Isf((path:\"x.fs\",values:[])),playback:(mode:Beats(0),in_point:0,out_point:1,reverse:true))",
                         "Text((text:\"\",size:1,align:Right,motion:Wipe,advance:Beats(4294967295))))",
                         "Video(\"v.mp4\",),opacity:1.0,playback:Playback(reverse:false,out_point:1,in_point:0,mode:Once))"}) {
    auto v = decode_clip(head + ok);
    EXPECT_TRUE(v) << ok << ": " << v.error();
  }
  // Puts the type name directly before the opening parenthesis; the reader checks it against the
  // record's name and moves on.
  auto prefixed = decode_clip("Clip" + head + "Generator(Noise))");
  ASSERT_TRUE(prefixed) << prefixed.error();
  EXPECT_EQ(std::get<Generator>(prefixed->source), Generator::Noise);
}

TEST(ClipText, Failures) {
  // Leaves out color and source, so that a case can break either one. It already contains `speed`,
  // which lets a second one count as a duplicate.
  const std::string head = "(name:\"A\",speed:1.0,param_a:0.5,param_b:0.5,effects:[],";
  const std::string color = "color:(1.0,1.0,1.0),";
  // A text clip lacking both `size` and `motion` must report `size`, because missing fields are
  // looked up in declaration order. A color with two numbers stops at the parenthesis with "found
  // 2", while a fourth number fails where `)` is due. `Beats(4.0)` is refused for its form,
  // `Beats(-1)` for its range.
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {head + color + "source:Generator(Plasma),playback:(mode:Loop,in_point:0.0,out_point:1.0))", "missing field `reverse`"},
      {head + color + "source:Text((text:\"a\",align:Left,motion:None,advance:All)))", "missing field `size`"},
      {head + color + "source:Text((text:\"a\",align:Left,advance:All)))", "missing field `size`"},
      {head + color + "source:Generator(Lava))",
       "unknown variant `Lava`, expected one of `Solid`, `Plasma`, `Bars`, `Tunnel`, `Checker`, `Noise`, `Strobe`, `Gradient`"},
      {head + color + "source:Generator)", "the variant carries a value"},
      {head + color + "source:Text((text:\"a\",size:1,align:center,motion:None,advance:All)))", "unknown variant `center`"},
      {head + "color:[1.0,1.0,1.0],source:Generator(Plasma))", "expected `(` to open a tuple"},
      {head + "color:(1.0,1.0),source:Generator(Plasma))", "expected a tuple of 3 elements, found 2"},
      {head + "color:(1.0,1.0,1.0,1.0),source:Generator(Plasma))", "expected `)`"},
      {head + color + "source:Generator(Plasma),playback:(mode:Beats(4.0),in_point:0,out_point:1,reverse:false))",
       "expected an integer"},
      {head + color + "source:Generator(Plasma),playback:(mode:Beats(-1),in_point:0,out_point:1,reverse:false))",
       "does not fit an unsigned 32-bit field"},
      {head + color + "source:Generator(Plasma),playback:(mode:Loop(1),in_point:0,out_point:1,reverse:false))",
       "carries no value"},
      {head + color + "source:Sketch(1))", "expected one of `Generator`, `Shader`, `Image`, `Video`, `Isf`, `Text`"},
      {head + color + "source:Image(3))", "expected a text"},
      {head + color + "source:Generator(Plasma),speed:2.0)", "duplicate field `speed`"},
      {"Cell" + head + color + "source:Generator(Plasma))", "expected a `Clip` record, found `Cell`"},
  };
  for (const Case& c : cases) {
    auto v = decode_clip(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_THAT(v.error(), HasSubstr(c.error)) << c.text;
  }
}

TEST(ClipText, NonFiniteNumbersKeepTheirSign) {
  // Already in the writer's own form, so the same string can serve as input and as expected
  // output.
  const char* text =
      "(name:\"n\",source:Generator(Solid),speed:inf,param_a:NaN,param_b:-inf,color:(-NaN,0.0,1.0),effects:[],"
      "playback:(mode:Loop,in_point:0.0,out_point:1.0,reverse:false))";
  auto clip = decode_clip(text);
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_EQ(clip->speed, std::numeric_limits<float>::infinity());
  // NaN is unequal to itself, so the test asks for isnan and the sign bit instead of comparing
  // values.
  EXPECT_TRUE(std::isnan(clip->param_a) && !std::signbit(clip->param_a));
  EXPECT_TRUE(std::isnan(clip->color[0]) && std::signbit(clip->color[0]));
  // Also covers `param_b`, whose negative infinity is not checked separately, and the sign of the
  // NaN in the color.
  EXPECT_EQ(encode_clip(*clip), text);
}

TEST(ClipText, InvalidUnicodePathFailsTheWholeComposition) {
  Composition c = one_layer_composition();
  // The byte 0xff cannot occur in valid UTF-8. It sits in one cell of one layer, yet the encoder
  // must return an error and no partial text.
  c.layers[0].clips[0] = Clip{"v", VideoFile{std::filesystem::path("/clips/\xff.mp4")}, 1, 0.5f, 0.5f, {1, 1, 1}, {}, {}};
  auto text = encode_composition_setting(c);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters");
}

// ---- Effect records ----

TEST(EffectText, WorkedExamplesBothWays) {
  // An effect without a shader: the expected text ends after `beat_sync`, with no `custom` field.
  Effect hue{EffectKind::HueShift, true, 0.5f, 0.0f, false, std::nullopt};
  const char* hue_text = "(kind:HueShift,enabled:true,amount:0.5,param:0.0,beat_sync:false)";
  EXPECT_EQ(encode_effect(hue), hue_text);
  EXPECT_EQ(decode_effect(hue_text), hue);
  // An explicit `custom:None` is accepted and equals a missing field. Writing the value again
  // drops it and restores the declared order, as the last check shows.
  auto reordered = decode_effect("(beat_sync:false,param:0.0,amount:0.5,kind:HueShift,enabled:true,custom:None)");
  ASSERT_TRUE(reordered) << reordered.error();
  EXPECT_EQ(*reordered, hue);
  EXPECT_EQ(encode_effect(*reordered), hue_text);

  CustomShader glow{"Glow", "...", "...", "Spin", "Radius", {}};
  // Takes `glow` as its earlier version, which gives a chain of two shaders.
  CustomShader pulse{"Pulse", "...", "...", "Spin", "Radius", glow};
  Effect chained{EffectKind::HueShift, true, 1.0f, 0.25f, true, pulse};
  // Newest version outside, oldest inside. The five parentheses at the end close Glow, its `Some`,
  // Pulse, its `Some` and the effect.
  const std::string chained_text =
      std::string("(kind:HueShift,enabled:true,amount:1.0,param:0.25,beat_sync:true,custom:Some((name:\"Pulse\",prompt:\"...\",") +
      "code:\"...\",param_a:\"Spin\",param_b:\"Radius\",previous:Some((name:\"Glow\",prompt:\"...\",code:\"...\"," +
      "param_a:\"Spin\",param_b:\"Radius\")))))";
  EXPECT_EQ(encode_effect(chained), chained_text);
  EXPECT_EQ(decode_effect(chained_text), chained);
}

TEST(EffectText, EveryKindByName) {
  // A round trip alone would miss two swapped entries in the name table, since writing and reading
  // would swap alike. Comparing with the model's variant_name() catches that.
  for (EffectKind kind : all_effect_kinds()) {
    Effect e{kind, false, 0.0f, 1.0f, false, std::nullopt};
    auto text = encode_effect(e);
    ASSERT_TRUE(text);
    EXPECT_THAT(*text, HasSubstr("(kind:" + std::string(variant_name(kind)) + ","));
    EXPECT_EQ(decode_effect(*text), e);
  }
}

TEST(EffectText, Failures) {
  // With `enabled` alone, four fields are missing and `kind` is reported, being the first
  // declared. Values are not converted: `1` is no boolean and `"1"` no number. An unknown kind
  // must list all the names, so a new effect kind changes that expected message.
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"(kind:Invert,enabled:false,amount:1.0)", "missing field `param`"},
      {"(enabled:true)", "missing field `kind`"},
      {"(kind:Invert,enabled:false,amount:1.0,amount:1.0,param:0,beat_sync:false)", "duplicate field `amount`"},
      {"(kind:Sepia,enabled:false,amount:1,param:0,beat_sync:false)",
       "unknown variant `Sepia`, expected one of `HueShift`, `Invert`, `Pixelate`, `Kaleidoscope`, `Mirror`, "
       "`RgbSplit`, `Posterize`, `Wave`, `ZoomRotate`, `BrightnessContrast`, `Edges`, `Blur`, `Vignette`, `Tile`, "
       "`Colorize`, `Glitch`, `Scanlines`, `Twirl`, `Threshold`, `Strobe`, `Bloom`, `Halftone`, `Grain`, `Sharpen`, "
       "`Fisheye`, `RadialBlur`, `Duotone`, `Solarize`, `Shake`, `Emboss`"},
      {"(kind:hueshift,enabled:false,amount:1,param:0,beat_sync:false)", "unknown variant `hueshift`"},
      {"(kind:Blur,enabled:1,amount:1,param:0,beat_sync:false)", "expected a boolean"},
      {"(kind:Blur,enabled:true,amount:\"1\",param:0,beat_sync:false)", "expected a number"},
      // Deep in the chain: the oldest version lacks its code.
      {"(kind:Blur,enabled:true,amount:1,param:0,beat_sync:false,custom:Some((name:\"c\",prompt:\"\",code:\"\","
       "param_a:\"\",param_b:\"\",previous:Some((name:\"b\",prompt:\"\",code:\"\",param_a:\"\",param_b:\"\","
       "previous:Some((name:\"a\",prompt:\"\",param_a:\"\",param_b:\"\"))))))))",
       "missing field `code`"},
  };
  for (const Case& c : cases) {
    auto v = decode_effect(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_THAT(v.error(), HasSubstr(c.error)) << c.text;
  }
  // The unknown `mix` appears in the effect and in its shader. Its list value contains a comma, so
  // skipping has to follow the brackets and not stop at the first comma.
  auto skipped = decode_effect("(kind:Blur,mix:[1,2],enabled:true,amount:1,param:0,beat_sync:false,"
                               "custom:Some((name:\"n\",mix:[1,2],prompt:\"p\",code:\"c\",param_a:\"a\",param_b:\"b\")))");
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_EQ(skipped->custom->name, "n");
  EXPECT_FALSE(skipped->custom->previous);
}

// Builds from the oldest version outwards: chain_of(3) gives v2, holding v1, holding v0. The
// argument counts all versions, the newest included; 0 and 1 both give v0 alone.
CustomShader chain_of(std::size_t versions) {
  CustomShader shader{"v0", "p", "c", "a", "b", {}};
  for (std::size_t i = 1; i < versions; ++i) {
    CustomShader newer{"v" + std::to_string(i), "p", "c", "a", "b", {}};
    // Moved, so the chain built so far is not copied again at each step.
    newer.previous = std::move(shader);
    shader = std::move(newer);
  }
  return shader;
}

// composition(1) > master_effects(2) > effect(3) > Some(4) > shader(5), then two levels for
// each earlier version: 61 earlier versions make 127 levels, 62 make 129.
TEST(EffectText, NestingLimitCountsOverTheWholeComposition) {
  Composition c = one_layer_composition();
  // 62 versions are 61 earlier ones: 5 + 2 * 61 = 127 levels. One more version adds two, so the
  // depth goes from 127 to 129 and 128 itself is not met.
  c.master_effects.push_back(Effect{EffectKind::Blur, true, 1, 0, false, chain_of(62)});
  auto fits = encode_composition_setting(c);
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ(decode_composition_setting(*fits), c);

  c.master_effects[0].custom = chain_of(63);
  auto too_deep = encode_composition_setting(c);
  ASSERT_FALSE(too_deep);
  EXPECT_THAT(too_deep.error(), HasSubstr("nested more than 128 levels"));

  // The same value written by hand cannot be read either.
  std::string text = *fits;
  // Matches in one place: v0 is the version whose record closes right after `param_b`, with no
  // `previous` behind it.
  std::string innermost = "(name:\"v0\",prompt:\"p\",code:\"c\",param_a:\"a\",param_b:\"b\")";
  std::size_t at = text.find(innermost);
  ASSERT_NE(at, std::string::npos);
  // Gives v0 an earlier version of its own, a copy of itself. That makes 63 versions and 129
  // levels, the same depth the writer has just refused.
  text.replace(at, innermost.size(),
               "(name:\"v0\",prompt:\"p\",code:\"c\",param_a:\"a\",param_b:\"b\",previous:Some(" + innermost + "))");
  auto read = decode_composition_setting(text);
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error(), HasSubstr("nested more than 128 levels"));
}

// ---- Whole show ----

TEST(CompositionText, EverySourceKindRoundTrips) {
  // The starter composition must have at least three layers, with eight cells in the second and
  // the third, because they are filled by index below.
  Composition c = default_composition();
  // Mixes a quote, a backslash, control characters, and an accented letter both as one character
  // and as a letter with a combining mark. The two accent forms must come back unchanged, without
  // normalisation.
  c.name = "Show \"live\" \\ \x1b\tnight\ncaf\xc3\xa9 e\xcc\x81";
  c.crossfader = 0.25f;
  CustomShader shader{"Swirl", "a swirl\nwith \"quotes\"", "fn shade(uv: vec2f) -> vec4f {\n\treturn vec4f(1.0);\n}\n",
                      "Spin", "-", {}};
  // Three versions deep, so the round trip covers nested shaders too; the code set next belongs to
  // the newest version.
  CustomShader effect_shader = chain_of(3);
  effect_shader.code = "fn effect() {\t// \\ \"x\" '\n}";
  Layer& layer = c.layers[1];
  layer.ab = Side::A;
  layer.transition_secs = 1.5f;
  layer.transform = Transform{0.1f, -0.2f, 1.5f, 45.0f, 2.0f, 0.5f, 0.1f, 0.2f, 0.3f, 0.4f};
  layer.effects.push_back(Effect{EffectKind::Emboss, false, 0.3f, 0.7f, true, effect_shader});
  layer.clips[3] = Clip::from_shader(shader);
  layer.clips[4] = Clip{"pic", ImageFile{"/media/pic \"1\".png"}, 1, 0.5f, 0.5f, {1, 1, 1}, {},
                        Playback{LoopMode::bounce(), 0.1f, 0.9f, true}};
  layer.clips[5] = Clip{"vid", VideoFile{"C:\\Videos\\loop.mp4"}, 2, 0.5f, 0.5f, {0.5f, 0.25f, 0.125f},
                        {Effect{EffectKind::RgbSplit, true, 0.5f, 0.5f, false, std::nullopt}},
                        Playback{LoopMode::once(), 0, 1, false}};
  // The values include a negative number and a very small one, which must come back as exactly the
  // same floats.
  layer.clips[6] = Clip{"isf", IsfClip{"/isf/Tunnel.fs", {0.5f, 1.0f, -3.25f, 1e-7f}}, 1, 0.5f, 0.5f, {1, 1, 1}, {},
                        Playback{LoopMode::every_beats(16), 0, 1, false}};
  layer.clips[7] = Clip::text(TextClip{"line one\nline two", "DejaVu Sans", 0.12f, TextAlign::Right, true, 0.5f,
                                       false, TextMotion::SlideUp, LineAdvance::every_beats(2)});
  c.layers[2].clips[7] = Clip::text(TextClip{"t", "", 0.2f, TextAlign::Left, false, 0, true, TextMotion::Pop,
                                             LineAdvance::trigger()});
  c.master_effects.push_back(Effect{EffectKind::Kaleidoscope, true, 0.5f, 0.5f, false, std::nullopt});

  auto text = encode_composition_setting(c);
  ASSERT_TRUE(text) << text.error();
  // The name, a shader's code and a text clip all contain line breaks, so this shows that they are
  // written as escapes and the text stays on one line.
  EXPECT_EQ(text->find('\n'), std::string::npos);
  auto back = decode_composition_setting(*text);
  ASSERT_TRUE(back) << back.error();
  // Runtime members are not stored: the starter's first layer played column 0.
  c.layers[0].playing.reset();
  // Reset in the original instead of the copy, so that the comparison also proves the copy has
  // these members at their initial values.
  c.layers[0].clip_time = 0;
  c.layers[0].trigger_count = 0;
  EXPECT_EQ(*back, c);
  // Writing the value just read must give the identical text, so loading and saving again does not
  // alter a stored composition.
  EXPECT_EQ(encode_composition_setting(*back), *text);
}

}  // namespace
}  // namespace kv::settings

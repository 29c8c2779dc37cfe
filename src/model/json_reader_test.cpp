// The reader's messages and positions, and the defaults of absent members.
#include <gtest/gtest.h>

#include <string>

#include "model/composition.h"
#include "model/composition_json.h"
#include "model/scene.h"

namespace kv {
namespace {

// A one-layer composition in compact form; the cases below edit it.
const std::string kBase =
    R"({"name":"U","width":1280,"height":720,"columns":2,"layers":[{"id":1,"name":"L","clips":[)"
    R"({"name":"c","source":{"Generator":"Plasma"},"speed":1.0,"param_a":0.5,"param_b":0.0,"color":[1.0,1.0,1.0],)"
    R"("effects":[],"playback":{"mode":"Loop","in_point":0.0,"out_point":1.0,"reverse":false}},null],)"
    R"("opacity":1.0,"blend":"Normal","bypass":false,"solo":false,)"
    R"("transform":{"x":0.0,"y":0.0,"scale":1.0,"rotation":0.0,"width":1.0,"height":1.0,"crop_left":0.0,)"
    R"("crop_right":0.0,"crop_top":0.0,"crop_bottom":0.0},"effects":[],"transition_secs":0.0,"ab":null}],)"
    R"("bpm":120.0,"master_opacity":1.0,"master_effects":[],"next_layer_id":2,"crossfader":0.5})";

// Replaces the first occurrence of `from` and leaves later ones alone, so `from` must be long
// enough to hit the intended member first: `"effects":[],` stands in the clip before it stands in
// the layer, and a case aimed at the layer has to include `"transition_secs"`. A `from` that is
// not found fails the test and returns the text unchanged. Passing an earlier result as `text`
// chains several edits; otherwise each call starts again from kBase.
std::string edit(const std::string& from, const std::string& to, std::string text = kBase) {
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The composition's own object is one of the `depth` levels: nested(128) writes 127 opening
// brackets, nested(127) writes 126. `depth` must be at least 1, because `depth` - 1 becomes an
// unsigned repeat count and -1 would turn into a huge length. The arrays sit under a name the
// composition does not have, so read_record passes them to skip_value, and the nesting limit is
// exercised there.
std::string nested(int depth) {
  // A skipped member holding `depth` - 1 nested arrays inside the composition object.
  return edit(R"("name":"U",)", R"("name":"U","deep":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + ",");
}

// Folds success and failure into one string, so a table can list accepted texts beside rejected
// ones with "ok" as their message. The parsed composition is dropped; tests that look at values
// call the parser themselves.
std::string error_of(std::string_view text) {
  Result<Composition> r = parse_composition_json(text);
  return r ? "ok" : r.error();
}

// Where a case's position lies: just after the first occurrence of `marker` in the text (for a
// syntax error the marker ends with the offending character).
struct MessageCase {
  // The complete document given to the parser. Tables that hold just a fragment here must wrap it
  // before use, since positions are counted from the start of this string.
  std::string text;
  // Without a marker this is the entire expected result, either "ok" or a message with its
  // position written out. With a marker it is the bare message, and expected_message appends the
  // position.
  std::string message;
  std::string marker;
};

std::string expected_message(const MessageCase& k) {
  if (k.marker.empty()) return k.message;
  // The search takes the first match, so a marker must not occur earlier in the text than the
  // place it stands for. That is why many markers carry the member's name and not just the
  // offending value.
  std::size_t at = k.text.find(k.marker);
  EXPECT_NE(at, std::string::npos) << k.marker;
  std::size_t end = at + k.marker.size();
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < end; ++i) {
    // A newline belongs to the line it ends and leaves column 0 behind, so the first byte of the
    // next line is column 1. A carriage return is counted like any other byte. The count is in
    // bytes, which matches the reader's columns even when the text holds multi-byte characters.
    if (k.text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return k.message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Fixes the exact wording and position of the composition reader's errors. Both are part of the
// contract here: rewording a message, or taking one character more or less before throwing,
// changes the result of a row.
TEST(CompositionReader, Messages) {
  // Where a marker ends follows from what the reader has consumed. A container of the wrong type
  // is rejected before its bracket is taken, so the row for `"layers":{` stops at the colon, while
  // a wrong scalar is read first and its marker includes the value. Missing fields are noticed
  // after the last member, and the position is the closing brace. If both `bpm` and
  // `master_opacity` are absent, `bpm` is named, because read_record checks the fields in
  // declaration order.
  const MessageCase cases[] = {
      // Whole text.
      {"", "EOF while parsing a value at line 1 column 0", ""},
      {"   \n  ", "EOF while parsing a value at line 2 column 2", ""},
      {"\xEF\xBB\xBF" + kBase, "expected value at line 1 column 1", ""},
      {kBase + " x", "trailing characters", " x"},
      {"// comment\n" + kBase, "expected value at line 1 column 1", ""},
      // Records: missing, duplicate, wrong type, array form.
      {"{\n  \"name\": \"x\"\n}", "missing field `width` at line 3 column 1", ""},
      {"{\"name\": \"x\",\r\n\"width\": 5, \"name\": 1}", "duplicate field `name` at line 2 column 18", ""},
      {edit(R"("bpm":120.0,)", ""), "missing field `bpm`", R"("crossfader":0.5})"},
      {edit(R"("bpm":120.0,"master_opacity":1.0,)", ""), "missing field `bpm`", R"("crossfader":0.5})"},
      {edit(R"("crossfader":0.5)", R"("crossfader":0.5,"crossfader":0.5)"), "duplicate field `crossfader`",
       R"("crossfader":0.5,"crossfader")"},
      {edit(R"("transition_secs":0.0,)", R"("transition_secs":0.0,"transition_secs" :0.0,)"),
       "duplicate field `transition_secs`", R"("transition_secs":0.0,"transition_secs" )"},
      {R"(["U",1280,720,2,[],120.0,1.0,[]])", "invalid length 8, expected struct Composition with 10 elements",
       "[]]"},
      {R"(["U",1280,720,2,[],120.0,1.0,[],2,0.5,1])", "trailing characters", "0.5,1"},
      {R"(["U",1280,720,2,[],120.0,1.0,[],2,0.5,])", "trailing comma", "0.5,]"},
      {R"("U")", "invalid type: string \"U\", expected struct Composition", R"("U")"},
      {R"(["U",1280,720,2,[5])", "invalid type: integer `5`, expected struct Layer", "[5"},
      {R"(["U",1280,720,2,[[]],1])", "invalid length 0, expected struct Layer with 11 elements", "[[]"},
      {edit(R"("layers":[)", R"("layers":{)"), "invalid type: map, expected a sequence", R"("layers":)"},
      {edit(R"("name":"U",)", R"("name":"U",5:1,)"), "key must be a string", R"("name":"U",5)"},
      {edit(R"("layers":[{"id":1,)", R"("layers":[["x"],{"id":1,)"), "invalid type: string \"x\", expected u64",
       R"([["x")"},
      {edit(R"("color":[1.0,1.0,1.0])", R"("color":[1.0,1.0])"), "invalid length 2, expected an array of length 3",
       R"("color":[1.0,1.0])"},
      {edit(R"("color":[1.0,1.0,1.0])", R"("color":[1.0,1.0,1.0,1.0])"), "trailing characters", "1.0,1.0,1.0,1"},
      {edit(R"("color":[1.0,1.0,1.0])", R"("color":{})"), "invalid type: map, expected an array of length 3",
       R"("color":)"},
      {edit(R"("transform":{"x":0.0,)", R"("transform":{)"), "missing field `x`", R"("crop_bottom":0.0})"},
      {edit(R"("playback":{"mode":"Loop",)", R"("playback":{)"), "missing field `mode`", R"("reverse":false})"},
      // Enumerations.
      {edit(R"("blend":"Normal")", R"("blend":"normal")"),
       "unknown variant `normal`, expected one of `Normal`, `Add`, `Multiply`, `Screen`, `Overlay`, `Difference`, "
       "`Lighten`, `Darken`",
       R"("blend":"normal")"},
      {edit(R"("ab":null)", R"("ab":"C")"), "unknown variant `C`, expected `A` or `B`", R"("ab":"C")"},
      {edit(R"("mode":"Loop")", R"("mode":"Beats")"), "invalid type: unit variant, expected newtype variant",
       R"("mode":"Beats")"},
      {edit(R"("mode":"Loop")", R"("mode":{"Loop":5})"), "invalid type: integer `5`, expected unit",
       R"("mode":{"Loop":5)"},
      {edit(R"("mode":"Loop")", R"("mode":{"Beats":4 ,"x":1})"), "expected value", R"({"Beats":4 )"},
      {edit(R"("mode":"Loop")", R"("mode":{"Beats":-4})"), "invalid value: integer `-4`, expected u32",
       R"({"Beats":-4)"},
      {edit(R"("mode":"Loop")", R"("mode":{"Beats":4294967296})"),
       "invalid value: integer `4294967296`, expected u32", R"({"Beats":4294967296)"},
      {edit(R"("mode":"Loop")", R"("mode":{"Beats":2.0})"), "invalid type: floating point `2.0`, expected u32",
       R"({"Beats":2.0)"},
      {edit(R"("mode":"Loop")", R"("mode":5)"), "expected value", R"("mode":5)"},
      {edit(R"("mode":"Loop")", R"("mode":{})"), "expected value", R"("mode":{})"},
      {edit(R"("mode":"Loop")", R"("mode":{1:2})"), "invalid type: integer `1`, expected variant identifier",
       R"("mode":{1)"},
      {edit(R"("mode":"Loop")", R"("mode":{"Beats" 4})"), "expected `:`", R"("mode":{"Beats" 4)"},
      {edit(R"({"Generator":"Plasma"})", R"({"Picture":"Plasma"})"),
       "unknown variant `Picture`, expected one of `Generator`, `Shader`, `Image`, `Video`, `Isf`, `Text`",
       R"({"Picture")"},
      {edit(R"({"Generator":"Plasma"})", R"("Image")"), "invalid type: unit variant, expected newtype variant",
       R"("source":"Image")"},
      {edit(R"({"Generator":"Plasma"})", R"({"Image":5})"), "invalid type: integer `5`, expected path string",
       R"({"Image":5)"},
      {edit(R"({"Generator":"Plasma"})", R"({"Generator":"Plasma","Image":"a"})"), "expected value",
       R"({"Generator":"Plasma")"},
      // Numbers.
      {edit(R"("width":1280)", R"("width":1280.0)"), "invalid type: floating point `1280.0`, expected u32",
       R"("width":1280.0)"},
      {edit(R"("width":1280)", R"("width":-1)"), "invalid value: integer `-1`, expected u32", R"("width":-1)"},
      {edit(R"("width":1280)", R"("width":-0)"), "invalid type: floating point `-0.0`, expected u32", R"("width":-0)"},
      {edit(R"("width":1280)", R"("width":1e20)"), "invalid type: floating point `1e20`, expected u32",
       R"("width":1e20)"},
      {edit(R"("width":1280)", R"("width":1.5e-7)"), "invalid type: floating point `1.5e-7`, expected u32",
       R"("width":1.5e-7)"},
      {edit(R"("columns":2)", R"("columns":2.5)"), "invalid type: floating point `2.5`, expected usize",
       R"("columns":2.5)"},
      {edit(R"("id":1)", R"("id":18446744073709551616)"),
       "invalid type: floating point `1.8446744073709552e19`, expected u64", R"("id":18446744073709551616)"},
      {edit(R"("id":1)", R"("id":-9223372036854775808)"),
       "invalid value: integer `-9223372036854775808`, expected u64", R"("id":-9223372036854775808)"},
      {edit(R"("bpm":120.0)", R"("bpm":null)"), "invalid type: null, expected f32", R"("bpm":null)"},
      {edit(R"("bpm":120.0)", R"("bpm":true)"), "invalid type: boolean `true`, expected f32", R"("bpm":true)"},
      {edit(R"("bpm":120.0)", R"("bpm":[1])"), "invalid type: sequence, expected f32", R"("bpm":)"},
      {edit(R"("bpm":120.0)", R"("bpm":"fa\"st")"), "invalid type: string \"fa\\\"st\", expected f32",
       R"("bpm":"fa\"st")"},
      {edit(R"("bpm":120.0)", R"("bpm":01)"), "invalid number", R"("bpm":01)"},
      {edit(R"("bpm":120.0)", R"("bpm":1.,)"), "invalid number", R"("bpm":1.,)"},
      {edit(R"("bpm":120.0)", R"("bpm":1e,)"), "invalid number", R"("bpm":1e,)"},
      {edit(R"("bpm":120.0)", R"("bpm":-x)"), "invalid number", R"("bpm":-x)"},
      {edit(R"("bpm":120.0)", R"("bpm":+1)"), "expected value", R"("bpm":+)"},
      {edit(R"("bpm":120.0)", R"("bpm":1e400)"), "number out of range", R"("bpm":1e400)"},
      {edit(R"("bpm":120.0)", R"("bpm":-1.5e309)"), "number out of range", R"("bpm":-1.5e309)"},
      {R"({"name":"U","width":1e)", "EOF while parsing a value", R"(1e)"},
      {R"({"name":"U","width":1.)", "EOF while parsing a value", R"(1.)"},
      {R"({"name":"U","width":-)", "EOF while parsing a value", R"(-)"},
      // Booleans, idents and structure.
      {edit(R"("bypass":false)", R"("bypass":0)"), "invalid type: integer `0`, expected a boolean", R"("bypass":0)"},
      {edit(R"("bypass":false)", R"("bypass":fals)"), "expected ident", R"("bypass":fals,)"},
      {edit(R"("bypass":false)", R"("bypass":nul)"), "expected ident", R"("bypass":nul,)"},
      {R"({"name":"U","width":tru)", "EOF while parsing a value", "tru"},
      {edit(R"("name":"U",)", R"("name" "U",)"), "expected `:`", R"("name" ")"},
      {edit(R"("name":"U",)", R"("name":"U" "x":1,)"), "expected `,` or `}`", R"("U" ")"},
      {edit(R"("color":[1.0,1.0,1.0])", R"("color":[1.0 1.0,1.0])"), "expected `,` or `]`", "[1.0 1"},
      {edit(R"("master_effects":[])", R"("master_effects":[,])"), "expected value", "[,"},
      {edit(R"("effects":[],"transition_secs")", R"("effects":[],,"transition_secs")"), "key must be a string",
       "[],,"},
      {edit(R"(,"crossfader":0.5})", R"(,})"), "trailing comma", ",}"},
      {R"({"name":"U")", "EOF while parsing an object", R"("U")"},
      {R"({"name":"U","layers":[)", "EOF while parsing a list", "["},
      {R"({"name":"U","layers":[],)", "EOF while parsing a value", "[],"},
      {R"({"name":"U","zz":)", "EOF while parsing a value", R"("zz":)"},
      {R"({"name":"U","zz":[1,)", "EOF while parsing a value", "[1,"},
      {R"({"name":"U)", "EOF while parsing a string", R"("U)"},
      {R"({"name":"U\)", "EOF while parsing a string", R"("U\)"},
      {R"({"name":"\u12)", "EOF while parsing a string", R"(\u12)"},
      {R"({"name":"\uD800)", "EOF while parsing a string", R"(\uD800)"},
      // Strings.
      {edit(R"("name":"U")", R"("name":"a\qb")"), "invalid escape", R"(\q)"},
      {edit(R"("name":"U")", R"("name":"\u12G4")"), "invalid escape", R"(\u12G)"},
      {edit(R"("name":"U")", "\"name\":\"a\tb\""), "control character (\\u0000-\\u001F) found while parsing a string",
       "a\t"},
      {edit(R"("name":"U")", R"("name":"\uDC00")"), "lone leading surrogate in hex escape", R"(\uDC00)"},
      {edit(R"("name":"U")", R"("name":"\uD800\u0041")"), "lone leading surrogate in hex escape", R"(\u0041)"},
      {edit(R"("name":"U")", R"("name":"\uD800x")"), "unexpected end of hex escape", R"(\uD800x)"},
      {edit(R"("name":"U")", R"("name":"\uD800\n")"), "unexpected end of hex escape", R"(\uD800\n)"},
      {edit(R"("name":"U")", "\"name\":\"\xFF\""), "invalid unicode code point", "\"\xFF\""},
      {edit(R"("name":"U",)", "\"name\":\"U\",\n\"w\":\n\n  [1, tru],"), "expected ident at line 4 column 10", ""},
      // Skipped members must be well-formed too.
      {edit(R"("name":"U",)", R"("name":"U","zz":[1,],)"), "trailing comma", "[1,]"},
      {edit(R"("name":"U",)", R"("name":"U","zz":{"a" 1},)"), "expected `:`", R"({"a" 1)"},
      {edit(R"("name":"U",)", R"("name":"U","zz":"\x",)"), "invalid escape", R"("\x)"},
      {edit(R"("name":"U",)", R"("name":"U","zz":01,)"), "invalid number", R"("zz":01)"},
      // Nesting.
      {nested(128), "recursion limit exceeded", "\"deep\":" + std::string(127, '[')},
      {nested(127), "ok", ""},
  };
  // EXPECT does not stop the loop, so one run reports each row that differs; the streamed text
  // identifies the row.
  for (const MessageCase& k : cases) EXPECT_EQ(error_of(k.text), expected_message(k)) << k.text;
}

// Removes the optional members from the object form and checks what the reader leaves in their
// place. In read_record a field whose `required` entry is false keeps the value already in the
// target, so the defaults come from the model types and not from the reader's loop.
TEST(CompositionReader, DefaultsOfAbsentMembers) {
  // The comma before the member is cut together with it. Leaving it would produce `,}`, and the
  // test would then meet a "trailing comma" error instead of a default.
  std::string text = edit(R"(,"crossfader":0.5)", "");
  text = edit(R"(,"transition_secs":0.0,"ab":null)", "", text);
  text = edit(R"(,"playback":{"mode":"Loop","in_point":0.0,"out_point":1.0,"reverse":false})", "", text);
  // Leaves `x`, `y`, `scale` and `rotation` in the transform. Those four have to be present, as
  // the "missing field `x`" row above shows for the first of them; the size and crop members may
  // be absent.
  text = edit(R"(,"width":1.0,"height":1.0,"crop_left":0.0,"crop_right":0.0,"crop_top":0.0,"crop_bottom":0.0)", "",
              text);
  Composition c = parse_composition_json(text).value();
  EXPECT_EQ(c.crossfader, 0.5f);
  EXPECT_EQ(c.layers[0].transition_secs, 0.0f);
  EXPECT_FALSE(c.layers[0].ab.has_value());
  EXPECT_EQ(c.layers[0].clips[0]->playback, Playback{});
  EXPECT_EQ(c.layers[0].transform, Transform{});
  // Holds only while kBase spells out the default values of the members cut above, such as 0.5 for
  // the crossfader and null for `ab`. Giving one of them another value in kBase breaks this
  // comparison although the reader has not changed.
  EXPECT_EQ(*parse_composition_json(kBase), c);
}

// Covers texts that differ from the usual compact form yet must be accepted, mostly by comparing
// the result with the composition read from kBase.
TEST(CompositionReader, AcceptedForms) {
  // Unknown members are skipped whatever they hold; whitespace of every kind is allowed.
  Composition base = *parse_composition_json(kBase);
  std::string extras =
      edit(R"("name":"U",)", " \r\n\t\"name\" : \"U\" ,\"zz\":{\"a\":[1,-2.5e3,\"\\uD83D\\uDE00\",{},[]],\"b\":null},");
  // The added space and newline after the closing brace check that whitespace may follow the
  // value; other characters there give "trailing characters".
  EXPECT_EQ(*parse_composition_json(extras + " \n"), base);

  // Array form of the composition with the defaulted crossfader left out.
  std::string array = R"(["U",1280,720,2,[],120.0,1.0,[],2])";
  // Array form assigns values by declaration order. These nine fill indexes 0 to 8, and at index 9
  // read_record finds no element but continues, because `crossfader` is not required. With one
  // value fewer it would stop at the required `next_layer_id` and report length 8.
  Result<Composition> from_array = parse_composition_json(array);
  // ASSERT ends the test on failure, so the next line does not dereference a result that holds an
  // error.
  ASSERT_TRUE(from_array.has_value()) << from_array.error();
  EXPECT_EQ(from_array->crossfader, 0.5f);

  // Array forms of nested records.
  std::string nested_arrays = edit(R"({"x":0.0,"y":0.0,"scale":1.0,"rotation":0.0,"width":1.0,"height":1.0,)"
                                   R"("crop_left":0.0,"crop_right":0.0,"crop_top":0.0,"crop_bottom":0.0})",
                                   "[0,0,1,0]");
  // `{"Loop":null}` is the object form of a variant without a payload: read_enum takes the name
  // and then calls read_unit, which accepts the null. It must mean the same as the plain string
  // "Loop". The transform replaced above has just four values, so its remaining six fields fall
  // back to their defaults.
  nested_arrays = edit(R"({"mode":"Loop","in_point":0.0,"out_point":1.0,"reverse":false})", R"([{"Loop":null},0,1,false])",
                       nested_arrays);
  EXPECT_EQ(*parse_composition_json(nested_arrays), base);

  // Integers read as floats, a playback of four beats, an unpaired row.
  Composition c = *parse_composition_json(edit(R"("mode":"Loop")", R"("mode":{"Beats":4})",
                                               edit(R"("bpm":120.0)", R"("bpm":128)")));
  EXPECT_EQ(c.bpm, 128.0f);
  EXPECT_EQ(c.layers[0].clips[0]->playback.mode, LoopMode::every_beats(4));
  EXPECT_EQ(c.layers[0].clips.size(), 2u);
  // A null in the clip list is an empty slot that keeps its place, so the row still counts two
  // entries.
  EXPECT_FALSE(c.layers[0].clips[1].has_value());
  // Dropping the null shortens the row to one entry even though `columns` is still 2. The reader
  // is expected to return the row as written, without padding it; code that indexes clips by
  // column must allow for shorter rows.
  Composition short_row = *parse_composition_json(edit(R"(},null],)", "}],"));
  EXPECT_EQ(short_row.layers[0].clips.size(), 1u);

  // Strings with every escape.
  Composition escaped = *parse_composition_json(edit(R"("name":"U")", R"("name":"\"\\\/\b\f\n\r\t\u00e9\uD83D\uDE00")"));
  EXPECT_EQ(escaped.name, "\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
}

const std::string kEffectsMember = R"("master_effects":[])";

// `effects` is the inside of the list, without its brackets, so a caller may pass one element or
// several separated by commas.
std::string with_master_effects(const std::string& effects) {
  return edit(kEffectsMember, R"("master_effects":[)" + effects + "]");
}

// Checks effects and their custom shaders inside an otherwise valid composition, so an error can
// come from nothing but the inserted element.
TEST(CompositionReader, EffectsShadersTextAndIsf) {
  const std::pair<std::string, std::string> ok[] = {
      {R"({"kind":"HueShift","enabled":true,"amount":0.5,"param":0.5,"beat_sync":false,"custom":null})", "ok"},
      {R"(["Blur",true,0.5,0.5,false])", "ok"},
  };
  for (const auto& [effects, message] : ok) EXPECT_EQ(error_of(with_master_effects(effects)), message);
  // The array of four values stops at index 4, the required `beat_sync`, and reports length 4. The
  // five-value array accepted above passes because index 5, `custom`, is optional. The same rule
  // explains the shader row: four strings leave the required `param_b` unfilled.
  const MessageCase cases[] = {
      {R"(["Blur",true,0.5,0.5])", "invalid length 4, expected struct Effect with 6 elements",
       R"(["Blur",true,0.5,0.5])"},
      {R"({"enabled":true})", "missing field `kind`", R"({"enabled":true})"},
      {R"({"kind":"Hue"})",
       "unknown variant `Hue`, expected one of `HueShift`, `Invert`, `Pixelate`, `Kaleidoscope`, `Mirror`, `RgbSplit`, "
       "`Posterize`, `Wave`, `ZoomRotate`, `BrightnessContrast`, `Edges`, `Blur`, `Vignette`, `Tile`, `Colorize`, "
       "`Glitch`, `Scanlines`, `Twirl`, `Threshold`, `Strobe`, `Bloom`, `Halftone`, `Grain`, `Sharpen`, `Fisheye`, "
       "`RadialBlur`, `Duotone`, `Solarize`, `Shake`, `Emboss`",
       R"({"kind":"Hue")"},
      {R"({"kind":"Blur","custom":null,"custom":null})", "duplicate field `custom`", R"(null,"custom")"},
      {R"(["Blur",true,0.5,0.5,false,{"name":"a","prompt":"b","code":"c","param_a":"d","param_b":"e","previous":null,)"
       R"("previous":null}])",
       "duplicate field `previous`", R"("previous":null,"previous")"},
      {R"(["Blur",true,0.5,0.5,false,{"name":"a"}])", "missing field `prompt`", R"({"name":"a"})"},
      {R"(["Blur",true,0.5,0.5,false,["a","b","c","d"]])",
       "invalid length 4, expected struct CustomShader with 6 elements", R"(["a","b","c","d"])"},
      {R"(5)", "invalid type: integer `5`, expected struct Effect", R"("master_effects":[5)"},
  };
  // Iterates by copy because the fragment is replaced by the whole document. The replacement has
  // to come before expected_message, which would otherwise count columns within the fragment.
  for (MessageCase k : cases) {
    k.text = with_master_effects(k.text);
    EXPECT_EQ(error_of(k.text), expected_message(k)) << k.text;
  }

  Composition c = *parse_composition_json(with_master_effects(
      R"(["Blur",true,0.5,0.5,false,{"name":"new","prompt":"","code":"","param_a":"","param_b":"",)"
      R"("previous":["mid","","","","",["old","","","",""]]}])"));
  // A reference into `c`, which therefore has to stay alive for the checks below. The three
  // shaders form a chain through `previous`: "new" is in object form and holds "mid" in array
  // form, which holds "old". "old" has five values and no sixth, so its `previous` stays empty and
  // ends the chain.
  const CustomShader& shader = *c.master_effects[0].custom;
  EXPECT_EQ(shader.previous->name, "mid");
  EXPECT_EQ(shader.previous->previous->name, "old");
  EXPECT_FALSE(shader.previous->previous->previous);
}

// Swaps the whole tagged source object, so `source` must bring its own variant name, as in
// `{"Text":{...}}`.
std::string with_source(const std::string& source) {
  return edit(R"({"Generator":"Plasma"})", source);
}

TEST(CompositionReader, TextAndIsfSources) {
  // The smallest accepted object form of a text source: these five members are required, while
  // `font`, `bold`, `outline` and `shadow` may be absent.
  EXPECT_EQ(error_of(with_source(R"({"Text":{"text":"hi","size":0.2,"align":"Left","motion":"Fade","advance":"All"}})")),
            "ok");
  // Several rows omit required members and still expect another message. Absence is checked after
  // the closing brace, so a bad value met earlier wins: `{"font":null}` reports the null and not
  // the missing `text`. An optional member may be left out, but null is no substitute for leaving
  // it out.
  const MessageCase cases[] = {
      {R"({"Text":{"text":"hi","size":0.2,"align":"Left","motion":"Fade"}})", "missing field `advance`",
       R"("motion":"Fade"})"},
      {R"({"Text":{"advance":"All"}})", "missing field `text`", R"({"advance":"All"})"},
      {R"({"Text":{"text":"hi","size":0.2,"align":"center"}})",
       "unknown variant `center`, expected one of `Left`, `Center`, `Right`", R"("align":"center")"},
      {R"({"Text":{"text":"hi","motion":"Slide"}})",
       "unknown variant `Slide`, expected one of `None`, `Fade`, `SlideUp`, `Pop`, `Wipe`", R"("motion":"Slide")"},
      {R"({"Text":{"advance":"Beats","text":""}})", "invalid type: unit variant, expected newtype variant",
       R"("advance":"Beats")"},
      {R"({"Text":{"advance":"Seconds","text":""}})", "invalid type: unit variant, expected newtype variant",
       R"("advance":"Seconds")"},
      {R"({"Text":{"advance":{"Beats":1.5}}})", "invalid type: floating point `1.5`, expected u32", R"("Beats":1.5)"},
      {R"({"Text":{"advance":"Sometimes"}})",
       "unknown variant `Sometimes`, expected one of `All`, `Trigger`, `Beats`, `Seconds`", R"("advance":"Sometimes")"},
      {R"({"Text":{"font":null}})", "invalid type: null, expected a string", R"("font":null)"},
      {R"({"Text":{"bold":null}})", "invalid type: null, expected a boolean", R"("bold":null)"},
      {R"({"Text":{"shadow":null}})", "invalid type: null, expected a boolean", R"("shadow":null)"},
      {R"({"Text":{"outline":null}})", "invalid type: null, expected f32", R"("outline":null)"},
      {R"({"Text":{"font":"a","font":"b"}})", "duplicate field `font`", R"("font":"a","font")"},
      {R"({"Text":["hi","",0.2,"Left",false,0.0,false,"Fade"]})",
       "invalid length 8, expected struct TextClip with 9 elements", R"("Fade"])"},
      {R"({"Text":"hi"})", "invalid type: string \"hi\", expected struct TextClip", R"({"Text":"hi")"},
      {R"({"Isf":{"path":"a.fs"}})", "missing field `values`", R"({"path":"a.fs"})"},
      {R"({"Isf":{"path":"a.fs","values":[1,null]}})", "invalid type: null, expected f32", R"([1,null)"},
      {R"({"Isf":["a.fs"]})", "invalid length 1, expected struct IsfClip with 2 elements", R"(["a.fs"])"},
  };
  for (MessageCase k : cases) {
    k.text = with_source(k.text);
    EXPECT_EQ(error_of(k.text), expected_message(k)) << k.text;
  }

  // The clip is copied out on purpose of lifetime: the parse result is a temporary that ends with
  // this statement, and a reference taken from std::get would be left dangling. std::get also
  // throws if the source holds another alternative.
  const TextClip text = std::get<TextClip>(
      parse_composition_json(with_source(R"({"Text":{"text":"hi","size":0.2,"align":"Left","motion":"Fade",)"
                                         R"("advance":{"Seconds":2}}})"))
          ->layers[0]
          .clips[0]
          ->source);
  EXPECT_EQ(text.font, "");
  EXPECT_FALSE(text.bold);
  EXPECT_EQ(text.outline, 0.0f);
  EXPECT_FALSE(text.shadow);
  // The payload is written as the integer 2 and must arrive as the float 2.0.
  EXPECT_EQ(text.advance, LineAdvance::every_seconds(2.0f));
  // Array form has no way to skip a middle field, so `font`, `bold`, `outline` and `shadow` need
  // values here to reach `motion` and `advance` behind them.
  const TextClip beats = std::get<TextClip>(
      parse_composition_json(with_source(R"({"Text":["t","f",0.3,"Right",true,0.5,true,"Pop",{"Beats":4}]})"))
          ->layers[0]
          .clips[0]
          ->source);
  EXPECT_EQ(beats.advance, LineAdvance::every_beats(4));
  EXPECT_EQ(beats.motion, TextMotion::Pop);
}

// The scene counterpart of error_of, with the same "ok" convention.
std::string scene_error(std::string_view text) {
  Result<Scene> r = parse_scene_json(text);
  return r ? "ok" : r.error();
}

// In a scene just `parts` is required, and in a part just `shape`. The literal defaults below are
// checked besides the comparison with Scene{}, which alone would not notice a changed default.
TEST(SceneReader, DefaultsAndForms) {
  Scene empty = *parse_scene_json(R"({"parts": []})");
  EXPECT_EQ(empty, Scene{});
  EXPECT_EQ(empty.name, "Scene");
  EXPECT_EQ(empty.background, "dark");
  EXPECT_EQ(empty.motion, "bob");
  EXPECT_EQ(empty.copies, 1u);

  Scene one = *parse_scene_json(R"({"parts": [{"shape": "circle", "z": [1, {"q": null}]}]})");
  // Guards the index below; continuing with an empty list would read past its end.
  ASSERT_EQ(one.parts.size(), 1u);
  Part expected;
  expected.shape = "circle";
  EXPECT_EQ(one.parts[0], expected);

  Scene full = *parse_scene_json(
      R"({"name":"Dog","copies":3,"parts":[{"shape":"triangle","x":1,"points":[[0.1,0.2],[0.3,0.4],[0.5,0.6]],)"
      R"("from":[1,2],"to":[3,4],"width":0.5,"color":"#ff0000","role":"body"}]})");
  EXPECT_EQ(full.copies, 3u);
  EXPECT_EQ(full.parts[0].x, 1.0f);
  EXPECT_EQ(full.parts[0].points.size(), 3u);
  // Compared exactly, without a tolerance: the text 0.6 has to end as the same 32-bit value the
  // compiler gives 0.6f.
  EXPECT_EQ(full.parts[0].points[2][1], 0.6f);
  EXPECT_EQ(full.parts[0].to[0], 3.0f);

  // `parts` is the last of the five fields, so the array form has to give the four optional ones
  // before it.
  Scene array = *parse_scene_json(R"(["Dog", "grass", "walk", 1, []])");
  EXPECT_EQ(array.name, "Dog");
  EXPECT_EQ(array.background, "grass");
  // Positions 0 to 2 of a part are `shape`, `role` and `x`; the other nine of its 12 fields keep
  // their defaults.
  Scene part_array = *parse_scene_json(R"({"parts":[["box","wall",0.5]]})");
  EXPECT_EQ(part_array.parts[0].role, "wall");
  EXPECT_EQ(part_array.parts[0].x, 0.5f);
  EXPECT_EQ(part_array.parts[0].color, "#c0c0c0");
}

// Positions are written out here. In `{"parts": [{"role": "x"}]}` the part's closing brace is byte
// 24, where the missing `shape` is reported.
TEST(SceneReader, Messages) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The length in an "invalid length" message is the index of the first required field left
  // unfilled, not the number of values given. `["Dog"]` has one value, but indexes 1 to 3 are
  // optional and passed over, so the error arises at `parts`, index 4.
  const Case cases[] = {
      {R"({"name": "x"})", "missing field `parts` at line 1 column 13"},
      {R"({"parts": [{"role": "x"}]})", "missing field `shape` at line 1 column 24"},
      {R"({"copies": 2.0, "parts": []})", "invalid type: floating point `2.0`, expected u32 at line 1 column 14"},
      {R"({"copies": -1, "parts": []})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {R"({"parts": [{"shape": "l", "from": [0.1]}])",
       "invalid length 1, expected an array of length 2 at line 1 column 39"},
      {R"({"parts": [{"shape": "l", "from": [0.1, 0.2, 0.3]}])", "trailing characters at line 1 column 46"},
      {R"({"parts": [{"shape": "l", "points": [[0.1, 0.2], 5]}]})",
       "invalid type: integer `5`, expected an array of length 2 at line 1 column 50"},
      {R"({"parts": [{"shape": null}]})", "invalid type: null, expected a string at line 1 column 25"},
      {R"(["Dog"])", "invalid length 4, expected struct Scene with 5 elements at line 1 column 7"},
      {R"({"parts": [[]]})", "invalid length 0, expected struct Part with 12 elements at line 1 column 13"},
      {R"("scene")", "invalid type: string \"scene\", expected struct Scene at line 1 column 7"},
      {R"({"parts": [7]})", "invalid type: integer `7`, expected struct Part at line 1 column 12"},
      {R"({"parts": [], "parts": []})", "duplicate field `parts` at line 1 column 21"},
      {R"({"parts": []} trailing)", "trailing characters at line 1 column 15"},
  };
  for (const Case& k : cases) EXPECT_EQ(scene_error(k.text), k.message) << k.text;
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

TEST(CompositionReader, FileTextMustBeUtf8) {
  EXPECT_EQ(*composition_file_text(kBase), kBase);
  // C3 opens a two-byte sequence and needs a continuation byte from 80 to BF; 28 is a plain
  // parenthesis. The edited text is a temporary, so a view of it must not be read after this
  // statement; the checks below look at the error alone.
  Result<std::string_view> bad = composition_file_text(edit(R"("name":"U")", "\"name\":\"\xC3\x28\""));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "stream did not contain valid UTF-8");
  // The three bytes have the shape of a normal sequence and decode to U+D800, but UTF-8 excludes
  // the range D800 to DFFF. A check of lead and continuation bytes alone would let them through.
  EXPECT_FALSE(composition_file_text("\xED\xA0\x80").has_value());  // an encoded surrogate
}

// Lookups by name are case-sensitive, and a failed one yields the same wording as the reader's
// "unknown variant" errors.
TEST(VariantNames, ExactLookups) {
  EXPECT_EQ(*effect_kind_variant_index("Emboss"), EffectKind::Emboss);
  // The first 48 characters end inside `HueShift`, which covers the wording and the start of the
  // list without repeating the 30 names.
  EXPECT_EQ(effect_kind_variant_index("emboss").error().substr(0, 48), "unknown variant `emboss`, expected one of `HueSh");
  EXPECT_EQ(*text_motion_variant_index("SlideUp"), TextMotion::SlideUp);
  EXPECT_EQ(text_motion_variant_index("Cut").error(),
            "unknown variant `Cut`, expected one of `None`, `Fade`, `SlideUp`, `Pop`, `Wipe`");
  EXPECT_EQ(*line_advance_variant_index("Seconds"), LineAdvance::Kind::Seconds);
  EXPECT_FALSE(line_advance_variant_index("seconds").has_value());
  // Indexes count from 0, so `advance`, the ninth and last field of a text clip, is 8. An unknown
  // field gives an empty optional and no message, in line with unknown members being skipped.
  EXPECT_EQ(text_clip_field_index("advance"), std::optional<std::size_t>(8));
  EXPECT_FALSE(text_clip_field_index("Advance").has_value());
}

}  // namespace
}  // namespace kv

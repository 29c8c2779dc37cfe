/*
 * Feeds small JSON scenes through the reply parser and scene_to_wgsl and checks the WGSL that
 * comes out. The full scenes are compared with golden texts and rendered; smaller ones are
 * searched for single statements, so a change in the generated wording breaks those searches even
 * if the picture stays the same. Names that try to leave the first comment line are checked both
 * as text and by a render. The tests share read_scene and the constant scenes, and none depends on
 * another having run.
 */
#include "ai/scene_wgsl.h"

#include <gtest/gtest.h>


#include "ai/scene_reply.h"
#include "ai/shader_check.h"
#include "ai/ai_test_support.h"

namespace kv::ai {
namespace {

using testing::expect_golden;

// ASSERT macros return void and so cannot be used in a helper that returns a value. A refused
// scene is recorded as a failure and the test goes on with an empty Scene, instead of reading a
// value that is not there.
Scene read_scene(const std::string& json) {
  Result<Scene> scene = parse_scene_reply(json);
  EXPECT_TRUE(scene) << scene.error();
  return scene.value_or(Scene{});
}

// Both legs end at y = -0.24 - 0.14 / 2 = -0.31, the height at which a grass scene draws its
// ground shadow. The colours mix long and short hexadecimal forms with names, one of them in
// capitals.
const char* kWalkingDog = R"({"name": "Walking Dog", "background": "grass", "motion": "walk", "copies": 1, "parts": [
 {"shape": "ellipse", "role": "body", "x": 0.0, "y": -0.12, "w": 0.36, "h": 0.16, "color": "#b5651d"},
 {"shape": "box", "role": "leg", "x": -0.1, "y": -0.24, "w": 0.05, "h": 0.14, "color": "#8b4513"},
 {"shape": "box", "role": "leg", "x": 0.12, "y": -0.24, "w": 0.05, "h": 0.14, "color": "#8b4513"},
 {"shape": "line", "role": "tail", "from": [-0.17, -0.08], "to": [-0.27, 0.02], "width": 0.03, "color": "brown"},
 {"shape": "circle", "role": "head", "x": 0.2, "y": 0.0, "r": 0.09, "color": "#b5651d"},
 {"shape": "triangle", "role": "ear", "points": [[0.15, 0.06], [0.21, 0.06], [0.16, 0.15]], "color": "#6b3410"},
 {"shape": "circle", "role": "eye", "x": 0.23, "y": 0.02, "r": 0.015, "color": "#111"},
 {"shape": "circle", "role": "nose", "x": 0.29, "y": -0.01, "r": 0.02, "color": "BLACK"}]})";

// The circles overlap by 0.02 in the middle, as the left one reaches x = -0.05 + 0.06 = 0.01, and
// the triangle below points down to form the heart. The parts have no roles, so this scene covers
// figures whose motion comes from the scene alone.
const char* kFloatingHearts = R"({"name": "Hearts", "background": "sky", "motion": "float", "copies": 6, "parts": [
 {"shape": "circle", "x": -0.05, "y": 0.03, "r": 0.06, "color": "#ff3366"},
 {"shape": "circle", "x": 0.05, "y": 0.03, "r": 0.06, "color": "#ff3366"},
 {"shape": "triangle", "points": [[-0.105, 0.01], [0.105, 0.01], [0.0, -0.11]], "color": "#ff3366ff"}]})";

// Uses foot beside leg, hand beside arm and rect beside box, so the golden text also fixes how
// these pairs are treated. Ears appear as triangles and as a circle, wings as lines.
const char* kMoonwalkingRobot = R"({"name": "Robo", "background": "stage", "motion": "moonwalk", "copies": 1, "parts": [
 {"shape": "box", "role": "leg", "x": -0.05, "y": -0.22, "w": 0.04, "h": 0.16, "color": "silver"},
 {"shape": "box", "role": "foot", "x": 0.05, "y": -0.22, "w": 0.04, "h": 0.16, "color": "grey"},
 {"shape": "rect", "role": "body", "x": 0.0, "y": -0.05, "w": 0.2, "h": 0.2, "color": "#9ab"},
 {"shape": "box", "role": "arm", "x": -0.13, "y": -0.05, "w": 0.04, "h": 0.16, "color": "silver"},
 {"shape": "box", "role": "hand", "x": 0.13, "y": -0.05, "w": 0.04, "h": 0.16, "color": "silver"},
 {"shape": "line", "role": "wing", "from": [0.1, 0.0], "to": [0.3, 0.1], "width": 0.02, "color": "cyan"},
 {"shape": "line", "role": "wing", "from": [-0.1, 0.0], "to": [-0.3, 0.1], "width": 0.02, "color": "cyan"},
 {"shape": "circle", "role": "head", "x": 0.0, "y": 0.12, "r": 0.07, "color": "#ccddee"},
 {"shape": "triangle", "role": "ear", "points": [[-0.07, 0.14], [-0.04, 0.2], [-0.1, 0.14]], "color": "gold"},
 {"shape": "triangle", "role": "ear", "points": [[0.07, 0.14], [0.04, 0.2], [0.1, 0.14]], "color": "gold"},
 {"shape": "circle", "role": "ear", "x": 0.0, "y": 0.2, "r": 0.02, "color": "red"},
 {"shape": "circle", "role": "eye", "x": 0.03, "y": 0.13, "r": 0.012, "color": "#000000"}]})";

// Each scene compiles to its golden text, which compiles on the compositor module and renders a
// picture the acceptance check takes.
TEST(SceneWgsl, GoldenScenesCompileAndRenderVisibly) {
  const std::pair<const char*, const char*> scenes[] = {
      {"walking_dog", kWalkingDog}, {"floating_hearts", kFloatingHearts}, {"moonwalking_robot", kMoonwalkingRobot}};
  for (const auto& [name, json] : scenes) {
    SCOPED_TRACE(name);
    const Scene scene = read_scene(json);
    const std::string code = scene_to_wgsl(scene);
    // Text that varied between two calls would make the golden comparison below unreliable.
    EXPECT_EQ(code, scene_to_wgsl(scene)) << "deterministic";
    expect_golden(std::string(name) + ".wgsl", code);
    Result<ShaderEval> eval = child_test_render(ShaderKind::Generator, code, CancelFlag{});
    // ASSERT leaves the whole test here, because the next lines read through eval; the remaining
    // scenes are then not tried.
    ASSERT_TRUE(eval) << eval.error();
    EXPECT_GE(eval->max_luma, kBlackLevel);
    EXPECT_TRUE(judge_shader_eval(*eval).accepted());
  }
}

TEST(SceneWgsl, ModelTextsCannotLeaveTheNameComment) {
  // A name that would redefine a module constant on a line of its own, and names with the other
  // line breaks WGSL knows.
  const std::string names[] = {R"(a\nconst PI: f32 = 1.0;)", "b\\rconst TAU: f32 = 1.0;",
                               "c\xe2\x80\xa8" "const PI: f32 = 2.0;", "d\\u0085const PI: f32 = 3.0;",
                               "e */ } fn shade() {} /*"};
  // The first name holds a backslash and an n, which the JSON parser turns into a line feed; the
  // second and fourth work the same way for a carriage return and U+0085. U+2028 stands as its
  // UTF-8 bytes, in a literal of its own because the c of const would otherwise count as another
  // hexadecimal digit of the last byte. The fifth name tries the block comment marks.
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const Scene scene = read_scene(R"({"name": ")" + name +
                                   R"(", "parts": [{"shape": "circle", "r": 0.2, "color": "#ffffff"}, {"shape": "box", "w": 0.1, "h": 0.1}]})");
    const std::string code = scene_to_wgsl(scene);
    const std::string first_line = code.substr(0, code.find('\n'));
    EXPECT_TRUE(first_line.starts_with("// Scene: ")) << first_line;
    // The scene names neither a background nor a motion, so this also fixes the defaults, dark and
    // bob.
    EXPECT_NE(first_line.find("(2 parts, dark background, bob motion)"), std::string::npos) << first_line;
    // A byte outside ASCII fails whether char is signed or not: as a negative number it misses the
    // lower bound, otherwise the upper one.
    for (char c : first_line) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "printable ASCII only: " << first_line;
    // The first line can look right while the rest of the name has moved to the next one; this
    // search catches that case.
    EXPECT_EQ(code.find("\nconst"), std::string::npos);
    Result<ShaderEval> eval = child_test_render(ShaderKind::Generator, code, CancelFlag{});
    EXPECT_TRUE(eval) << eval.error();
  }
  // Only the WGSL comment is reduced to ASCII, so the umlaut has to survive here.
  EXPECT_EQ(scene_custom_shader(read_scene(R"({"name": "Hündin", "parts": [{"shape": "circle"}, {"shape": "box"}]})"), "d").name,
            "Hündin")
      << "the clip keeps the name as the model gave it";
}

TEST(SceneWgsl, StatementsFollowCopiesMotionsAndRoles) {
  // `fields` must not be empty, because a comma follows it directly in the JSON object.
  auto code_of = [](const std::string& fields, const std::string& parts) {
    return scene_to_wgsl(read_scene("{" + fields + ", \"parts\": [" + parts + "]}"));
  };
  const std::string two = R"({"shape": "circle", "r": 0.1}, {"shape": "circle", "r": 0.1})";
  // Holds just the start of the statement, up to the ground height, so the ellipse's radii may
  // change without breaking the test.
  const std::string shadow = "let shadow = sd_fill(sd_ellipse(p - vec2<f32>(origin_c.x, -0.31)";
  const std::string shadow_mix = "col = mix(col, col * 0.4, shadow);";

  const std::string sky = code_of(R"("background": "sky")", two);
  EXPECT_EQ(sky.find("for ("), std::string::npos);
  EXPECT_EQ(sky.find(shadow), std::string::npos);
  const std::string grass = code_of(R"("background": "grass")", two);
  EXPECT_NE(grass.find(shadow), std::string::npos);
  EXPECT_NE(grass.find(shadow_mix), std::string::npos);
  // Grass alone does not bring a shadow: with five copies the loop appears and the shadow goes.
  const std::string swarm = code_of(R"("background": "grass", "copies": 5)", two);
  EXPECT_NE(swarm.find("    for (var ci: i32 = 0; ci < 5; ci++) {\n"), std::string::npos);
  EXPECT_EQ(swarm.find(shadow), std::string::npos);

  const std::string still = code_of(R"("motion": "still", "copies": 3)", two);
  // The dot finds uses of a single coordinate, the next search additions to the whole vector;
  // neither would find the other.
  EXPECT_EQ(still.find("origin_c."), std::string::npos) << "no copy motion";
  EXPECT_EQ(still.find("origin_c +="), std::string::npos);
  const std::string spin = code_of(R"("motion": "spin", "copies": 3)", two);
  EXPECT_NE(spin.find("origin_c.y = origin_c.y * 0.8;"), std::string::npos);
  EXPECT_NE(spin.find("let q = rot2(qf, t * speed * 2.0 + phase);"), std::string::npos);

  const std::string limbs = code_of(R"("motion": "walk")",
                                    R"({"shape": "box", "role": "leg", "x": 0.12, "y": -0.24, "w": 0.05, "h": 0.14},
                                       {"shape": "box", "role": "leg"}, {"shape": "box", "role": "arm"},
                                       {"shape": "box", "role": "hand"})");
  // A leg turns about the middle of its top edge: -0.24 + 0.14 / 2 = -0.17 at x = 0.12. The other
  // limbs give no position or size, and their pivots come out 0.002 above the origin.
  EXPECT_NE(limbs.find("let q0 = rot2(q - vec2<f32>(0.1200, -0.1700), sin(t * speed * 7.0 + 0.0 + phase) * 0.55) + vec2<f32>(0.1200, -0.1700);"),
            std::string::npos)
      << limbs;
  // The second leg runs half a turn, 3.1416, behind the first, so the two swing against each
  // other.
  EXPECT_NE(limbs.find("let q1 = rot2(q - vec2<f32>(0.0000, 0.0020), sin(t * speed * 7.0 + 3.1416 + phase) * 0.55)"),
            std::string::npos);
  // Arms add half a turn to the offset a leg of the same rank has, so the first arm swings against
  // the first leg.
  EXPECT_NE(limbs.find("let q2 = rot2(q - vec2<f32>(0.0000, 0.0020), sin(t * speed * 7.0 + 0.0 + 3.1416 + phase) * 0.45)"),
            std::string::npos);
  // The hand is counted as the second arm: its two half turns make a full one, in step with the
  // first leg.
  EXPECT_NE(limbs.find("sin(t * speed * 7.0 + 3.1416 + 3.1416 + phase) * 0.45"), std::string::npos);
  EXPECT_NE(limbs.find("let d3 = "), std::string::npos);

  const std::string bob = code_of(R"("motion": "bob")", R"({"shape": "box", "role": "leg"}, {"shape": "circle", "role": "ear"},
      {"shape": "circle", "role": "ear"}, {"shape": "circle", "role": "ear"}, {"shape": "circle", "role": "wing"},
      {"shape": "circle", "role": "wing"})");
  EXPECT_NE(bob.find("let q0 = q;"), std::string::npos) << "no swing under bob";
  // q3 is the fourth part but the third ear. Ears are counted by themselves from 0, which gives
  // the offset 2.0.
  EXPECT_NE(bob.find("let q3 = rot2(q - vec2<f32>(0.0000, 0.0000), sin(t * speed * 3.0 + phase + 2.0) * 0.12)"),
            std::string::npos);
  // WGSL's select returns its second argument when the condition holds, so wing 0 gets 1.0 and
  // wing 1 gets -1.0 and they beat in mirror image.
  EXPECT_NE(bob.find("select(1.0, -1.0, 0 % 2 == 1)"), std::string::npos);
  EXPECT_NE(bob.find("select(1.0, -1.0, 1 % 2 == 1)"), std::string::npos);

  const std::string ear = code_of(R"("motion": "bob")",
                                  R"({"shape": "triangle", "role": "ear", "points": [[0.3, 0.1], [0.1, -0.2], [0.2, -0.2]]},
                                     {"shape": "circle"})");
  // Two corners share the lowest y, -0.2; the one listed first, at x = 0.1, becomes the pivot.
  EXPECT_NE(ear.find("rot2(q - vec2<f32>(0.1000, -0.2000)"), std::string::npos) << "the first lowest corner";

  const std::string pulse = code_of(R"("motion": "pulse")", two);
  // At kick = 1 the second part's colour is multiplied by 1.25.
  EXPECT_NE(pulse.find(" * (1.0 + kick * 0.25), sd_fill(d1));"), std::string::npos);
}

TEST(SceneWgsl, NumbersAndColours) {
  EXPECT_EQ(wgsl_float(0.5f), "0.5000");
  EXPECT_EQ(wgsl_float(-0.12f), "-0.1200");
  EXPECT_EQ(wgsl_float(0.0f), "0.0000");
  EXPECT_EQ(wgsl_vec2(1.5f, -1.5f), "vec2<f32>(1.5000, -1.5000)");
  EXPECT_EQ(hex_digit_values("#fA9-z"), (std::vector<std::uint8_t>{15, 10, 9}));

  struct Case {
    const char* text;
    std::array<float, 3> rgb;
  };
  // The pair 80 is 128, hence 128 / 255. Eight digits lose their last pair, while four digits
  // match no accepted form and fall back to 0.75 grey. The named gray differs from that fallback,
  // so a name missing from the table would show.
  const Case cases[] = {
      {"#fff", {1.0f, 1.0f, 1.0f}},
      {" #FF8000 ", {1.0f, 128 / 255.0f, 0.0f}},
      {"#ff800000", {1.0f, 128 / 255.0f, 0.0f}},
      {"#ff80", {0.75f, 0.75f, 0.75f}},
      {"RED", {0.9f, 0.12f, 0.12f}},
      {"gray", {0.65f, 0.65f, 0.68f}},
      {"violet", {0.6f, 0.3f, 0.9f}},
      {"", {0.75f, 0.75f, 0.75f}},
      {"mauve", {0.75f, 0.75f, 0.75f}},
  };
  for (const Case& c : cases) {
    const std::array<float, 3> rgb = scene_colour(c.text);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(rgb[i], c.rgb[i]) << c.text;
  }

  const CustomShader shader = scene_custom_shader(read_scene(kWalkingDog), "a dog walking");
  EXPECT_EQ(shader.name, "Walking Dog");
  EXPECT_EQ(shader.prompt, "a dog walking");
  EXPECT_EQ(shader.param_a, "Speed");
  EXPECT_EQ(shader.param_b, "Size");
  EXPECT_FALSE(shader.previous);
}

}  // namespace
}  // namespace kv::ai

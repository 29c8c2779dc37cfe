/*
 * Feeds replies to parse_scene_reply and checks either the message of a refusal or the sanitised
 * scene. Small helpers build the JSON text around the fields or parts under test, so that a case
 * differs from a valid scene in what it is about. The tables run as loops with a trace naming the
 * case. strip_trailing_commas is also tested alone, and one test compares with parse_scene_json
 * directly to see which of two errors is reported.
 */
#include "ai/scene_reply.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kv::ai {
namespace {

// Two valid parts after `before`, inside a scene object with `scene_fields`.
std::string scene_text(const std::string& scene_fields, const std::string& parts) {
  // The separator is left out when there are no fields, since a leading comma would make the JSON
  // invalid.
  return "{" + scene_fields + (scene_fields.empty() ? "" : ", ") + "\"parts\": [" + parts + "]}";
}

// Two is the smallest number of parts accepted, so these let a case fail or pass on its scene
// fields alone.
const std::string kTwoParts =
    R"({"shape": "circle", "x": 0.1, "y": 0.2, "r": 0.1}, {"shape": "box", "x": 0, "y": 0, "w": 0.2, "h": 0.1})";

// Puts commas between parts only, so that the text parses at the first reading.
std::string parts_of(std::size_t count) {
  std::string parts;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) parts += ", ";
    parts += R"({"shape": "circle", "r": 0.1})";
  }
  return parts;
}

TEST(SceneReply, RefusalsCarryTheFixedTexts) {
  struct Case {
    const char* what;
    std::string reply;
    std::string error;  // exact, or the prefix when it ends with "*"
  };
  // The order of checks shows in the rows: braces first, then JSON, then the number of parts, then
  // each part. A lone circle is valid JSON and fails only on the count. With a brace later in the
  // prose, the cut runs to that last brace and takes in " that is all ", which the reader rejects.
  const Case cases[] = {
      {"no brace at all", "I cannot draw that.", "Reply had no JSON object."},
      {"a closing brace only before the first opening one", "} and then {", "Reply had no JSON object."},
      {"an opening brace and no closing one", "{\"name\": \"x\"", "Reply had no closing brace."},
      {"one part", scene_text("", R"({"shape": "circle"})"), "A scene needs at least 2 parts."},
      {"no parts", scene_text("", ""), "A scene needs at least 2 parts."},
      {"missing parts", R"({"name": "Dog"})", "JSON did not parse: *"},
      {"a part without a shape", scene_text("", R"({"role": "leg"}, {"shape": "circle"})"), "JSON did not parse: *"},
      {"negative copies", scene_text(R"("copies": -1)", kTwoParts), "JSON did not parse: *"},
      {"copies written as a decimal", scene_text(R"("copies": 1.0)", kTwoParts), "JSON did not parse: *"},
      {"a number where a text belongs", scene_text(R"("name": 5)", kTwoParts), "JSON did not parse: *"},
      {"a repeated field", scene_text(R"("name": "a", "name": "b")", kTwoParts), "JSON did not parse: *"},
      {"a pair of three numbers", scene_text("", R"({"shape": "line", "from": [1, 2, 3]}, {"shape": "circle"})"),
       "JSON did not parse: *"},
      {"another brace later in the prose makes trailing text",
       scene_text("", kTwoParts) + " that is all } thanks", "JSON did not parse: *"},
      {"a part that is not an object", scene_text("", R"(7, {"shape": "circle"})"), "JSON did not parse: *"},
      {"an unknown shape, quoted lower-cased", scene_text("", R"({"shape": " Star "}, {"shape": "circle"})"),
       "Unknown shape \"star\": use circle, ellipse, box, triangle or line."},
      {"a triangle with two points names its role in lower case",
       scene_text("", R"({"shape": "triangle", "role": "Ear", "points": [[0, 0], [1, 1]]}, {"shape": "circle"})"),
       "A triangle part (ear) needs three points."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<Scene> scene = parse_scene_reply(c.reply);
    ASSERT_FALSE(scene.has_value());
    // The reader's own wording is left open; its start and the mention of a position are fixed.
    if (c.error.ends_with('*')) {
      EXPECT_TRUE(scene.error().starts_with(c.error.substr(0, c.error.size() - 1))) << scene.error();
      EXPECT_NE(scene.error().find(" at line "), std::string::npos) << scene.error();
    } else {
      EXPECT_EQ(scene.error(), c.error);
    }
  }
}

TEST(SceneReply, TheReaderNamesTheRecordsAndTheFirstReadingsError) {
  Result<Scene> not_object = parse_scene_reply(scene_text("", R"(7, {"shape": "circle"})"));
  ASSERT_FALSE(not_object);
  EXPECT_NE(not_object.error().find("struct Part"), std::string::npos) << not_object.error();

  // Broken in another way than a trailing comma: the error of the text as it came.
  const std::string broken = R"({"parts": [{"shape": "circle",}, {"shape": "box"}], "name": })";
  // The repair removes the comma after "circle", but "name" still has no value, so the second
  // reading fails too and the first error must win.
  Result<Scene> direct = parse_scene_json(broken);
  Result<Scene> reply = parse_scene_reply(broken);
  ASSERT_FALSE(direct);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "JSON did not parse: " + direct.error());
}

TEST(SceneReply, ExtraTextTrailingCommasAndSanitising) {
  // Needs the repair as well as the cut: the comma after kTwoParts stands right before the closing
  // bracket.
  const std::string fenced = "Here is your scene:\n```json\n" +
                             scene_text(R"("name": "  Walking Dog ", "background": " SunSet ", "motion": "Dance", "copies": 40)",
                                        kTwoParts + ",") +
                             "\n```\nEnjoy!";
  Result<Scene> scene = parse_scene_reply(fenced);
  ASSERT_TRUE(scene) << scene.error();
  EXPECT_EQ(scene->name, "Walking Dog");
  EXPECT_EQ(scene->background, "sunset");
  EXPECT_EQ(scene->motion, "bob") << "a motion outside the vocabulary";
  EXPECT_EQ(scene->copies, 16u);
  ASSERT_EQ(scene->parts.size(), 2u);
  // Role and colour are not filled in by sanitize_scene, so these defaults come from the reading.
  EXPECT_EQ(scene->parts[0].role, "other");
  EXPECT_EQ(scene->parts[0].color, "#c0c0c0");
  EXPECT_FLOAT_EQ(scene->parts[1].w, 0.2f);

  struct Case {
    const char* what;
    std::string fields;
    std::string parts;
    std::function<void(const Scene&)> check;
  };
  // These rows must all be accepted, because faulty words, counts and numbers are replaced and not
  // refused.
  const Case cases[] = {
      {"copies 0 gives 1", R"("copies": 0)", kTwoParts, [](const Scene& s) { EXPECT_EQ(s.copies, 1u); }},
      {"defaults", "", kTwoParts,
       [](const Scene& s) {
         EXPECT_EQ(s.name, "Scene");
         EXPECT_EQ(s.background, "dark");
         EXPECT_EQ(s.motion, "bob");
         EXPECT_EQ(s.copies, 1u);
       }},
      {"a background outside the vocabulary", R"("background": "beach")", kTwoParts,
       [](const Scene& s) { EXPECT_EQ(s.background, "dark"); }},
      {"a name of spaces", R"("name": "   ")", kTwoParts, [](const Scene& s) { EXPECT_EQ(s.name, "Scene"); }},
      {"a long name is cut to 40 characters, counted as characters",
       R"("name": ")" + std::string(50, 'x') + R"(")", kTwoParts,
       [](const Scene& s) { EXPECT_EQ(s.name, std::string(40, 'x')); }},
      {"non-ASCII names are cut by characters", R"("name": ")" + [] {
         std::string name;
         for (int i = 0; i < 45; ++i) name += "\xc3\xa9";  // é
         return name;
       }() + R"(")",
       kTwoParts,
       [](const Scene& s) {
         // Of 45 two-byte characters 40 remain, which is 80 bytes; a cut by bytes would leave 40.
         EXPECT_EQ(s.name.size(), 80u);
         EXPECT_EQ(s.name.substr(0, 2), "\xc3\xa9");
       }},
      {"30 parts keep 24", "", parts_of(30), [](const Scene& s) { EXPECT_EQ(s.parts.size(), 24u); }},
      {"aliases", "",
       R"({"shape": "Rectangle"}, {"shape": "oval"}, {"shape": "segment"}, {"shape": "square"}, {"shape": "rect"})",
       [](const Scene& s) {
         // Same order as the parts above; "Rectangle" also shows that case is folded before the
         // alias is looked up.
         const char* expected[] = {"box", "ellipse", "line", "box", "box"};
         for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(s.parts[i].shape, expected[i]);
       }},
      {"number rules", "",
       R"({"shape": "box", "role": " LEG ", "x": -7, "y": 1e39, "w": -0.3, "h": 5}, {"shape": "line", "width": 0, "from": [2, -2], "to": [0.5, -1e40]}, {"shape": "circle", "r": 1e39, "width": 1e39}, {"shape": "triangle", "points": [[9, 0], [0, 0], [0, 1], [3, 3]], "width": -1})",
       [](const Scene& s) {
         // 1e39 is beyond the range of a float and is read as infinity, which gives 0 for a
         // coordinate and 0.05 for a size. Finite values are clamped: -7 to -1.5 and 5 to 1.2.
         const Part& box = s.parts[0];
         EXPECT_EQ(box.role, "leg");
         EXPECT_FLOAT_EQ(box.x, -1.5f);
         EXPECT_FLOAT_EQ(box.y, 0.0f) << "a coordinate too large for a float";
         EXPECT_FLOAT_EQ(box.w, 0.3f);
         EXPECT_FLOAT_EQ(box.h, 1.2f);
         // An absent size ends at the lower limit, not at the 0.05 used for infinity.
         EXPECT_FLOAT_EQ(box.r, 0.004f) << "an absent size";
         EXPECT_FLOAT_EQ(box.width, 0.02f) << "an absent width";
         const Part& line = s.parts[1];
         EXPECT_FLOAT_EQ(line.width, 0.02f);
         EXPECT_FLOAT_EQ(line.from[0], 1.5f);
         EXPECT_FLOAT_EQ(line.from[1], -1.5f);
         EXPECT_FLOAT_EQ(line.to[1], 0.0f);
         EXPECT_FLOAT_EQ(s.parts[2].r, 0.05f) << "a size too large for a float";
         EXPECT_FLOAT_EQ(s.parts[2].width, 0.05f) << "an infinite width";
         EXPECT_EQ(s.parts[3].points.size(), 4u) << "a fourth point is kept";
         EXPECT_FLOAT_EQ(s.parts[3].points[0][0], 1.5f);
       }},
      {"an array of the field values in place of an object", "",
       R"(["circle", "eye", 0.1, 0.2, 0, 0, 0.05, [], [0, 0], [0, 0], 0, "red"], {"shape": "circle"})",
       [](const Scene& s) {
         // Values are taken by position: the second is the role and the last the colour, which
         // stays a plain word because sanitising does not touch it.
         EXPECT_EQ(s.parts[0].role, "eye");
         EXPECT_EQ(s.parts[0].color, "red");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<Scene> read = parse_scene_reply(scene_text(c.fields, c.parts));
    ASSERT_TRUE(read) << read.error();
    c.check(*read);
  }
}

TEST(SceneReply, TrailingCommasAreDroppedOnlyBeforeAClosingBracket) {
  // A dropped comma leaves its white space behind, as in "[1, 2 ]". A comma with nothing after it
  // but space stays, since no bracket follows.
  const std::pair<std::string, std::string> cases[] = {
      {"[1, 2, ]", "[1, 2 ]"},
      {"{\"a\": 1,\n\t}", "{\"a\": 1\n\t}"},
      {"[1,2]", "[1,2]"},
      {"[1, , ]", "[1, , ]"},  // the second comma of a pair is written and not held
      {"[1,\u00a0]", "[1\u00a0]"},  // Unicode white space
      {"\"a, ]\"", "\"a ]\""},  // blind to strings
      {"[1, ", "[1, "},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_trailing_commas(in), out) << in;
}

}  // namespace
}  // namespace kv::ai

/*
 * Checks how ISF source text becomes a shared IsfShader record and how that record is packed into
 * floats for the shader's uniform values. Most cases wrap a JSON header in a comment and hand the
 * string to the text parser, so they need no file; the cases on reading, neighbouring .vs files
 * and caching write real files to a scratch folder and go through parse_isf. Two kinds of failure
 * are kept apart: a bad header or unreadable file gives a failed result, while an unsupported
 * feature gives a usable shader whose error field is set. Input offsets link the two halves, since
 * they decide where each default lands in the packed values.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "isf/isf.h"
#include "isf/isf_internal.h"
#include "platform/test_dir.h"
#include "platform/test_pipe.h"

namespace fs = std::filesystem;
using kv::IsfInputKind;
using kv::IsfShader;

namespace {

// A scratch folder removed when the test ends, also when it fails.
kv::testing::ScratchDir fresh_dir(const std::string& name) { return kv::testing::ScratchDir("kv_isf", name); }

// The stream closes on return, so the text is on disk before a parser opens the file. Rewriting an
// existing file also moves its modification time, which the cache test has to set back by hand.
void write(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string with_header(const std::string& header_json, const std::string& body = "\nvoid main() {}\n") {
  return "/*" + header_json + "*/" + body;
}

// The default path need not exist, because the text is passed in directly; its stem supplies the
// shader's name, "Shader".
kv::IsfParseResult parse_text(const std::string& text, const fs::path& path = "/nonexistent/Shader.fs") {
  return kv::isf_detail::parse_isf_text(path, text);
}

// On a failed parse this records a test failure and returns an empty shader instead of null, so
// callers can dereference the result. Callers that index into inputs still have to assert the size
// first.
std::shared_ptr<const IsfShader> parse_ok(const std::string& text) {
  auto result = parse_text(text);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
  return result ? *result : std::make_shared<const IsfShader>();
}

// Inputs that take no values are listed too, with the offset the next value would get, so equal
// neighbours are expected.
std::vector<std::size_t> offsets(const IsfShader& shader) {
  std::vector<std::size_t> out;
  for (const auto& input : shader.inputs) out.push_back(input.offset);
  return out;
}

}  // namespace

TEST(ParseIsf, HeaderErrors) {
  struct Case {
    std::string text;
    // Compared as a prefix, because the rest of the message is the JSON library's own wording.
    std::string error_prefix;
  };
  // The first comment in the text is taken as the header. With a licence comment in front, the
  // valid "{}" in the second comment is not reached and the licence text fails as JSON.
  const Case cases[] = {
      {"void main() {}", "Not an ISF file: no /*{ ... }*/ header"},
      {"/*{ \"INPUTS\": [] }\nvoid main() {}", "Unterminated ISF header comment"},
      {"/* MIT licence */\n/*{}*/ void main() {}", "ISF header is not valid JSON: "},
      {"/*{ \"INPUTS\": [ }*/", "ISF header is not valid JSON: "},
      // Numbers too large for a double: the reader's range error, not only its syntax errors.
      {"/*1e999*/", "ISF header is not valid JSON: number overflow"},
      {"/*{ \"INPUTS\": [ { \"NAME\": \"x\", \"MAX\": -1e400 } ] }*/", "ISF header is not valid JSON: number overflow"},
  };
  for (const Case& c : cases) {
    auto result = parse_text(c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_TRUE(result.error().starts_with(c.error_prefix)) << result.error();
  }
  // The JSON reader's message names the place within the header text.
  auto bad = parse_text("/*{\n  \"A\": nope\n}*/");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().find("line 2"), std::string::npos) << bad.error();
  // The library puts a bracketed exception tag before its messages; it must be cut off before
  // users see the text.
  EXPECT_EQ(bad.error().find("[json.exception"), std::string::npos) << bad.error();
}

TEST(ParseIsf, SlashStarSlashDoesNotCloseTheHeader) {
  auto open = parse_text("/*/{\"DESCRIPTION\": \"x\"}\nvoid main() {}");
  ASSERT_FALSE(open.has_value());
  EXPECT_EQ(open.error(), "Unterminated ISF header comment");
  auto closed = parse_text("/*/ {} */ void main() {}");
  ASSERT_FALSE(closed.has_value());  // the comment runs to the later "*/", and "/ {} " is not JSON
  EXPECT_TRUE(closed.error().starts_with("ISF header is not valid JSON: ")) << closed.error();
}

TEST(ParseIsf, DescriptiveFieldsAndBody) {
  auto shader = parse_ok(with_header(
      R"({"DESCRIPTION": "Waves", "CREDIT": 7, "CATEGORIES": ["Generator", 3, "Color"], "ISFVSN": "2"})",
      "\nvoid main() { gl_FragColor = vec4(1.0); }\n"));
  EXPECT_EQ(shader->name, "Shader");
  EXPECT_EQ(shader->description, "Waves");
  // A value of the wrong type counts as absent and does not fail the parse: the number 7 leaves
  // the credit empty, and the 3 among the categories is dropped.
  EXPECT_EQ(shader->credit, "");
  EXPECT_EQ(shader->categories, (std::vector<std::string>{"Generator", "Color"}));
  EXPECT_EQ(shader->glsl, "\nvoid main() { gl_FragColor = vec4(1.0); }\n");
  EXPECT_FALSE(shader->error.has_value());
  // A header that is not an object counts as one without keys.
  auto bare = parse_ok(with_header("[1, 2]"));
  EXPECT_TRUE(bare->inputs.empty());
  // std::filesystem treats a leading dot as part of the stem, so ".fs" is a name without an
  // extension. The empty path below has no stem at all and falls back to "ISF".
  auto unnamed = kv::isf_detail::parse_isf_text("/tmp/.fs", with_header("{}"));
  ASSERT_TRUE(unnamed.has_value());
  EXPECT_EQ((*unnamed)->name, ".fs");
  auto no_stem = kv::isf_detail::parse_isf_text("", with_header("{}"));
  ASSERT_TRUE(no_stem.has_value());
  EXPECT_EQ((*no_stem)->name, "ISF");
}

TEST(ParseIsf, InputKindsRangesAndDefaults) {
  auto shader = parse_ok(with_header(R"({"INPUTS": [
    {"NAME": "plain"},
    {"NAME": "level", "TYPE": "float", "MIN": 1, "MAX": 1},
    {"NAME": "gain", "TYPE": "float", "MIN": [-2], "MAX": 4, "DEFAULT": 3, "LABEL": "Gain"},
    {"NAME": "flip", "TYPE": "bool", "DEFAULT": true, "LABEL": 5},
    {"NAME": "hit", "TYPE": "event"},
    {"NAME": "mode", "TYPE": "long", "VALUES": [2, 1.5, "x", 9223372036854775807, 18446744073709551615, -4],
     "LABELS": ["Two", 1, "Max"]},
    {"NAME": "pick", "TYPE": "long", "VALUES": "nope", "DEFAULT": 7},
    {"NAME": "empty_long", "TYPE": "long"},
    {"NAME": "tint", "TYPE": "color", "DEFAULT": [0.5, 0.25, 0.125]},
    {"NAME": "paint", "TYPE": "color", "DEFAULT": [[0.1, 0.2], [0.3, 0.4, 0.5]]},
    {"NAME": "center", "TYPE": "point2D", "MIN": [0, 10], "MAX": [4]},
    {"NAME": "spot", "TYPE": "point2D", "DEFAULT": [0.25, 0.75]},
    {"NAME": "inputImage", "TYPE": "image"},
    {"NAME": "Float", "TYPE": "Float"}
  ]})"));
  // Fatal on purpose: the checks below index up to in[13] and would read past the end of a shorter
  // list.
  ASSERT_EQ(shader->inputs.size(), 14u);
  const auto& in = shader->inputs;

  // Dereferences without a null check, so it may be used just on the inputs of kind Float.
  auto range = [](const kv::IsfInput& input) { return *input.kind.get_if<IsfInputKind::Float>(); };
  // Without a TYPE the input is a float, with a range of 0 to 1 and the midpoint 0.5 as its
  // default.
  EXPECT_EQ(range(in[0]).min, 0.0f);
  EXPECT_EQ(range(in[0]).max, 1.0f);
  EXPECT_EQ(in[0].default_values, std::vector<float>{0.5f});
  EXPECT_EQ(in[0].label, "plain");
  // An empty range is widened: MIN and MAX are both 1, so max becomes 2 and the default moves to
  // the midpoint, 1.5.
  EXPECT_EQ(range(in[1]).max, 2.0f);
  EXPECT_EQ(in[1].default_values, std::vector<float>{1.5f});
  // A number wrapped in an array is accepted, so [-2] reads as -2.
  EXPECT_EQ(range(in[2]).min, -2.0f);
  EXPECT_EQ(in[2].default_values, std::vector<float>{3.0f});
  EXPECT_EQ(in[2].label, "Gain");

  EXPECT_TRUE(in[3].kind.is<IsfInputKind::Bool>());
  EXPECT_EQ(in[3].default_values, std::vector<float>{1.0f});
  EXPECT_EQ(in[3].label, "flip");
  EXPECT_TRUE(in[4].kind.is<IsfInputKind::Event>());
  EXPECT_EQ(in[4].default_values, std::vector<float>{0.0f});

  const auto* mode = in[5].kind.get_if<IsfInputKind::Long>();
  ASSERT_NE(mode, nullptr);
  // Just integers that fit in 64 signed bits survive: 1.5, "x" and 18446744073709551615 are
  // dropped. Labels are filtered separately, so the two lists can differ in length, here three and
  // two.
  EXPECT_EQ(mode->values, (std::vector<std::int64_t>{2, 9223372036854775807LL, -4}));
  EXPECT_EQ(mode->labels, (std::vector<std::string>{"Two", "Max"}));
  // Without a DEFAULT the first value is used, and with no values 0 is. An explicit default needs
  // no value list, as the 7 of "pick" shows.
  EXPECT_EQ(in[5].default_values, std::vector<float>{2.0f});
  EXPECT_TRUE(in[6].kind.get_if<IsfInputKind::Long>()->values.empty());
  EXPECT_EQ(in[6].default_values, std::vector<float>{7.0f});
  EXPECT_EQ(in[7].default_values, std::vector<float>{0.0f});

  // Three components are too few for a colour, so the whole default is replaced by opaque white;
  // the given ones are not kept.
  EXPECT_EQ(in[8].default_values, (std::vector<float>{1, 1, 1, 1}));
  // Nested arrays are flattened first, giving five numbers, and the first four are taken.
  EXPECT_EQ(in[9].default_values, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));

  const auto* center = in[10].kind.get_if<IsfInputKind::Point2D>();
  ASSERT_NE(center, nullptr);
  EXPECT_EQ(center->min, (std::array<float, 2>{0, 10}));
  // MAX lacks a second component, which is filled with 1, leaving y running from 10 to 1. The
  // default is still the midpoint of each axis: (0 + 4) / 2 = 2 and (10 + 1) / 2 = 5.5.
  EXPECT_EQ(center->max, (std::array<float, 2>{4, 1}));  // no range correction
  EXPECT_EQ(in[10].default_values, (std::vector<float>{2.0f, 5.5f}));
  EXPECT_EQ(in[11].default_values, (std::vector<float>{0.25f, 0.75f}));

  EXPECT_TRUE(in[12].kind.is<IsfInputKind::Image>());
  EXPECT_TRUE(in[12].default_values.empty());
  // Type names are case-sensitive: "Float" is not "float", and the input is kept as unsupported
  // under its original spelling.
  ASSERT_TRUE(in[13].kind.is<IsfInputKind::Unsupported>());
  EXPECT_EQ(in[13].kind.get_if<IsfInputKind::Unsupported>()->type, "Float");
  EXPECT_EQ(shader->error, "Float inputs aren't supported yet");

  // Eight single values fill 0 to 7, the colours take four places each from 8, and the points two
  // each from 16. The image at 20 takes none, so the input after it is also at 20.
  EXPECT_EQ(offsets(*shader), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 18, 20, 20}));
}

TEST(ParseIsf, OffsetsImagesAndSkippedInputs) {
  auto shader = parse_ok(with_header(R"({"INPUTS": [
    {"NAME": "a", "TYPE": "float"}, {"TYPE": "color"}, {"NAME": 4, "TYPE": "color"},
    {"NAME": "tex", "TYPE": "image"}, {"NAME": "c", "TYPE": "color"}, {"NAME": "inputImage", "TYPE": "image"},
    {"NAME": "p", "TYPE": "point2D"}, "junk", {"NAME": "b", "TYPE": "bool"}]})"));
  // Nine entries go in; the colour without a name, the one named 4 and the string "junk" are
  // skipped and take up no offsets.
  ASSERT_EQ(shader->inputs.size(), 6u);
  EXPECT_EQ(offsets(*shader), (std::vector<std::size_t>{0, 1, 1, 5, 5, 7}));
  // "inputImage" moves to the front although "tex" is declared first. The order matters to
  // isf_wrap_glsl, which binds the front image to kvl_t0 and the others to kvl_t1.
  EXPECT_EQ(shader->image_inputs, (std::vector<std::string>{"inputImage", "tex"}));
  EXPECT_FALSE(shader->error.has_value());
  EXPECT_EQ(kv::pack_isf_values(*shader), (std::vector<float>{0.5f, 1, 1, 1, 1, 0.5f, 0.5f, 0}));
}

TEST(ParseIsf, UnsupportedFeaturesFirstOneWins) {
  std::string floats;
  // Inputs without a TYPE are floats of one value each, so 33 of them exceed the limit of 32 by
  // one.
  for (int i = 0; i < 33; ++i) floats += std::string(i ? "," : "") + R"({"NAME": "f)" + std::to_string(i) + R"("})";
  struct Case {
    std::string header;
    std::optional<std::string> error;
  };
  // Several cases break more than one rule to fix the order of reporting: unsupported input types,
  // then too many values, then passes, then imports. A single pass counts as multi-pass once it
  // has a TARGET, but not for PERSISTENT alone. Empty or wrongly typed sections report nothing.
  const Case cases[] = {
      {R"({"INPUTS": [{"NAME": "s", "TYPE": "audio"}, {"NAME": "t", "TYPE": "audioFFT"}], "PASSES": [{}, {}]})",
       "audio inputs aren't supported yet"},
      {R"({"INPUTS": [)" + floats + R"(], "PASSES": [{}, {}]})", "more than 32 input values"},
      {R"({"INPUTS": [{"NAME": "c", "TYPE": "color"}], "PASSES": [{"TARGET": "buf"}], "IMPORTED": {"a": {}}})",
       "multi-pass shaders aren't supported yet"},
      {R"({"PASSES": [{}, {}]})", "multi-pass shaders aren't supported yet"},
      {R"({"PASSES": [{"PERSISTENT": true}], "IMPORTED": {"noise": {"PATH": "n.png"}}})",
       "imported images aren't supported yet"},
      {R"({"PASSES": [], "IMPORTED": [{"PATH": "n.png"}]})", std::nullopt},
      {R"({"PASSES": {"TARGET": "x"}, "IMPORTED": {}})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto shader = parse_ok(with_header(c.header));
    EXPECT_EQ(shader->error, c.error) << c.header;
  }
  auto many = parse_ok(with_header(R"({"INPUTS": [)" + floats + "]}"));
  EXPECT_EQ(many->inputs.size(), 33u);
  // The parser keeps all 33 inputs, and the packing cuts the values off at 32.
  EXPECT_EQ(kv::pack_isf_values(*many).size(), 32u);
}

TEST(ParseIsf, VertexShaderBesideTheFileIsRecordedLast) {
  const kv::testing::ScratchDir dir = fresh_dir("vs");
  write(dir / "Warp.fs", with_header(R"({"IMPORTED": {"a": {}}})"));
  write(dir / "Warp.vs", "void main() {}");
  write(dir / "Plain.fs", with_header("{}"));
  write(dir / "Plain.vs", "void main() {}");
  auto warp = kv::parse_isf(dir / "Warp.fs");
  ASSERT_TRUE(warp.has_value());
  // Warp has a .vs file as well, but the problem found in its header is reported first.
  EXPECT_EQ((*warp)->error, "imported images aren't supported yet");
  auto plain = kv::parse_isf(dir / "Plain.fs");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ((*plain)->error, "shaders with their own vertex shader (.vs) aren't supported yet");
  EXPECT_EQ((*plain)->path, dir / "Plain.fs");
}

TEST(ParseIsf, ReadErrors) {
  const kv::testing::ScratchDir dir = fresh_dir("read");
  auto missing = kv::parse_isf(dir / "gone.fs");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("Can't read " + (dir / "gone.fs").string() + ": ")) << missing.error();
  // A lone 0xE9 byte is not valid UTF-8, so the file counts as unreadable even though its header
  // is valid JSON.
  write(dir / "latin1.fs", with_header("{}", "// caf\xE9\n"));
  auto latin1 = kv::parse_isf(dir / "latin1.fs");
  ASSERT_FALSE(latin1.has_value());
  EXPECT_TRUE(latin1.error().starts_with("Can't read ")) << latin1.error();
  auto folder = kv::parse_isf(dir);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "Can't read " + dir.string() + ": Is a directory");
}

// Files that are not regular or are far larger than any shader are refused without waiting and
// without reading them: a pipe with no writer, and a sparse file of 512 MiB.
TEST(ParseIsf, PipesAndHugeFilesAreRefusedAtOnce) {
  const kv::testing::ScratchDir dir = fresh_dir("hostile");
  // Opening a pipe for reading normally blocks until a writer appears, so the parser has to find
  // out what kind of file it has without such an open.
  const kv::testing::TrapPipe trap(dir / "trap.fs");
  const fs::path& pipe = trap.path();
  const fs::path huge = dir / "huge.fs";
  write(huge, with_header("{}"));
  // Growing the file keeps its valid header at the start, so size is the one reason left to refuse
  // it.
  fs::resize_file(huge, 512u << 20);
  const fs::path largest = dir / "largest.fs";
  write(largest, with_header("{}"));
  fs::resize_file(largest, kv::kMaxIsfFileBytes);
  const fs::path over = dir / "over.fs";
  write(over, with_header("{}"));
  fs::resize_file(over, kv::kMaxIsfFileBytes + 1);

  const struct {
    fs::path path;
    std::string error;
  } cases[] = {
      {pipe, "it is a pipe, not a file"},
      {huge, "it is larger than 1 MiB, the most this program reads"},
      {over, "it is larger than 1 MiB, the most this program reads"},
  };
  for (const auto& c : cases) {
    auto result = kv::testing::finishes_without_waiting_on(std::chrono::seconds(60), [&] { return kv::parse_isf(c.path); }, trap);
    ASSERT_FALSE(result.has_value()) << c.path;
    EXPECT_EQ(result.error(), "Can't read " + c.path.string() + ": " + c.error);
  }
  // A file of exactly the limit is read (its zero bytes are valid text).
  EXPECT_TRUE(kv::parse_isf(largest).has_value());
}

TEST(ParseIsf, CacheFollowsTheModificationTime) {
  const kv::testing::ScratchDir dir = fresh_dir("cache");
  fs::path file = dir / "Cached.fs";
  write(file, with_header(R"({"DESCRIPTION": "one"})"));
  auto first = kv::parse_isf(file);
  auto again = kv::parse_isf(file);
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->get(), again->get());  // the same shared result, not parsed again

  // New contents with the old time: still the cached result.
  const auto time = fs::last_write_time(file);
  // Both descriptions have the same length, so the rewrite leaves the file's size unchanged, and
  // the next line puts the old time back.
  write(file, with_header(R"({"DESCRIPTION": "two"})"));
  fs::last_write_time(file, time);
  EXPECT_EQ((*kv::parse_isf(file))->description, "one");

  // A new time, even a nanosecond later, parses again; the old result stays valid for holders.
  fs::last_write_time(file, time + std::chrono::nanoseconds(1));
  auto edited = kv::parse_isf(file);
  ASSERT_TRUE(edited.has_value());
  EXPECT_EQ((*edited)->description, "two");
  EXPECT_EQ((*first)->description, "one");

  // Failed parses are cached too, and replaced once the file changes.
  fs::path broken = dir / "Broken.fs";
  write(broken, "no header");
  EXPECT_FALSE(kv::parse_isf(broken).has_value());
  const auto broken_time = fs::last_write_time(broken);
  // This text is longer than the broken one, yet the cached failure still stands below: the time
  // decides, not the size.
  write(broken, with_header("{}"));
  fs::last_write_time(broken, broken_time);
  EXPECT_FALSE(kv::parse_isf(broken).has_value());
  fs::last_write_time(broken, broken_time + std::chrono::seconds(1));
  EXPECT_TRUE(kv::parse_isf(broken).has_value());
}

TEST(ParseIsf, CacheIsSharedBetweenThreads) {
  const kv::testing::ScratchDir dir = fresh_dir("threads");
  for (int i = 0; i < 4; ++i) write(dir / ("s" + std::to_string(i) + ".fs"), with_header(R"({"INPUTS": [{"NAME": "x"}]})"));
  std::atomic<int> parsed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // Starting each thread at a different file spreads the first parses out, while all six threads
    // keep cycling over the same four files.
    threads.emplace_back([&, t] {
      for (int k = 0; k < 200; ++k) {
        const fs::path file = dir / ("s" + std::to_string((t + k) % 4) + ".fs");
        // One thread changes times while the others read, which forces new parses in the middle of
        // the run. The contents stay the same, so each result must still have one input, whether
        // cached or fresh.
        if (t == 0 && k % 10 == 0) fs::last_write_time(file, fs::file_time_type::clock::now());
        auto result = kv::parse_isf(file);
        if (result && (*result)->inputs.size() == 1) ++parsed;
      }
    });
  }
  // The threads have to finish before the count is read and before the scratch folder is removed.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(parsed.load(), 6 * 200);
}

TEST(JsonToFloats, Conversions) {
  using nlohmann::json;
  struct Case {
    json value;
    std::vector<float> floats;
  };
  // Booleans count as 1 or 0, while strings, nulls and objects add nothing, even a string that
  // looks like a number. Arrays are flattened in order at any depth shown, so the last case gives
  // 1, 2, 1, 4.5.
  const Case cases[] = {
      {json(true), {1}},
      {json(false), {0}},
      {json(3), {3}},
      {json(-2.5), {-2.5f}},
      {json("1.0"), {}},
      {json(nullptr), {}},
      {json::object({{"a", 1}}), {}},
      {json::parse(R"([1, [2, [true, "x", null, {"b": 3}]], 4.5])"), {1, 2, 1, 4.5f}},
  };
  for (const Case& c : cases) EXPECT_EQ(kv::json_to_floats(c.value), c.floats) << c.value.dump();
}

TEST(PackIsfValues, Layouts) {
  struct Case {
    std::string inputs;
    std::vector<float> values;
  };
  // The default "red" yields no numbers, so the colour falls back to white. Images and unsupported
  // inputs take no place, which lets the float after "audio" come first. The last case fills 1 + 4
  // + 2 + 1 + 1 = 9 places in declaration order.
  const Case cases[] = {
      {"[]", {}},
      {R"([{"NAME": "c", "TYPE": "color", "DEFAULT": "red"}])", {1, 1, 1, 1}},
      {R"([{"NAME": "f", "DEFAULT": 0.25}, {"NAME": "tex", "TYPE": "image"}])", {0.25f}},
      {R"([{"NAME": "s", "TYPE": "audio"}, {"NAME": "f", "DEFAULT": 2}])", {2}},
      {R"([{"NAME": "f", "TYPE": "float", "DEFAULT": 0.2}, {"NAME": "c", "TYPE": "color", "DEFAULT": [0.1, 0.2, 0.3, 0.4]},
          {"NAME": "p", "TYPE": "point2D", "DEFAULT": [5, 6]}, {"NAME": "b", "TYPE": "bool", "DEFAULT": 1},
          {"NAME": "l", "TYPE": "long", "VALUES": [3, 4]}])",
       {0.2f, 0.1f, 0.2f, 0.3f, 0.4f, 5, 6, 1, 3}},
  };
  for (const Case& c : cases) {
    auto shader = parse_ok(with_header(R"({"INPUTS": )" + c.inputs + "}"));
    EXPECT_EQ(kv::pack_isf_values(*shader), c.values) << c.inputs;
  }
  // A colour straddling the 32-value limit writes only the places below it.
  std::string inputs;
  // These floats fill places 0 to 29 with zeros, so the colour starts at 30 and its last two
  // components would land on 32 and 33, past the end.
  for (int i = 0; i < 30; ++i) inputs += R"({"NAME": "f)" + std::to_string(i) + R"(", "DEFAULT": 0},)";
  inputs += R"({"NAME": "c", "TYPE": "color", "DEFAULT": [2, 3, 4, 5]})";
  auto wide = parse_ok(with_header(R"({"INPUTS": [)" + inputs + "]}"));
  std::vector<float> expected(32, 0.0f);
  expected[30] = 2;
  expected[31] = 3;
  EXPECT_EQ(kv::pack_isf_values(*wide), expected);
}

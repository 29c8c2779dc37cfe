/*
 * Tests the settings text notation in both directions: values go through write_settings_text or a
 * Writer, text goes through read_settings_text, and many cases send the result back through the
 * other side. Tables of cases cover floats, texts, optionals and whole records, most with a second
 * table of input that must be refused. The record tests share one struct, described to the codec
 * by a RecordType specialization that has to come before its first use. The last tests pin the
 * error wording, its position prefix and the nesting limit, so a reworded message breaks them.
 */
#include "settings/settings_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>

#include "settings/codec.h"

namespace kv::settings {
namespace {

// A record that exercises every value form of the notation.
struct Probe {
  bool flag = false;
  // A default other than zero shows whether a left-out field takes its value from defaults() or is
  // merely zeroed.
  std::uint8_t byte = 7;
  std::uint16_t small = 0;
  std::uint64_t big = 0;
  std::optional<std::string> note;
  std::vector<float> list;
  std::array<float, 3> tuple{};
  std::optional<std::string> extra;
  // Memberwise comparison lets a round trip be checked in one step; the list and the optionals
  // compare by content.
  bool operator==(const Probe&) const = default;
};

}  // namespace

// A specialization cannot be declared inside the unnamed namespace, which is why that one is
// closed above and opened again below.
template <>
struct RecordType<Probe> {
  static constexpr std::string_view name = "Probe";
  // The order here is the order in which fields are written, and also the order in which missing
  // ones are reported. A field without a Presence argument must appear in the text, whatever
  // initializer the struct gives it.
  static constexpr std::array fields = {
      field<&Probe::flag>("flag"),
      field<&Probe::byte>("byte", Presence::Defaulted),
      field<&Probe::small>("small"),
      field<&Probe::big>("big", Presence::Defaulted),
      field<&Probe::note>("note", Presence::OptionalValue),
      field<&Probe::list>("list", Presence::Defaulted),
      field<&Probe::tuple>("tuple", Presence::Defaulted),
      field<&Probe::extra>("extra", Presence::OmitWhenAbsent),
  };
  static Probe defaults() { return {}; }
};

namespace {

using ::testing::HasSubstr;

// Calls the Writer directly, so the tests see the bare number text with no record around it.
std::string write_float(float v) {
  Writer w;
  w.write_float(v);
  return w.text();
}

Result<float> read_float(std::string_view text) { return read_settings_text<float>(text); }

TEST(SettingsFloat, WritesShortestPositionalTextThatReadsBackToTheBit) {
  // The shortest digits for the smallest denormal, about 1.4e-45, are a single 1 in the 45th
  // decimal place: 1e-45 lies nearer to it than to zero, so it reads back to the same bits.
  const float denormal = std::numeric_limits<float>::denorm_min();
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {2.0f, "2.0"},
      {0.1f, "0.1"},
      {-0.0f, "-0.0"},
      {0.0f, "0.0"},
      {0.5f, "0.5"},
      {120.0f, "120.0"},
      {0.0000001f, "0.0000001"},
      {123456.79f, "123456.79"},
      {16777216.0f, "16777216.0"},
      {FLT_MAX, "340282350000000000000000000000000000000.0"},
      {denormal, "0.000000000000000000000000000000000000000000001"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<float>::quiet_NaN(), "-NaN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(write_float(c.value), c.text);
    auto back = read_float(c.text);
    ASSERT_TRUE(back) << back.error();
    // NaN never equals itself, so only its kind and its sign are compared.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(*back));
      EXPECT_EQ(std::signbit(*back), std::signbit(c.value));
    } else {
      // Comparing bits tells -0.0 from 0.0, which == would treat as equal.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(*back), std::bit_cast<std::uint32_t>(c.value));
    }
  }
}

// Numbers too large or too small for a float are accepted: 1e60 becomes infinity and 1e-60 becomes
// zero.
TEST(SettingsFloat, ReadsEveryNumberForm) {
  struct Case {
    const char* text;
    float value;
  } cases[] = {
      {"2", 2.0f}, {"-7", -7.0f}, {"+3", 3.0f}, {"1e3", 1000.0f}, {"-1.5E-2", -0.015f},
      {"2.", 2.0f}, {"  0.25 // a comment", 0.25f}, {"1e60", std::numeric_limits<float>::infinity()},
      {"1e-60", 0.0f},
  };
  for (const Case& c : cases) {
    auto v = read_float(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error();
    EXPECT_EQ(*v, c.value) << c.text;
  }
  // The near misses mark the edges of the grammar: "2." is a number but ".5" is not, and "-inf" is
  // read while "+inf" and "nan" are refused.
  for (const char* bad : {"", "abc", "+inf", "+NaN", "nan", "--1", "1.2.3", ".5", "1e", "0x10", "\"1\""}) {
    EXPECT_FALSE(read_float(bad)) << bad;
  }
}

TEST(SettingsText, EscapesExactlyTheCharactersThatNeedIt) {
  // The text is a std::string and not a char pointer because one case holds a zero byte; its
  // explicit length of 5 keeps the characters after that byte.
  struct Case {
    std::string text;
    std::string written;
  } cases[] = {
      {"\"'\\\t\n", R"("\"\'\\\t\n")"},
      {std::string("a\0b\rc", 5), R"("a\0b\rc")"},
      {"\x1b[0m", R"("\u{1b}[0m")"},
      {"\x7f", R"("\u{7f}")"},
      {"e\xcc\x81", R"("e\u{301}")"},                   // combining acute accent
      {"caf\xc3\xa9 space", "\"caf\xc3\xa9 space\""},    // é and the space stay
      {"\xc2\xa0", R"("\u{a0}")"},                       // no-break space (Zs)
      {"\xe2\x80\xa8", R"("\u{2028}")"},                 // line separator (Zl)
      {"\xe2\x80\x8d", R"("\u{200d}")"},                 // zero width joiner (Cf)
      {"\xee\x80\x80", R"("\u{e000}")"},                 // private use (Co)
      {"\xcd\xb8", R"("\u{378}")"},                      // unassigned (Cn)
      {"\xf0\x9f\x8e\x9b", "\"\xf0\x9f\x8e\x9b\""},      // an emoji stays itself
      {"\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},
  };
  for (const Case& c : cases) {
    auto written = write_settings_text(c.text);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, c.written);
    // Line breaks must come out as escapes, so a written text stays on one line.
    EXPECT_EQ(written->find('\n'), std::string::npos);
    auto back = read_settings_text<std::string>(*written);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.text);
  }
}

TEST(SettingsText, ReadsEveryEscape) {
  struct Case {
    const char* text;
    std::string value;
  } cases[] = {
      {R"("\x41\x7f")", "A\x7f"},
      {R"("\u{1F600}")", "\xf0\x9f\x98\x80"},
      {R"("\u{0}\0")", std::string("\0\0", 2)},
      {R"("\u{00000a}")", "\n"},
      {"\"raw\ttab and\nline\"", "raw\ttab and\nline"},
  };
  for (const Case& c : cases) {
    auto v = read_settings_text<std::string>(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error();
    EXPECT_EQ(*v, c.value);
  }
  for (const char* bad : {R"("\q")", R"("\x80")", R"("\x4")", R"("\u{110000}")", R"("\u{d800}")",
                          R"("\u{}")", R"("\u{1234567}")", R"("\u1234")", "\"open", "\"\xff\"",
                          "\"\xc0\xaf\"", "'a'"}) {
    EXPECT_FALSE(read_settings_text<std::string>(bad)) << bad;
  }
}

// Bytes that are not UTF-8 make the write fail instead of being replaced, and the message tells a
// text from a path.
TEST(SettingsText, InvalidUtf8CannotBeWritten) {
  auto text = write_settings_text(std::string("bad \xff byte"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "text contains invalid UTF-8 characters");
  auto path = write_settings_text(std::filesystem::path("/media/\xff\xfe"));
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), "path contains invalid UTF-8 characters");
}

TEST(SettingsOptional, IsSomeWithParenthesesOrNone) {
  using Opt = std::optional<std::uint32_t>;
  EXPECT_EQ(*write_settings_text(Opt(3)), "Some(3)");
  EXPECT_EQ(*write_settings_text(Opt()), "None");
  // Blanks, comments and one trailing comma are allowed inside the parentheses.
  for (const char* text : {"Some(3)", " Some ( 3 , ) ", "Some(/* c */3)"}) {
    auto v = read_settings_text<Opt>(text);
    ASSERT_TRUE(v) << text << ": " << v.error();
    EXPECT_EQ(*v, Opt(3));
  }
  EXPECT_EQ(*read_settings_text<Opt>("None"), Opt());
  // A bare 3 is not taken as Some(3), the words are case-sensitive, and None takes no parentheses.
  for (const char* bad : {"3", "Some 3", "Some()", "none", "Some(3", "Some(3))", "None(3)"}) {
    EXPECT_FALSE(read_settings_text<Opt>(bad)) << bad;
  }
}

// Fields equal to their defaults are still written, as byte:7 and big:0 show. The two optionals
// differ when empty: note is written as None, while extra disappears from the text.
TEST(SettingsRecord, WritesTheCompactFormAndReadsItBack) {
  Probe probe;
  probe.flag = true;
  probe.small = 300;
  probe.note = "hi";
  probe.list = {0.5f, 1.0f};
  probe.tuple = {1.0f, 0.1f, 0.4f};
  auto text = write_settings_text(probe);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"((flag:true,byte:7,small:300,big:0,note:Some("hi"),list:[0.5,1.0],tuple:(1.0,0.1,0.4)))");
  EXPECT_EQ(read_settings_text<Probe>(*text), probe);

  // The second round swaps the states: note and list become empty and extra gets a value, so both
  // forms of each are covered.
  probe.note.reset();
  probe.list.clear();
  probe.extra = "x";
  text = write_settings_text(probe);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"((flag:true,byte:7,small:300,big:0,note:None,list:[],tuple:(1.0,0.1,0.4),extra:Some("x")))");
  EXPECT_EQ(read_settings_text<Probe>(*text), probe);
}

TEST(SettingsRecord, AcceptsTheReadersLiberties) {
  // None of the texts below mentions byte, so each result must carry the default 7.
  Probe expected;
  expected.flag = true;
  expected.small = 3;
  expected.list = {1.0f, 2.0f};
  expected.note = "n";
  // The variations cover the record name, blanks, field order, trailing commas, nested block
  // comments, whole numbers for floats, and unknown fields of any shape, whose values are skipped.
  const char* texts[] = {
      "(flag:true,small:3,list:[1.0,2.0],note:Some(\"n\"))",
      "  Probe ( flag : true , small : 3 , list : [ 1 , 2 ] , note : Some ( \"n\" ) )  ",
      "(list:[1,2,],note:Some(\"n\",),small:3,flag:true,)",
      "// leading comment\n(flag:true, /* a /* nested */ comment */ small:3, // to the end\n"
      " list:[1,2], note:Some(\"n\"))\n/* trailing */ // done",
      "(flag:true,small:3,list:[1,2],note:Some(\"n\"),later:42,more:[(a:1,b:\"x\"),Some(B(1))],"
      "deep:Rec(x:Variant(y:[None]),z:(1,2,)),word:Full,neg:-inf)",
      "Probe(small:3,flag:true,list:[1,2],note:Some(\"n\"),extra:None)",
  };
  for (const char* text : texts) {
    auto v = read_settings_text<Probe>(text);
    ASSERT_TRUE(v) << text << "\n" << v.error();
    EXPECT_EQ(*v, expected) << text;
  }
}

// An unknown field's value is skipped but still has to be well formed. A tuple that is too short
// reports its count, while one that is too long fails at the point where `)` should follow the
// third element.
TEST(SettingsRecord, FailuresNameWhatIsWrong) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"(small:3)", "missing field `flag`"},
      {"()", "missing field `flag`"},
      {"(flag:true)", "missing field `small`"},
      {"(flag:true,small:3,flag:true)", "duplicate field `flag`"},
      {"(flag:true,small:3,small:3)", "duplicate field `small`"},
      {"Other(flag:true,small:3)", "expected a `Probe` record, found `Other`"},
      {"(flag:true,small:65536)", "does not fit an unsigned 16-bit field"},
      {"(flag:true,small:-1)", "does not fit an unsigned 16-bit field"},
      {"(flag:true,small:1,byte:256)", "does not fit an unsigned 8-bit field"},
      {"(flag:true,small:1,big:18446744073709551616)", "does not fit an unsigned 64-bit field"},
      {"(flag:true,small:4.0)", "expected an integer"},
      {"(flag:true,small:3,note:\"bare\")", "expected an optional value"},
      {"(flag:true,small:3,note:Some(3))", "expected a text"},
      {"(flag:true,small:3,tuple:(1,2))", "expected a tuple of 3 elements, found 2"},
      {"(flag:true,small:3,tuple:(1,2,3,4))", "expected `)`"},
      {"(flag:true,small:3,tuple:[1,2,3])", "expected `(`"},
      {"(flag:true,small:3,list:[1,,2])", "expected a number"},
      {"(flag:true,small:3,unknown:(a:[1,)))", "expected a value"},
      {"(flag:true,small:3,unknown:\"\\q\")", "unknown escape"},
      {"(flag:yes,small:3)", "expected a boolean"},
      {"(flag:true,small:3) x", "unexpected text after the value"},
      {"(flag:true,small:3)(", "unexpected text after the value"},
      {"(flag:true,small:3) /* open", "block comment is not closed"},
      {"(flag:true small:3)", "expected `,` or `)`"},
      {"(flag:true,small:3", "expected `,` or `)`"},
      {"", "expected `(`"},
  };
  for (const Case& c : cases) {
    auto v = read_settings_text<Probe>(c.text);
    ASSERT_FALSE(v) << c.text;
    // Only a part of the message is compared, because the real one also starts with a line and
    // column.
    EXPECT_THAT(v.error(), HasSubstr(c.error)) << c.text;
  }
}

// These are the largest values that fit, one below those refused in the failure table: 255 against
// 256, 65535 against 65536.
TEST(SettingsRecord, IntegersAtTheEdgesOfTheirWidth) {
  auto v = read_settings_text<Probe>("(flag:false,byte:255,small:65535,big:18446744073709551615)");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->byte, 255);
  EXPECT_EQ(v->small, 65535);
  EXPECT_EQ(v->big, std::numeric_limits<std::uint64_t>::max());
  EXPECT_THAT(*write_settings_text(*v), HasSubstr(",big:18446744073709551615,"));
  // A sign is allowed on an unsigned field as long as the value fits, so even -0 is read.
  v = read_settings_text<Probe>("(flag:false,small:+7,big:-0)");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->small, 7);
}

// Lines and columns count from 1, and the position is the start of the repeated field name, after
// two blanks on the third line.
TEST(SettingsRecord, ErrorsCarryLineAndColumn) {
  auto v = read_settings_text<Probe>("(flag:true,\n  small:3,\n  small:4)");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "line 3, column 3: duplicate field `small`");
}

// Each bracket pair is one level; 128 levels read and write, 129 do not.
TEST(SettingsNesting, LimitIs128LevelsBothWays) {
  auto nested = [](int lists) {
    // The record is one level; the unknown field holds `lists` nested lists.
    return "(flag:true,small:1,x:" + std::string(lists, '[') + std::string(lists, ']') + ")";
  };
  // 127 lists plus the record make exactly 128 levels; one more list makes 129. The limit
  // therefore also holds inside an unknown field that is only being skipped.
  EXPECT_TRUE(read_settings_text<Probe>(nested(127)));
  auto deep = read_settings_text<Probe>(nested(128));
  ASSERT_FALSE(deep);
  EXPECT_THAT(deep.error(), HasSubstr("nested more than 128 levels"));

  // The writer is driven by hand here, since Probe has no field that could nest this deeply.
  Writer w;
  for (int i = 0; i < kMaxDepth; ++i) ASSERT_TRUE(w.open('['));
  auto status = w.open('[');
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error(), HasSubstr("nested more than 128 levels"));
}

}  // namespace
}  // namespace kv::settings

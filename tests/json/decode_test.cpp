/*
 * Checks decode<Sample> against JSON bodies, using the schemas that the json_schema overloads
 * return for the two record types. For each accepted body, the decoded record is written back with
 * Writer and compared as text, so absent optionals show up as null and each member's value is
 * visible. For each rejected body, the test expects one exact message naming the problem and the
 * line and column where it was found. The cases cover field-level type and range errors, syntax
 * errors, duplicate and missing keys, unknown keys, and nesting depth.
 */
#include "json/decode.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/writer.hpp"

namespace dupewise::json {
namespace {

// A nested record, used both as the optional Sample::inner and as the elements of Sample::list.
struct Inner {
  // Tests MissingInElement and DuplicateInNested rely on this field being required inside each
  // element and inside the nested object.
  std::string label;  // required
  std::optional<std::uint32_t> count;
};

// The record under test, with one member of each kind: required string, u64, u32, bool, optional
// string, nested record and list.
struct Sample {
  std::string token;  // required
  std::optional<std::uint64_t> big;
  std::optional<std::uint32_t> small;
  std::optional<bool> flag;
  std::optional<std::string> text;
  std::optional<Inner> inner;
  std::vector<Inner> list;
};

// Found by overload on Tag<Inner>. The name "Inner" in the Schema appears in messages such as
// "expected struct Inner".
const Schema& json_schema(Tag<Inner>) {
  // The array is static so the Schema, which refers to it, can keep using it after the function
  // returns.
  static constexpr Field fields[] = {
      field<&Inner::label>("label"),
      field<&Inner::count>("count"),
  };
  static constexpr Schema schema{"Inner", fields};
  return schema;
}

// The member list pairs each JSON key with a member pointer. Keys are matched exactly, as
// KeysAreMatchedExactly shows.
const Schema& json_schema(Tag<Sample>) {
  static constexpr Field fields[] = {
      field<&Sample::token>("token"), field<&Sample::big>("big"),   field<&Sample::small>("small"),
      field<&Sample::flag>("flag"),   field<&Sample::text>("text"), field<&Sample::inner>("inner"),
      field<&Sample::list>("list"),
  };
  static constexpr Schema schema{"Sample", fields};
  return schema;
}

// Compile-time checks: Sample is Decodable, and a plain std::string is not.
static_assert(Decodable<Sample>);
static_assert(!Decodable<std::string>);

// Always writes both keys, with an absent count written as null, so {"label":"b"} comes back as
// {"label":"b","count":null}.
void render(Writer& out, const Inner& inner) {
  out.begin_object().key("label").string(inner.label).key("count");
  inner.count ? out.number(*inner.count) : out.null();
  out.end_object();
}

// The decoded record written back as JSON, every member shown (absent as null).
std::string render(const Sample& s) {
  Writer out;
  out.begin_object().key("token").string(s.token).key("big");
  s.big ? out.number(*s.big) : out.null();
  out.key("small");
  s.small ? out.number(*s.small) : out.null();
  out.key("flag");
  s.flag ? out.boolean(*s.flag) : out.null();
  out.key("text").string_or_null(s.text).key("inner");
  // Both branches must be void here, because this render overload returns nothing, so the null
  // call is cast to match.
  s.inner ? render(out, *s.inner) : void(out.null());
  out.key("list").begin_array();
  // An empty or missing list renders as [], because a null list decodes to an empty vector (see
  // NullIsAbsent).
  for (const Inner& i : s.list) render(out, i);
  out.end_array().end_object();
  return out.take();
}

// Builds the text render() is expected to produce. The default rest is every optional member
// absent, so shown("t") is the expected output for {"token":"t"}.
std::string shown(std::string_view token,
                  std::string_view rest = R"("big":null,"small":null,"flag":null,"text":null,"inner":null,"list":[])") {
  // The token is quoted and escaped, so test cases can pass raw bytes such as "a\"b".
  return R"({"token":)" + json::quoted(token) + "," + std::string(rest) + "}";
}

// One accepted case: name becomes the test name suffix, body is the input, and decoded is the
// expected render() output.
struct Accepted {
  std::string name;
  std::string body;
  std::string decoded;
};

class DecodeAccepts : public testing::TestWithParam<Accepted> {};

TEST_P(DecodeAccepts, DecodesTheRecord) {
  const Accepted& c = GetParam();
  Result<Sample> sample = decode<Sample>(c.body);
  // ASSERT stops the test before a failed Result is dereferenced, and reports its error.
  ASSERT_TRUE(sample.ok()) << sample.error();
  EXPECT_EQ(render(*sample), c.decoded);
}

// Produces depth opening brackets followed by depth closing ones; for example, depth 3 gives
// "[[[]]]".
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Among these cases, "18446744073709551616" under an unknown key is accepted even though it is out
// of range for u64, and -0 decodes as 0. Nesting of 100 arrays under an unknown key is skipped
// without hitting the depth limit.
INSTANTIATE_TEST_SUITE_P(
    Bodies, DecodeAccepts,
    testing::Values(
        Accepted{"RequiredOnly", R"({"token":"t"})", shown("t")},
        Accepted{"EveryField",
                 R"({"token":"t","big":18446744073709551615,"small":4294967295,"flag":true,"text":"x",)"
                 R"("inner":{"label":"a","count":0},"list":[{"label":"b"},{"label":"c","count":7}]})",
                 shown("t", R"("big":18446744073709551615,"small":4294967295,"flag":true,"text":"x",)"
                            R"("inner":{"label":"a","count":0},"list":[{"label":"b","count":null},)"
                            R"({"label":"c","count":7}])")},
        Accepted{"FalseAndZero", R"({"flag":false,"big":0,"small":0,"token":""})",
                 shown("", R"("big":0,"small":0,"flag":false,"text":null,"inner":null,"list":[])")},
        Accepted{"NegativeZeroIsZero", R"({"token":"t","big":-0})",
                 shown("t", R"("big":0,"small":null,"flag":null,"text":null,"inner":null,"list":[])")},
        Accepted{"NullIsAbsent",
                 R"({"token":"t","big":null,"small":null,"flag":null,"text":null,"inner":null,"list":null})",
                 shown("t")},
        Accepted{"EmptyList", R"({"token":"t","list":[]})", shown("t")},
        Accepted{"EscapedKey", R"({"\u0074oken":"t","t\u0065xt":"v"})",
                 shown("t", R"("big":null,"small":null,"flag":null,"text":"v","inner":null,"list":[])")},
        Accepted{
            "EscapedValues", R"({"token":"a\"b\\c\/d\u00e9\n\t","text":"\ud83d\ude00"})",
            shown(
                "a\"b\\c/d\xC3\xA9\n\t",
                "\"big\":null,\"small\":null,\"flag\":null,\"text\":\"\xF0\x9F\x98\x80\",\"inner\":null,\"list\":[]")},
        Accepted{"Utf8PassesThrough", "{\"token\":\"Gr\xC3\xBC\xC3\x9F\xE6\x97\xA5\"}",
                 shown("Gr\xC3\xBC\xC3\x9F\xE6\x97\xA5")},
        Accepted{"UnknownKeysSkipped",
                 R"({"x":[1,-2,3.5,{"a":[{"b":null,"token":5}]},"s",true,null],"token":"t",)"
                 R"("y":{"token":5,"big":"no","list":{}},"z":"\u0041"})",
                 shown("t")},
        Accepted{
            "UnknownKeysOfEveryKind",
            R"({"a":null,"b":true,"c":false,"d":-1,"e":1.5,"f":"s","g":{},"h":[],"token":"t","i":18446744073709551616})",
            shown("t")},
        Accepted{
            "UnknownInsideNested", R"({"token":"t","inner":{"label":"l","extra":{"count":"x"},"count":3}})",
            shown("t", R"("big":null,"small":null,"flag":null,"text":null,"inner":{"label":"l","count":3},"list":[])")},
        Accepted{"DeepUnknownNesting", R"({"deep":)" + nested_arrays(100) + R"(,"token":"t"})", shown("t")},
        Accepted{"Whitespace", "\n {\r\n\t\"token\" :\n \"t\" , \"big\" : 5 }\n\n",
                 shown("t", R"("big":5,"small":null,"flag":null,"text":null,"inner":null,"list":[])")}),
    [](const testing::TestParamInfo<Accepted>& p) { return p.param.name; });

// One rejected case, with the exact expected error text, including its position.
struct Rejected {
  std::string name;
  std::string body;
  std::string error;
};

class DecodeRejects : public testing::TestWithParam<Rejected> {};

TEST_P(DecodeRejects, NamesTheProblemAndPlace) {
  const Rejected& c = GetParam();
  Result<Sample> sample = decode<Sample>(c.body);
  // The render call runs only when decoding succeeded by mistake; it shows what was decoded.
  ASSERT_FALSE(sample.ok()) << render(*sample);
  EXPECT_EQ(sample.error(), c.error);
}

// Columns count from 1 and point at the last character read. In DuplicateKey, `{"token":"t",` is
// 13 characters, so the second "token" spans columns 14–20 and the error names 20. Missing fields
// are reported at the closing brace, which is column 14 in RequiredNull. A number too large for
// u64 is reported as floating point.
INSTANTIATE_TEST_SUITE_P(
    Fields, DecodeRejects,
    testing::Values(
        Rejected{"DuplicateKey", R"({"token":"t","token":"u"})", "duplicate field `token` at line 1 column 20"},
        Rejected{"DuplicateViaEscape", R"({"token":"t","\u0074oken":"u"})",
                 "duplicate field `token` at line 1 column 25"},
        Rejected{"DuplicateAfterNull", R"({"token":"t","big":null,"big":1})",
                 "duplicate field `big` at line 1 column 29"},
        Rejected{"DuplicateInNested", R"({"token":"t","inner":{"label":"a","label":"b"}})",
                 "duplicate field `label` at line 1 column 41"},
        Rejected{"DuplicateOnLaterLine", "{\n  \"token\": \"t\",\n  \"token\": \"u\"\n}",
                 "duplicate field `token` at line 3 column 9"},
        Rejected{"MissingRequired", R"({})", "missing field `token` at line 1 column 2"},
        Rejected{"RequiredNull", R"({"token":null})", "missing field `token` at line 1 column 14"},
        Rejected{"MissingInElement", R"({"token":"t","list":[{"label":"a"},{}]})",
                 "missing field `label` at line 1 column 37"},
        Rejected{"QuotedNumber", R"({"token":"t","big":"5"})",
                 "invalid type: string \"5\", expected u64 at line 1 column 22"},
        Rejected{"Negative", R"({"token":"t","big":-1})",
                 "invalid value: integer `-1`, expected u64 at line 1 column 21"},
        Rejected{"Fraction", R"({"token":"t","big":1.5})",
                 "invalid type: floating point `1.5`, expected u64 at line 1 column 22"},
        Rejected{"Exponent", R"({"token":"t","big":1e2})",
                 "invalid type: floating point `100.0`, expected u64 at line 1 column 22"},
        Rejected{"TwoToThe64", R"({"token":"t","big":18446744073709551616})",
                 "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 39"},
        Rejected{"U32Overflow", R"({"token":"t","small":4294967296})",
                 "invalid value: integer `4294967296`, expected u32 at line 1 column 31"},
        Rejected{"U32Negative", R"({"token":"t","inner":{"label":"a","count":-5}})",
                 "invalid value: integer `-5`, expected u32 at line 1 column 44"},
        Rejected{"StringForBool", R"({"token":"t","flag":"true"})",
                 "invalid type: string \"true\", expected a boolean at line 1 column 26"},
        Rejected{"NumberForBool", R"({"token":"t","flag":1})",
                 "invalid type: integer `1`, expected a boolean at line 1 column 21"},
        Rejected{"NumberForString", R"({"token":5})",
                 "invalid type: integer `5`, expected a string at line 1 column 10"},
        Rejected{"BoolForString", R"({"token":true})",
                 "invalid type: boolean `true`, expected a string at line 1 column 13"},
        Rejected{"EscapedStringForNumber", R"({"token":"t","big":"\u0035\n"})",
                 "invalid type: string \"5\\n\", expected u64 at line 1 column 29"},
        Rejected{"ArrayForRecord", R"({"token":"t","inner":[]})",
                 "invalid type: sequence, expected struct Inner at line 1 column 22"},
        Rejected{"ObjectForList", R"({"token":"t","list":{}})",
                 "invalid type: map, expected a sequence at line 1 column 21"},
        Rejected{"ObjectForString", R"({"token":{}})", "invalid type: map, expected a string at line 1 column 10"},
        Rejected{"NumberInList", R"({"token":"t","list":[1]})",
                 "invalid type: integer `1`, expected struct Inner at line 1 column 22"},
        Rejected{"NullInList", R"({"token":"t","list":[null]})",
                 "invalid type: null, expected struct Inner at line 1 column 25"},
        Rejected{"ArrayInList", R"({"token":"t","list":[[]]})",
                 "invalid type: sequence, expected struct Inner at line 1 column 22"},
        Rejected{"TopLevelArray", R"([])", "invalid type: sequence, expected struct Sample at line 1 column 1"},
        Rejected{"TopLevelString", R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
        Rejected{"TopLevelNull", R"(null)", "invalid type: null, expected struct Sample at line 1 column 4"},
        Rejected{"TopLevelNumber", R"(12)", "invalid type: integer `12`, expected struct Sample at line 1 column 2"}),
    [](const testing::TestParamInfo<Rejected>& p) { return p.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Syntax, DecodeRejects,
    testing::Values(Rejected{"Empty", "", "EOF while parsing a value at line 1 column 0"},
                    Rejected{"OnlySpace", "  \n ", "EOF while parsing a value at line 2 column 1"},
                    Rejected{"NotJson", "x", "expected value at line 1 column 1"},
                    Rejected{"Html", "<html></html>", "expected value at line 1 column 1"},
                    Rejected{"TrailingCharacters", R"({"token":"t"} x)", "trailing characters at line 1 column 15"},
                    Rejected{"TwoDocuments", R"({"token":"t"}{})", "trailing characters at line 1 column 14"},
                    Rejected{"UnclosedObject", R"({"token":"t")", "EOF while parsing an object at line 1 column 12"},
                    Rejected{"UnclosedList", R"({"token":"t","list":[)",
                             "EOF while parsing a list at line 1 column 21"},
                    Rejected{"UnclosedString", R"({"token":"t)", "EOF while parsing a string at line 1 column 11"},
                    Rejected{"MissingValue", R"({"token":)", "EOF while parsing a value at line 1 column 9"},
                    Rejected{"MissingColon", R"({"token" "t"})", "expected `:` at line 1 column 10"},
                    Rejected{"MissingComma", R"({"token":"t" "big":1})", "expected `,` or `}` at line 1 column 14"},
                    Rejected{"MissingCommaInList", R"({"x":[{} {}]})", "expected `,` or `]` at line 1 column 10"},
                    Rejected{"TrailingCommaInObject", R"({"token":"t",})", "trailing comma at line 1 column 14"},
                    Rejected{"TrailingCommaInList", R"({"x":[1,]})", "trailing comma at line 1 column 9"},
                    Rejected{"UnquotedKey", R"({token:"t"})", "key must be a string at line 1 column 2"},
                    Rejected{"SingleQuotes", R"({"token":'t'})", "expected value at line 1 column 10"},
                    Rejected{"BrokenLiteral", R"({"token":tru})", "expected ident at line 1 column 10"},
                    Rejected{"LeadingZero", R"({"big":01})", "invalid number at line 1 column 9"},
                    Rejected{"LoneMinus", R"({"big":-})", "invalid number at line 1 column 9"},
                    Rejected{"InvalidEscape", R"({"token":"a\qb"})", "invalid escape at line 1 column 13"},
                    Rejected{"ShortUnicodeEscape", R"({"token":"\u12"})", "invalid escape at line 1 column 15"},
                    Rejected{"ControlCharacter", "{\"token\":\"a\x01\"}",
                             "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
                    Rejected{"InvalidUtf8", "{\"token\":\"a\xFF\"}", "invalid unicode code point at line 1 column 12"},
                    Rejected{"Comment", R"({"token":"t" /* c */})", "expected `,` or `}` at line 1 column 14"},
                    Rejected{"RecursionLimit", R"({"deep":)" + nested_arrays(200) + "}",
                             "recursion limit exceeded at line 1 column 136"}),
    [](const testing::TestParamInfo<Rejected>& p) { return p.param.name; });

// Only "big" itself fills the member; the other spellings are unknown keys and are dropped without
// error.
TEST(Decode, KeysAreMatchedExactly) {
  // Letter case and surrounding space make a different key, which is skipped.
  Result<Sample> sample = decode<Sample>(R"({"token":"t","Big":1,"big ":2," big":3,"BIG":4})");
  ASSERT_TRUE(sample.ok()) << sample.error();
  // Each variant key is skipped, so big stays absent rather than taking one of the values 1 to 4.
  EXPECT_FALSE(sample->big.has_value());
}

TEST(Decode, LongStringsSurviveIntact) {
  // 100000 characters with a quote at every 97th index, starting at 0: 1031 quotes in all, each of
  // which must be escaped by Writer and restored by decode.
  std::string text(100000, 'a');
  for (std::size_t i = 0; i < text.size(); i += 97) text[i] = '"';
  Writer out;
  out.begin_object().key("token").string(text).key("text").string(text).end_object();
  Result<Sample> sample = decode<Sample>(out.str());
  // Both fields carry the same long text, so the check covers the required and optional string
  // paths alike.
  ASSERT_TRUE(sample.ok()) << sample.error();
  EXPECT_EQ(sample->token, text);
  // This compares an optional string with a plain one, so it also fails if text is absent.
  EXPECT_EQ(sample->text, text);
}

}  // namespace
}  // namespace dupewise::json

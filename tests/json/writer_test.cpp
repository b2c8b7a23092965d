/*
 * Tests json::quoted and Writer by their exact output. Parameterized cases place special bytes and
 * UTF-8 sequences inside plain text at many positions and compare the quoted result. A separate
 * test runs every byte value through quoted and back through Boost.JSON. A last test chains Writer
 * calls into one nested document, which shows where commas and colons fall.
 */
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <string>

namespace dupewise::json {
namespace {

// One case: raw is the input run, and written is the text that must stand for it between the
// quotes. Where the two are equal, the bytes must pass through unchanged.
struct Escape {
  std::string raw;
  std::string written;
};

class QuotedEscapes : public testing::TestWithParam<Escape> {};

// Each special byte, placed at every offset of a longer plain text, is escaped exactly once and
// the plain bytes around it pass through unchanged.
TEST_P(QuotedEscapes, AtEveryOffset) {
  const Escape& e = GetParam();
  // Heads of 0 to 19 bytes and tails of 0, 1, 7, 8, 9 and 16 bytes move the run across many
  // positions. The streamed pair names the failing combination.
  for (std::size_t before = 0; before < 20; ++before) {
    for (std::size_t after : {0, 1, 7, 8, 9, 16}) {
      const std::string head(before, 'a');
      const std::string tail(after, 'z');
      EXPECT_EQ(json::quoted(head + e.raw + tail), "\"" + head + e.written + tail + "\"") << before << "/" << after;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Bytes, QuotedEscapes,
                         testing::Values(Escape{"\"", "\\\""}, Escape{"\\", "\\\\"}, Escape{"\n", "\\n"},
                                         Escape{"\r", "\\r"}, Escape{"\t", "\\t"}, Escape{"\b", "\\b"},
                                         Escape{"\f", "\\f"}, Escape{std::string(1, '\0'), "\\u0000"},
                                         Escape{"\x01", "\\u0001"}, Escape{"\x1f", "\\u001f"}, Escape{"\x7f", "\x7f"},
                                         Escape{" ", " "}, Escape{"/", "/"}, Escape{"\xC3\xA9", "\xC3\xA9"},
                                         Escape{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
                                         Escape{"\"\\\"", "\\\"\\\\\\\""},
                                         Escape{"\x1f\x20\x21\x5b\x5c\x5d",
                                                "\\u001f !["
                                                "\\\\]"}));

// Bytes that are not well-formed UTF-8 would make the whole text unreadable as JSON: each such byte
// is written as U+FFFD; well-formed sequences of every length pass through.
constexpr const char* kReplacement = "\xEF\xBF\xBD";
// U+D7FF (ED 9F BF) and U+10FFFF (F4 8F BF BF) sit just below the surrogates and at the top of the
// range, so they pass. The overlong C0 AF, the surrogate ED A0 80 and F4 90 80 80 give one
// replacement per byte. A truncated sequence replaces only its own bytes, and the 'o' or quote
// after it is still handled normally.
INSTANTIATE_TEST_SUITE_P(
    Utf8, QuotedEscapes,
    testing::Values(Escape{"\xE2\x82\xAC", "\xE2\x82\xAC"},
                    Escape{"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
                    Escape{"\xED\x9F\xBF", "\xED\x9F\xBF"}, Escape{"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
                    Escape{"\xFF", kReplacement}, Escape{"\x80", kReplacement},
                    Escape{"\xCCo", std::string(kReplacement) + "o"},
                    Escape{"\xC0\xAF", std::string(kReplacement) + kReplacement},
                    Escape{"\xE0\x80\xAF", std::string(kReplacement) + kReplacement + kReplacement},
                    Escape{"\xED\xA0\x80", std::string(kReplacement) + kReplacement + kReplacement},
                    Escape{"\xF4\x90\x80\x80", std::string(kReplacement) + kReplacement + kReplacement + kReplacement},
                    Escape{"\xE2\x82\"", std::string(kReplacement) + kReplacement + "\\\""},
                    Escape{"\xC3\xA9\xC3", "\xC3\xA9" + std::string(kReplacement)}));

// Three inputs: all 256 byte values, the same with a cut-off four-byte sequence at the end, and an
// emoji followed by three of its four bytes. Each quoted result must parse as a JSON string with
// no error code.
TEST(QuotedUtf8, WhatIsWrittenAlwaysParsesBack) {
  std::string every_byte;
  for (int c = 0; c < 256; ++c) every_byte.push_back(static_cast<char>(c));
  for (const std::string& text : {every_byte, every_byte + "\xF0\x9F", std::string("\xF0\x9F\x98\x80\xF0\x9F\x98")}) {
    boost::system::error_code ec;
    auto value = boost::json::parse(json::quoted(text), ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_TRUE(value.is_string());
  }
}

TEST(Writer, KeysValuesAndSeparators) {
  Writer out;
  // 18446744073709551615 is the largest 64-bit unsigned value, so this checks that it is written
  // in full.
  out.begin_object().key("a").number(18446744073709551615u).key("b\"").string("x").key("c").begin_array();
  out.null().boolean(true).boolean(false).string_or_null(std::nullopt).string_or_null(std::string("s"));
  out.begin_object().end_object().begin_array().end_array().raw("{\"r\":1}").end_array().end_object();
  // The expected text has a comma only between siblings, never after an opening bracket. It shows
  // an empty nullopt as null and the raw text inserted verbatim.
  EXPECT_EQ(out.str(), R"({"a":18446744073709551615,"b\"":"x","c":[null,true,false,null,"s",{},[],{"r":1}]})");
}

}  // namespace
}  // namespace dupewise::json

#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace dupewise::json {
namespace {

struct Escape {
  std::string raw;
  std::string written;
};

class QuotedEscapes : public testing::TestWithParam<Escape> {};

// Each special byte, placed at every offset of a longer plain text, is escaped exactly once and
// the plain bytes around it pass through unchanged.
TEST_P(QuotedEscapes, AtEveryOffset) {
  const Escape& e = GetParam();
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

TEST(Writer, KeysValuesAndSeparators) {
  Writer out;
  out.begin_object().key("a").number(18446744073709551615u).key("b\"").string("x").key("c").begin_array();
  out.null().boolean(true).boolean(false).string_or_null(std::nullopt).string_or_null(std::string("s"));
  out.begin_object().end_object().begin_array().end_array().raw("{\"r\":1}").end_array().end_object();
  EXPECT_EQ(out.str(), R"({"a":18446744073709551615,"b\"":"x","c":[null,true,false,null,"s",{},[],{"r":1}]})");
}

}  // namespace
}  // namespace dupewise::json

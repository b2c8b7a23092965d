#include "auth/pkce.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace dupewise::auth {
namespace {

struct Base64Case {
  std::string bytes;
  std::string encoded;
};

void PrintTo(const Base64Case& c, std::ostream* out) { *out << "\"" << c.encoded << "\""; }

class Base64UrlTest : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64UrlTest, EncodesWithoutPaddingInTheUrlAlphabet) {
  EXPECT_EQ(base64url(GetParam().bytes), GetParam().encoded);
}

// RFC 4648 section 10, and bytes whose groups fall on the two symbols that differ from base64.
INSTANTIATE_TEST_SUITE_P(Vectors, Base64UrlTest,
                         ::testing::Values(Base64Case{"", ""}, Base64Case{"f", "Zg"}, Base64Case{"fo", "Zm8"},
                                           Base64Case{"foo", "Zm9v"}, Base64Case{"foob", "Zm9vYg"},
                                           Base64Case{"fooba", "Zm9vYmE"}, Base64Case{"foobar", "Zm9vYmFy"},
                                           Base64Case{"\xfb\xff", "-_8"},
                                           Base64Case{std::string("\x00\x00\x00", 3), "AAAA"},
                                           Base64Case{"\xff\xff\xff", "____"}));

TEST(CodeChallengeTest, IsTheUnpaddedBase64UrlSha256OfTheVerifier) {
  // RFC 7636 appendix B.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // SHA-256 of the empty text is e3b0c442...b855.
  EXPECT_EQ(code_challenge(""), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
}

TEST(CodeVerifierTest, HasTheLengthAndAlphabetOfRfc7636) {
  std::map<char, int> counts;
  std::set<std::string> seen;
  constexpr int kVerifiers = 2000;
  for (int i = 0; i < kVerifiers; ++i) {
    std::string verifier = make_code_verifier();
    ASSERT_EQ(verifier.size(), 43u) << verifier;
    for (char c : verifier) {
      ASSERT_NE(kVerifierAlphabet.find(c), std::string_view::npos) << "unexpected character in " << verifier;
      ++counts[c];
    }
    seen.insert(verifier);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kVerifiers)) << "verifiers repeat";
  // 86,000 symbols over 66 values: about 1,300 each. A symbol never or rarely drawn means a biased
  // mapping from random bytes.
  EXPECT_EQ(counts.size(), kVerifierAlphabet.size());
  for (auto [symbol, count] : counts) {
    EXPECT_GT(count, 1000) << "symbol " << symbol;
    EXPECT_LT(count, 1650) << "symbol " << symbol;
  }
}

}  // namespace
}  // namespace dupewise::auth

/*
 * Checks the sign-in address that the get_auth_url command returns through the test Harness: which
 * authorize path each accountType selects, the fixed order of its query parameters, the shape of
 * the code challenge, and how the redirect address is form-encoded. Every fixture builds its
 * Harness over a RefusingStore, whose store calls all fail, so the successful answers here show
 * that building the address does not depend on stored credentials. split_challenge cuts the random
 * challenge out so that the rest of the address can be compared as one exact string.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <string>

#include "auth/auth.hpp"
#include "harness.hpp"

namespace dupewise::auth {
namespace {

using testing::Harness;
using testing::RefusingStore;

// This value appears unchanged as client_id in the expected address, so the test shows the setting
// is copied into the query as is.
constexpr std::string_view kClientId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

// The default redirect is the one the exact-address test expects to see encoded; the client secret
// is set only so that the encoding test can check it never reaches the address.
Settings sign_in_settings(std::string redirect_uri = "https://corvane.com/auth/app/callback.php") {
  Settings settings = Settings::defaults();
  settings.login_url = "https://login.example.test";
  settings.client_id = std::string(kClientId);
  settings.redirect_uri = std::move(redirect_uri);
  settings.client_secret = Secret("never-in-the-address");
  return settings;
}

// The address with its code challenge cut out, and the challenge.
struct SplitUrl {
  // Everything up to and including "&code_challenge=" joined to everything from
  // "&code_challenge_method=S256" on, so two addresses compare equal here only if they differ in
  // nothing but the challenge.
  std::string without_challenge;
  std::string challenge;
};

// If either marker is missing, or the method comes before the challenge key, the whole address
// comes back with an empty challenge, so the exact-string and size checks fail instead of reading
// out of range. Example: "a&code_challenge=AB&code_challenge_method=S256&x" gives
// "a&code_challenge=&code_challenge_method=S256&x" and "AB".
SplitUrl split_challenge(const std::string& url) {
  constexpr std::string_view kStart = "&code_challenge=";
  constexpr std::string_view kMethod = "&code_challenge_method=S256";
  auto start = url.find(kStart);
  auto method = url.find(kMethod);
  if (start == std::string::npos || method == std::string::npos || method < start) return {url, ""};
  // value is the index of the first challenge character, and method - value is the challenge's
  // length.
  const auto value = start + kStart.size();
  return {url.substr(0, value) + url.substr(method), url.substr(value, method - value)};
}

class AuthUrlTest : public ::testing::Test {
 protected:
  // On an error answer it records a non-fatal failure and returns an empty string, so the caller's
  // comparisons fail with a message instead of crashing.
  std::string auth_url(std::string_view account_type_json) {
    auto answer =
        harness.call("get_auth_url", std::string(R"({"accountType":)") + std::string(account_type_json) + "}");
    EXPECT_TRUE(answer.ok()) << answer.error();
    if (!answer) return "";
    // as_string throws if the answer is not a JSON string, which also fails the test.
    return boost::json::parse(answer.value()).as_string().c_str();
  }

  // Declared before the harness, which keeps a reference to it; members are destroyed in reverse
  // order, so the harness and its runtime go first.
  RefusingStore store;
  Harness harness{sign_in_settings(), store};
};

struct EndpointCase {
  const char* account_type_json;
  const char* path;
};

// Labels each case in googletest output by its raw accountType JSON, so variants such as the one
// with a trailing space stay distinguishable.
void PrintTo(const EndpointCase& c, std::ostream* out) { *out << c.account_type_json; }

class AuthEndpointTest : public AuthUrlTest, public ::testing::WithParamInterface<EndpointCase> {};

// Only the part before '?' is compared, so the query does not matter in this test.
TEST_P(AuthEndpointTest, ChoosesThePathByExactAccountType) {
  std::string url = auth_url(GetParam().account_type_json);
  EXPECT_EQ(url.substr(0, url.find('?')), std::string("https://login.example.test") + GetParam().path);
}

// Only the exact lowercase "business" selects the common path; the empty, uppercase, capitalised
// and trailing-space variants all get the consumers path, the same as "personal".
INSTANTIATE_TEST_SUITE_P(AccountTypes, AuthEndpointTest,
                         ::testing::Values(EndpointCase{R"("business")", "/common/oauth2/v2.0/authorize"},
                                           EndpointCase{R"("personal")", "/consumers/oauth2/v2.0/authorize"},
                                           EndpointCase{R"("")", "/consumers/oauth2/v2.0/authorize"},
                                           EndpointCase{R"("BUSINESS")", "/consumers/oauth2/v2.0/authorize"},
                                           EndpointCase{R"("business ")", "/consumers/oauth2/v2.0/authorize"},
                                           EndpointCase{R"("Business")", "/consumers/oauth2/v2.0/authorize"}));

// The expected string fixes every parameter's value and position: the percent-encoded redirect,
// the scopes joined with '+', the state, and the challenge emptied by split_challenge.
TEST_F(AuthUrlTest, HasEveryParameterInOrderWithTheChallengeAfterTheScope) {
  SplitUrl url = split_challenge(auth_url(R"("personal")"));
  EXPECT_EQ(url.without_challenge,
            "https://login.example.test/consumers/oauth2/v2.0/authorize?client_id=0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"
            "&response_type=code&redirect_uri=https%3A%2F%2Fcorvane.com%2Fauth%2Fapp%2Fcallback.php"
            "&scope=Files.ReadWrite.All+User.Read+offline_access&code_challenge=&code_challenge_method=S256"
            "&response_mode=query&state=12345:onedrive&prompt=select_account");
  // base64url of a 32-byte digest: 43 symbols, no padding.
  ASSERT_EQ(url.challenge.size(), 43u);
  // Only the base64url alphabet is allowed; '+', '/' or '=' would mean standard base64 or padding.
  EXPECT_EQ(url.challenge.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos)
      << url.challenge;
}

TEST_F(AuthUrlTest, TwoCallsDifferOnlyInTheChallenge) {
  SplitUrl first = split_challenge(auth_url(R"("business")"));
  SplitUrl second = split_challenge(auth_url(R"("business")"));
  EXPECT_EQ(first.without_challenge, second.without_challenge);
  // Each call makes a fresh challenge while every other parameter stays the same.
  EXPECT_NE(first.challenge, second.challenge);
  EXPECT_FALSE(first.challenge.empty());
}

// A missing key and a wrong type each give their own bridge message, and both name the key and the
// command.
TEST_F(AuthUrlTest, ArgumentErrorsComeFromTheBridge) {
  auto missing = harness.call("get_auth_url", "{}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `accountType` for command `get_auth_url`: command get_auth_url missing required key "
            "accountType");
  auto number = harness.call("get_auth_url", R"({"accountType":1})");
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error(),
            "invalid args `accountType` for command `get_auth_url`: invalid type: integer `1`, expected a string");
}

TEST(AuthUrlEncodingTest, RedirectUriStandsOnlyInFormEncodedShape) {
  RefusingStore store;
  // The redirect has a port, a query, a space, a two-byte UTF-8 character and a '~'.
  Harness harness(sign_in_settings("https://corvane.test:8443/auth/app/callback.php?x=a b&y=\xc3\xa9~"), store);
  auto answer = harness.call("get_auth_url", R"({"accountType":"personal"})");
  ASSERT_TRUE(answer.ok()) << answer.error();
  std::string url = boost::json::parse(answer.value()).as_string().c_str();
  // 13 is the length of "redirect_uri=", so from points at the first character of its value.
  auto from = url.find("redirect_uri=") + 13;
  auto to = url.find("&scope=");
  ASSERT_LT(from, to);
  // Form encoding turns the space into '+' and percent-encodes ':', '/', '?', '=', '&', each UTF-8
  // byte and even '~'.
  EXPECT_EQ(url.substr(from, to - from),
            "https%3A%2F%2Fcorvane.test%3A8443%2Fauth%2Fapp%2Fcallback.php%3Fx%3Da+b%26y%3D%C3%A9%7E");
  // The client secret must appear nowhere in the address.
  EXPECT_EQ(url.find("never-in-the-address"), std::string::npos);
}

}  // namespace
}  // namespace dupewise::auth

/*
 * Checks the client's text helpers. status_text must give the right phrases for assigned,
 * unassigned and out-of-range codes. form_encode and form_body must match HTML form encoding, and
 * Response::header must look names up in any case.
 */
#include <gtest/gtest.h>

#include "http/client.hpp"

namespace dupewise::http {
namespace {

TEST(StatusText, KnownCodesCarryTheirReasonPhrase) {
  // One or more codes from each class 1xx to 5xx, including recently named ones such as 413 and
  // 422.
  const std::vector<std::pair<long, std::string>> cases = {
      {100, "100 Continue"},
      {103, "103 Early Hints"},
      {200, "200 OK"},
      {203, "203 Non-Authoritative Information"},
      {204, "204 No Content"},
      {226, "226 IM Used"},
      {301, "301 Moved Permanently"},
      {308, "308 Permanent Redirect"},
      {400, "400 Bad Request"},
      {401, "401 Unauthorized"},
      {404, "404 Not Found"},
      {407, "407 Proxy Authentication Required"},
      {413, "413 Content Too Large"},
      {422, "422 Unprocessable Content"},
      {429, "429 Too Many Requests"},
      {431, "431 Request Header Fields Too Large"},
      {451, "451 Unavailable For Legal Reasons"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {505, "505 HTTP Version Not Supported"},
      {511, "511 Network Authentication Required"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(status_text(status), text);
}

TEST(StatusText, CodesWithoutAPhraseAreUnknown) {
  // Unassigned codes, the registry's "(Unused)" 306 and 418, and codes outside 100-599.
  for (long status : {0L, 99L, 150L, 209L, 306L, 418L, 420L, 509L, 512L, 599L, 600L, 1000L}) {
    // An unknown code keeps its number, followed by the fixed marker text.
    EXPECT_EQ(status_text(status), std::to_string(status) + " <unknown status code>");
  }
}

TEST(StatusText, EveryAssignedCodeInTheRegistryHasAPhrase) {
  int known = 0;
  // Counts every code from 100 to 599 whose text lacks the unknown marker. A phrase added or lost
  // for any code moves the total away from 61.
  for (long status = 100; status <= 599; ++status) {
    if (!status_text(status).ends_with("<unknown status code>")) ++known;
  }
  // 4 informational, 10 successful, 8 redirection (306 unused), 28 client error (418 unused),
  // 11 server error (509 unassigned).
  EXPECT_EQ(known, 4 + 10 + 8 + 28 + 11);
}

// Letters, digits and *-._ pass through, and a space becomes +. Every other byte, including ~ and
// each byte of a UTF-8 sequence, becomes %XX in uppercase hex, so é (C3 A9) gives %C3%A9.
TEST(FormEncode, EncodesLikeAnHtmlForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"Files.ReadWrite.All User.Read offline_access", "Files.ReadWrite.All+User.Read+offline_access"},
      {"a+b/c=", "a%2Bb%2Fc%3D"},
      {"AZaz09*-._", "AZaz09*-._"},
      {"~!'()", "%7E%21%27%28%29"},
      {"https://corvane.com/auth/app/callback.php", "https%3A%2F%2Fcorvane.com%2Fauth%2Fapp%2Fcallback.php"},
      {"a&b=c d", "a%26b%3Dc+d"},
      {"M.C5$x%", "M.C5%24x%25"},
      {"\t\r\n", "%09%0D%0A"},
      {std::string("\0\x7f", 2), "%00%7F"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf%C3%A9+%E2%82%AC"},
  };
  // Streaming the input into the failure message shows which case failed.
  for (const auto& [text, encoded] : cases) EXPECT_EQ(form_encode(text), encoded) << text;
}

TEST(FormBody, JoinsEncodedFieldsInOrder) {
  // No fields give an empty body, not a lone "=".
  EXPECT_EQ(form_body({}), "");
  EXPECT_EQ(form_body({{"grant_type", "authorization_code"}}), "grant_type=authorization_code");
  // Fields are joined with & in the given order. Names are encoded like values, so "a b" becomes
  // a+b, and an empty value still keeps its "=".
  EXPECT_EQ(form_body({{"client_id", "abc"}, {"scope", "User.Read offline_access"}, {"code", "M.x+y"}, {"a b", ""}}),
            "client_id=abc&scope=User.Read+offline_access&code=M.x%2By&a+b=");
}

TEST(ResponseHeader, LooksUpNamesIgnoringCase) {
  Response response;
  response.headers = {
      {"Content-Type", "application/json"}, {"retry-after", "7"}, {"RETRY-AFTER", "9"}, {"X-Empty", ""}};
  EXPECT_EQ(response.header("content-type"), "application/json");
  EXPECT_EQ(response.header("CONTENT-TYPE"), "application/json");
  EXPECT_EQ(response.header("Retry-After"), "7");  // the first of that name
  // A present header with an empty value yields an empty string, not nullopt.
  EXPECT_EQ(response.header("x-empty"), "");
  EXPECT_FALSE(response.header("Content-Length").has_value());
  // Only whole names match: a prefix of Content-Type is not found, nor is the empty name.
  EXPECT_FALSE(response.header("Content-Typ").has_value());
  EXPECT_FALSE(response.header("").has_value());
}

}  // namespace
}  // namespace dupewise::http

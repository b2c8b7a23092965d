/*
 * Tests the token requests of a client with a secret. A shared fake identity platform checks the
 * client id and secret and records every request's method, path, headers and body. Each test runs
 * harness commands such as get_auth_url, exchange_code and refresh_token, then reads the recorded
 * token requests back and compares form bodies field by field and in order. PKCE is covered
 * through the verifier left pending by the last get_auth_url and dropped after one exchange.
 * Canned answers and raw sockets drive the answer-parsing, send-failure and short-body paths, and
 * TearDown checks that no answer or error text held the secret.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "auth/auth.hpp"
#include "harness.hpp"
#include "http/client.hpp"
#include "support/fake_services.hpp"

namespace dupewise::auth {
namespace {

using test_support::FakeServices;
using testing::Harness;
using testing::RefusingStore;

constexpr std::string_view kClientId = "6731de76-14a6-49ae-97bc-6eba6914391e";
// Shaped like the identity platform's secrets (40 characters, with "~" and "."), plus characters
// that form encoding changes.
constexpr std::string_view kSecret = "Qx8~a.Zb3_cD+eF/gH=iJ2kL3mN4oP5qR6sT7uV";
constexpr std::string_view kRedirect = "https://corvane.com/auth/app/callback.php";
// The scope as it appears in a form body, with its separating spaces encoded as '+'.
constexpr std::string_view kScopeEncoded = "Files.ReadWrite.All+User.Read+offline_access";

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(DUPEWISE_FIXTURES_DIR) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Settings of a confidential client: a secret and a fixed web redirect. get_auth_url therefore
// takes the path without a loopback listener.
Settings settings_for(std::string login_url) {
  Settings settings = Settings::defaults();
  settings.login_url = std::move(login_url);
  settings.client_id = std::string(kClientId);
  settings.client_secret = Secret(std::string(kSecret));
  settings.redirect_uri = std::string(kRedirect);
  return settings;
}

// Quotes a text as a JSON string so it can be spliced into the command arguments.
std::string json_text(std::string_view text) { return json::quoted(text); }

// name=value pairs of a form body, in order, still encoded.
std::vector<std::pair<std::string, std::string>> fields_of(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::stringstream in(body);
  std::string part;
  while (std::getline(in, part, '&')) {
    auto eq = part.find('=');
    fields.emplace_back(part.substr(0, eq), eq == std::string::npos ? "" : part.substr(eq + 1));
  }
  return fields;
}

std::vector<std::string> names_of(const std::string& body) {
  std::vector<std::string> names;
  for (auto& [name, value] : fields_of(body)) names.push_back(name);
  return names;
}

// Percent-decoding of one form value.
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Decodes the value of the first field with that name. A missing field and an empty one both give
// "".
std::string field(const std::string& body, std::string_view name) {
  for (auto& [key, value] : fields_of(body)) {
    if (key == name) return form_decode(value);
  }
  return "";
}

class TokenTest : public ::testing::Test {
 protected:
  // One fake for the suite (it takes a second or two to start), back to its first state for each test.
  static void SetUpTestSuite() { shared_fake = new FakeServices(); }
  static void TearDownTestSuite() {
    delete shared_fake;
    shared_fake = nullptr;
  }

  // Each test starts from a reset fake that accepts only this client id and secret. That is why
  // ARefusedSecretIsNotEchoed can reconfigure the secret to get a refusal.
  TokenTest() {
    fake.reset();
    boost::json::object expected;
    expected["expected_client_id"] = kClientId;
    expected["expected_client_secret"] = kSecret;
    fake.configure(expected);
  }

  // Every answer of the identity platform's token endpoint, for the next `count` requests.
  void canned_token_answer(const boost::json::object& answer) const {
    // The '*' in the path covers both /common and /consumers, so one canned answer serves either
    // account type.
    fake.canned("POST", "/*/oauth2/v2.0/token", answer);
  }

  // Records the answer text or the error text in `seen_texts`, so TearDown can check it for the
  // secret. Calls made through `harness` directly skip that check.
  shell::Answer call(std::string_view name, std::string_view args) {
    auto answer = harness.call(name, args);
    seen_texts.push_back(answer ? answer.value() : answer.error());
    return answer;
  }

  // Bodies of the token requests the fake received, in order.
  std::vector<boost::json::object> token_requests() const {
    std::vector<boost::json::object> out;
    for (const auto& request : fake.requests()) {
      const auto& object = request.as_object();
      if (std::string_view(object.at("path").as_string()).ends_with("/oauth2/v2.0/token")) out.push_back(object);
    }
    return out;
  }

  // "" when no token request was made.
  std::string last_token_body() const {
    auto requests = token_requests();
    return requests.empty() ? "" : std::string(requests.back().at("body").as_string());
  }

  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
  // void. A failure here yields "" and lets the test go on.
  std::string auth_url(std::string_view account_type) {
    auto answer = call("get_auth_url", R"({"accountType":)" + json_text(account_type) + "}");
    EXPECT_TRUE(answer.ok()) << answer.error();
    return answer ? std::string(boost::json::parse(answer.value()).as_string()) : "";
  }

  // The secret goes only into request bodies: no answer or error text of any test holds it.
  void TearDown() override {
    for (const auto& text : seen_texts) {
      EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
      EXPECT_EQ(text.find(http::form_encode(kSecret)), std::string::npos) << text;
    }
  }

  static inline FakeServices* shared_fake = nullptr;
  // Bound when each test object is built. This relies on SetUpTestSuite having already run.
  const FakeServices& fake = *shared_fake;
  RefusingStore store;
  // Declared after `fake` because its settings take the fake's login URL.
  Harness harness{settings_for(fake.login_url()), store};
  std::vector<std::string> seen_texts;  // every answer and error text, for the secret check
};

// ---- Endpoints and form bodies -----------------------------------------------------------------

struct EndpointCase {
  const char* command;
  const char* account_type;
  const char* path;
};

void PrintTo(const EndpointCase& c, std::ostream* out) { *out << c.command << " \"" << c.account_type << "\""; }

// A parameterised test on top of TokenTest, so it gets the shared fake and the secret check in
// TearDown.
class TokenEndpointTest : public TokenTest, public ::testing::WithParamInterface<EndpointCase> {};

TEST_P(TokenEndpointTest, PostsToThePathOfTheAccountType) {
  boost::json::object ok;
  ok["json"] = boost::json::object{{"access_token", "a"}};
  canned_token_answer(ok);
  const auto& c = GetParam();
  std::string args = std::string(c.command) == "exchange_code" ? R"({"code":"c","accountType":)"
                                                               : R"({"refreshToken":"r","accountType":)";
  auto answer = call(c.command, args + json_text(c.account_type) + "}");
  ASSERT_TRUE(answer.ok()) << answer.error();
  auto requests = token_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].at("method").as_string(), "POST");
  EXPECT_EQ(requests[0].at("path").as_string(), c.path);
}

// Only the exact text "business" selects /common. A capital letter, an empty text or a trailing
// space all fall back to /consumers.
INSTANTIATE_TEST_SUITE_P(AccountTypes, TokenEndpointTest,
                         ::testing::Values(EndpointCase{"exchange_code", "business", "/common/oauth2/v2.0/token"},
                                           EndpointCase{"exchange_code", "personal", "/consumers/oauth2/v2.0/token"},
                                           EndpointCase{"exchange_code", "Business", "/consumers/oauth2/v2.0/token"},
                                           EndpointCase{"exchange_code", "", "/consumers/oauth2/v2.0/token"},
                                           EndpointCase{"refresh_token", "business", "/common/oauth2/v2.0/token"},
                                           EndpointCase{"refresh_token", "personal", "/consumers/oauth2/v2.0/token"},
                                           EndpointCase{"refresh_token", "business ", "/consumers/oauth2/v2.0/token"}));

TEST_F(TokenTest, ExchangeWithoutAPendingVerifierSendsSixFieldsInOrder) {
  boost::json::object ok;
  ok["json"] = boost::json::object{{"access_token", "a"}};
  canned_token_answer(ok);
  // The code contains '+', '/', '=' and a space. In the body these become %2B, %2F, %3D and '+'.
  auto answer = call("exchange_code", R"({"code":"M.C5+x/y==z 1","accountType":"personal"})");
  ASSERT_TRUE(answer.ok()) << answer.error();
  auto requests = token_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].at("headers").at("Content-Type").as_string(), "application/x-www-form-urlencoded");
  // No get_auth_url ran before this exchange, so no verifier is pending and the body has no
  // code_verifier field.
  EXPECT_EQ(requests[0].at("body").as_string(),
            "client_id=" + std::string(kClientId) + "&code=M.C5%2Bx%2Fy%3D%3Dz+1" +
                "&redirect_uri=https%3A%2F%2Fcorvane.com%2Fauth%2Fapp%2Fcallback.php" +
                "&grant_type=authorization_code&scope=" + std::string(kScopeEncoded) +
                "&client_secret=" + http::form_encode(kSecret));
}

TEST_F(TokenTest, RefreshSendsFiveFieldsInOrder) {
  boost::json::object ok;
  ok["json"] = boost::json::object{{"access_token", "a"}};
  canned_token_answer(ok);
  auto answer = call("refresh_token", R"({"refreshToken":"M.R3/+=","accountType":"business"})");
  ASSERT_TRUE(answer.ok()) << answer.error();
  std::string body = last_token_body();
  EXPECT_EQ(body, "client_id=" + std::string(kClientId) + "&refresh_token=M.R3%2F%2B%3D&grant_type=refresh_token" +
                      "&scope=" + std::string(kScopeEncoded) + "&client_secret=" + http::form_encode(kSecret));
  // Decoding the body's client_secret field returns exactly the configured secret.
  EXPECT_EQ(field(body, "client_secret"), kSecret);
}

// ---- PKCE ------------------------------------------------------------------------------------

TEST_F(TokenTest, ExchangeSendsTheVerifierOfTheLastAddressOnceWhateverTheOutcome) {
  boost::json::object refused;
  refused["status"] = 400;
  refused["body"] = fixture("entra-token-error-invalid_scope.json");
  // Every token request fails in this part, which shows the verifier is dropped even when the
  // exchange is refused.
  canned_token_answer(refused);

  auth_url("personal");
  // Each get_auth_url draws a new verifier, and only the latest one is kept.
  std::string url = auth_url("personal");  // replaces the first verifier
  // 15 is the length of "code_challenge=". An S256 challenge is the unpadded base64url text of a
  // 32-byte hash: 32 × 8 / 6 = 42.67, rounded up to 43 characters.
  std::string challenge = url.substr(url.find("code_challenge=") + 15, 43);

  auto failed = call("exchange_code", R"({"code":"c1","accountType":"personal"})");
  ASSERT_FALSE(failed.ok());
  std::string body = last_token_body();
  // The pending verifier is appended after the six fields a plain exchange sends.
  EXPECT_EQ(names_of(body), (std::vector<std::string>{"client_id", "code", "redirect_uri", "grant_type", "scope",
                                                      "client_secret", "code_verifier"}));
  const std::string verifier = field(body, "code_verifier");
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_EQ(code_challenge(verifier), challenge);

  // Forgotten after the failed exchange: the next one has six fields.
  boost::json::object ok;
  ok["json"] = boost::json::object{{"access_token", "a"}};
  canned_token_answer(ok);
  // The failed exchange used up the verifier, so this one sends only the six base fields.
  ASSERT_TRUE(call("exchange_code", R"({"code":"c2","accountType":"personal"})").ok());
  EXPECT_EQ(names_of(last_token_body()),
            (std::vector<std::string>{"client_id", "code", "redirect_uri", "grant_type", "scope", "client_secret"}));
}

// GETs `url` and returns the answer's body.
std::string fetch(const std::string& url) {
  // Blocks on a one-thread runtime like Page get does. A failed send becomes "send failed: ..." as
  // the body, so code_from_page finds no code there and the assertion prints the reason.
  runtime::Runtime rt(1);
  auto result = boost::asio::co_spawn(
                    rt.executor(),
                    [url]() -> runtime::Task<std::string> {
                      http::Client client;
                      http::Request request;
                      request.url = url;
                      auto response = co_await client.send(std::move(request));
                      co_return response ? response->body : "send failed: " + response.error();
                    },
                    boost::asio::use_future)
                    .get();
  return result;
}

// The code in the sign-in page's accept link: corvane-dupewise://auth?code=...
std::string code_from_page(const std::string& page) {
  // The code runs until the next '&' or the closing quote of the href, and is then form-decoded. A
  // page without the link gives "".
  const std::string marker = "corvane-dupewise://auth?code=";
  auto at = page.find(marker);
  if (at == std::string::npos) return "";
  at += marker.size();
  return form_decode(page.substr(at, page.find_first_of("&\"", at) - at));
}

TEST_F(TokenTest, SignInAgainstTheIdentityPlatformWithS256) {
  // Runs the whole sign-in, reuse of the code, and refresh rotation once for each account type,
  // against the same fake.
  for (std::string account_type : {"business", "personal"}) {
    std::string page = fetch(auth_url(account_type));
    std::string code = code_from_page(page);
    ASSERT_FALSE(code.empty()) << page;

    auto tokens =
        call("exchange_code", R"({"code":)" + json_text(code) + R"(,"accountType":)" + json_text(account_type) + "}");
    ASSERT_TRUE(tokens.ok()) << tokens.error();
    auto object = boost::json::parse(tokens.value()).as_object();
    EXPECT_TRUE(std::string_view(object.at("access_token").as_string()).starts_with("EwA"));
    EXPECT_EQ(object.at("token_type").as_string(), "Bearer");
    EXPECT_EQ(object.at("expires_in").as_int64(), 3600);
    const std::string refresh(object.at("refresh_token").as_string());

    // The same code again is refused by the platform: a status error carrying its JSON body.
    auto again =
        call("exchange_code", R"({"code":)" + json_text(code) + R"(,"accountType":)" + json_text(account_type) + "}");
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(again.error().starts_with("Token exchange failed (400 Bad Request): {")) << again.error();
    EXPECT_NE(again.error().find("AADSTS54005"), std::string::npos) << again.error();

    auto renewed = call("refresh_token", R"({"refreshToken":)" + json_text(refresh) + R"(,"accountType":)" +
                                             json_text(account_type) + "}");
    ASSERT_TRUE(renewed.ok()) << renewed.error();
    EXPECT_NE(boost::json::parse(renewed.value()).at("refresh_token").as_string(), refresh);
    // Refresh tokens rotate: the old one is refused now.
    auto stale = call("refresh_token", R"({"refreshToken":)" + json_text(refresh) + R"(,"accountType":)" +
                                           json_text(account_type) + "}");
    ASSERT_FALSE(stale.ok());
    EXPECT_TRUE(stale.error().starts_with("Token refresh failed (400 Bad Request): {")) << stale.error();
  }
}

TEST_F(TokenTest, TheplatformRefusesAVerifierThatDoesNotMatchTheChallenge) {
  // The fake is given a code bound to the challenge of an unrelated verifier. The verifier left
  // pending by get_auth_url therefore cannot match it.
  boost::json::object checks;
  checks["code_challenge"] = code_challenge(make_code_verifier());
  checks["code_challenge_method"] = "S256";
  fake.add_code("code-with-foreign-challenge", checks);
  auth_url("personal");
  auto answer = call("exchange_code", R"({"code":"code-with-foreign-challenge","accountType":"personal"})");
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().starts_with("Token exchange failed (400 Bad Request): ")) << answer.error();
  EXPECT_NE(answer.error().find("AADSTS501481"), std::string::npos) << answer.error();
}

TEST_F(TokenTest, ARefusedSecretIsNotEchoed) {
  boost::json::object other;
  // The fake now expects a different secret, so the secret this client sends is refused with 401.
  other["expected_client_secret"] = "another-secret-of-forty-characters-xxxxx";
  fake.configure(other);
  auto answer = call("exchange_code", R"({"code":"c","accountType":"business"})");
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().starts_with("Token exchange failed (401 Unauthorized): {")) << answer.error();
  EXPECT_NE(answer.error().find("AADSTS7000215"), std::string::npos) << answer.error();
  // It was sent, in the body only.
  auto requests = token_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(field(std::string(requests[0].at("body").as_string()), "client_secret"), kSecret);
  // The secret appears in neither the headers nor the path.
  for (const auto& [name, value] : requests[0].at("headers").as_object()) {
    EXPECT_EQ(std::string(value.as_string()).find(kSecret), std::string::npos) << name;
  }
  EXPECT_EQ(std::string(requests[0].at("path").as_string()).find(kSecret), std::string::npos);
}

// ---- Answers and failures ----------------------------------------------------------------------

struct AnswerCase {
  const char* name;
  int status;
  std::string body;
  // "{body}" is replaced with the canned body before comparing, see with_body.
  std::string exchange;  // expected answer or error text of exchange_code ({body}: the body)
  std::string refresh;   // the same for refresh_token
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class TokenAnswerTest : public TokenTest, public ::testing::WithParamInterface<AnswerCase> {};

// Replaces the first "{body}", which is 6 characters long, with the body. A text without the
// placeholder is returned unchanged.
std::string with_body(std::string text, const std::string& body) {
  if (auto at = text.find("{body}"); at != std::string::npos) text.replace(at, 6, body);
  return text;
}

TEST_P(TokenAnswerTest, GivesTheRecordOrTheTextOfTheFailedStep) {
  const auto& c = GetParam();
  // The canned answer is set again for each command, so both commands see the same status and
  // body.
  for (std::string command : {"exchange_code", "refresh_token"}) {
    boost::json::object canned;
    canned["status"] = c.status;
    canned["body"] = c.body;
    // The JSON content type is sent even with non-JSON bodies, so the failures below come from
    // parsing or from the status, never from the header.
    canned["headers"] = boost::json::object{{"Content-Type", "application/json; charset=utf-8"}};
    canned_token_answer(canned);
    auto answer = call(command, command == "exchange_code" ? R"({"code":"c","accountType":"personal"})"
                                                           : R"({"refreshToken":"r","accountType":"personal"})");
    const std::string expected = with_body(command == "exchange_code" ? c.exchange : c.refresh, c.body);
    EXPECT_EQ(answer ? answer.value() : answer.error(), expected) << command;
  }
}

// Read while the program starts up, before any test runs. It is used both as the canned body and
// inside the expected error texts.
const std::string kInvalidScope = fixture("entra-token-error-invalid_scope.json");

// 201 counts as success like 200. For 302 and 599 the status is reported with the raw body before
// any parsing. Parse errors give a column: in {"token_type":"Bearer","expires_in":3599}, column 41
// is the closing brace, where the missing field is noticed. In the quoted case, column 39 is the
// last quote of "3599".
INSTANTIATE_TEST_SUITE_P(
    Answers, TokenAnswerTest,
    ::testing::Values(
        AnswerCase{"access_token_only", 200, R"({"access_token":"EwA1"})",
                   R"({"access_token":"EwA1","refresh_token":null,"expires_in":null,"token_type":null})",
                   R"({"access_token":"EwA1","refresh_token":null,"expires_in":null,"token_type":null})"},
        AnswerCase{"full_with_extras", 200,
                   R"({"token_type":"Bearer","scope":"Files.ReadWrite.All User.Read","expires_in":3599,)"
                   R"("ext_expires_in":3599,"access_token":"EwA2","refresh_token":"M.R","id_token":"x.y.z"})",
                   R"({"access_token":"EwA2","refresh_token":"M.R","expires_in":3599,"token_type":"Bearer"})",
                   R"({"access_token":"EwA2","refresh_token":"M.R","expires_in":3599,"token_type":"Bearer"})"},
        AnswerCase{"nulls_count_as_absent", 201, R"({"access_token":"EwA3","refresh_token":null,"expires_in":null})",
                   R"({"access_token":"EwA3","refresh_token":null,"expires_in":null,"token_type":null})",
                   R"({"access_token":"EwA3","refresh_token":null,"expires_in":null,"token_type":null})"},
        AnswerCase{"error_body_400", 400, kInvalidScope, "Token exchange failed (400 Bad Request): {body}",
                   "Token refresh failed (400 Bad Request): {body}"},
        AnswerCase{"unknown_status", 599, "overloaded", "Token exchange failed (599 <unknown status code>): {body}",
                   "Token refresh failed (599 <unknown status code>): {body}"},
        AnswerCase{"status_before_json", 302, "not json", "Token exchange failed (302 Found): {body}",
                   "Token refresh failed (302 Found): {body}"},
        AnswerCase{"missing_access_token", 200, R"({"token_type":"Bearer","expires_in":3599})",
                   "Failed to parse token: missing field `access_token` at line 1 column 41",
                   "Failed to parse refreshed token: missing field `access_token` at line 1 column 41"},
        AnswerCase{"quoted_expires_in", 200, R"({"access_token":"a","expires_in":"3599"})",
                   "Failed to parse token: invalid type: string \"3599\", expected u64 at line 1 column 39",
                   "Failed to parse refreshed token: invalid type: string \"3599\", expected u64 at line 1 column 39"},
        AnswerCase{"not_json_2xx", 200, "<html>Welcome</html>",
                   "Failed to parse token: expected value at line 1 column 1",
                   "Failed to parse refreshed token: expected value at line 1 column 1"},
        AnswerCase{"documented_sample_with_trailing_comma", 200,
                   fixture("entra-token-response-success.VERBATIM-INVALID-JSON.txt"),
                   "Failed to parse token: trailing comma at line 8 column 1",
                   "Failed to parse refreshed token: trailing comma at line 8 column 1"}),
    [](const ::testing::TestParamInfo<AnswerCase>& param) { return std::string(param.param.name); });

// `prefix` differs between the commands: "Token request failed: " for an exchange and "Token
// refresh failed: " for a refresh.
struct SendFailureCase {
  const char* command;
  const char* args;
  const char* prefix;
};

void PrintTo(const SendFailureCase& c, std::ostream* out) { *out << c.command; }

// Not built on TokenTest: each case makes its own harness that points at a dead port instead of
// the shared fake.
class TokenSendFailureTest : public ::testing::TestWithParam<SendFailureCase> {};

TEST_P(TokenSendFailureTest, NamesTheClientsErrorWhenNothingAnswers) {
  // A port on which nothing listens.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Binding to port 0 lets the kernel pick a free port, and getsockname then reads which one it
  // chose.
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);

  // The probe socket was closed without listening, so connecting to its port is refused and the
  // send fails.
  RefusingStore store;
  Harness harness(settings_for("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port))), store);
  auto answer = harness.call(GetParam().command, GetParam().args);
  ASSERT_FALSE(answer.ok()) << answer.value();
  EXPECT_TRUE(answer.error().starts_with(std::string(GetParam().prefix) + "error sending request: ")) << answer.error();
  EXPECT_EQ(answer.error().find(kSecret), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Commands, TokenSendFailureTest,
                         ::testing::Values(SendFailureCase{"exchange_code", R"({"code":"c","accountType":"business"})",
                                                           "Token request failed: "},
                                           SendFailureCase{"refresh_token",
                                                           R"({"refreshToken":"r","accountType":"business"})",
                                                           "Token refresh failed: "}));

// Answers one request with a status line, headers promising 100 bytes, a few of them, and a closed
// connection.
class HalfAnswerServer {
 public:
  // Listens on a kernel-chosen loopback port with a backlog of one, and throws if any step fails.
  // Its single thread serves exactly one connection.
  explicit HalfAnswerServer(int status) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, status] { serve(status); });
  }
  // Joining waits for serve() to finish. That needs the one connection from the harness call, or a
  // failing accept.
  ~HalfAnswerServer() {
    thread_.join();
    ::close(listener_);
  }
  HalfAnswerServer(const HalfAnswerServer&) = delete;
  HalfAnswerServer& operator=(const HalfAnswerServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve(int status) {
    int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) return;
    std::string request;
    char buffer[4096];
    // Headers, then as many body bytes as Content-Length says.
    while (true) {
      auto end = request.find("\r\n\r\n");
      if (end != std::string::npos) {
        auto at = request.find("Content-Length: ");
        // 16 is the length of "Content-Length: ". stoul reads the digits and stops at the "\r"
        // after them.
        std::size_t body = at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
        // Example: with headers ending at offset 120 and a 50-byte body, reading stops once 120 +
        // 4 + 50 = 174 bytes have arrived.
        if (request.size() >= end + 4 + body) break;
      }
      auto got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    // The headers promise 100 body bytes but only 8 are sent before the close, so the client's
    // read of the body fails.
    std::string answer = "HTTP/1.1 " + std::to_string(status) +
                         " X\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"access";
    ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(connection);
  }

  int listener_ = -1;
  unsigned short port_ = 0;
  std::thread thread_;
};

TEST(TokenReadFailureTest, ABodyCutShortIsAReadErrorWhateverTheStatus) {
  for (int status : {200, 400}) {
    for (std::string command : {"exchange_code", "refresh_token"}) {
      // A new server for every call, since each one answers a single connection.
      HalfAnswerServer server(status);
      RefusingStore store;
      Harness harness(settings_for(server.url()), store);
      auto answer =
          harness.call(command, command == "exchange_code" ? R"({"code":"c","accountType":"personal"})"
                                                           : R"({"refreshToken":"r","accountType":"personal"})");
      ASSERT_FALSE(answer.ok()) << answer.value();
      EXPECT_TRUE(answer.error().starts_with("Failed to read response: error reading response: "))
          << command << " " << status << ": " << answer.error();
    }
  }
}

}  // namespace
}  // namespace dupewise::auth

// The sign-in and credential commands as dupewise-cli serves them.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <map>
#include <sstream>
#include <string>

#include "auth/pkce.hpp"
#include "http/client.hpp"
#include "support/fake_services.hpp"

namespace dupewise::auth {
namespace {

using test_support::CliResult;
using test_support::FakeServices;
using test_support::run_cli;

// Contains '+', '/', '=' and '~', which form encoding rewrites, so its raw and encoded forms
// differ and expect_no_secret searches for both.
constexpr std::string_view kSecret = "Zq7~Lm.2_Np+Rs/Tu=Vw9Xy8Ab7Cd6Ef5Gh4Ij3K";

// Adds the client id, secret and redirect to the fake services' environment; the CLI gets the
// client secret only from this environment.
std::map<std::string, std::string> cli_environment(const FakeServices& fake) {
  auto env = fake.environment();
  env["DUPEWISE_CLIENT_ID"] = "6731de76-14a6-49ae-97bc-6eba6914391e";
  env["DUPEWISE_CLIENT_SECRET"] = std::string(kSecret);
  env["DUPEWISE_REDIRECT_URI"] = "https://corvane.com/auth/app/callback.php";
  return env;
}

// Answer lines of `serve`, by request id.
std::map<std::int64_t, boost::json::object> answers_by_id(const std::string& out) {
  std::map<std::int64_t, boost::json::object> answers;
  std::stringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // parse throws on any line that is not JSON, and as_object throws on any that is not an
    // object. Lines without an integer id are dropped, and a repeated id keeps the last line.
    auto object = boost::json::parse(line).as_object();
    if (const auto* id = object.if_contains("id"); id != nullptr && id->is_int64()) answers[id->as_int64()] = object;
  }
  return answers;
}

// Both stdout and stderr are searched, each in the raw and in the form-encoded shape, because
// encoding changes some of the secret's characters.
void expect_no_secret(const CliResult& run) {
  for (const std::string& text : {run.out, run.err}) {
    EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
    EXPECT_EQ(text.find(http::form_encode(kSecret)), std::string::npos) << text;
  }
}

// Four requests go into a single serve session, and the answers are matched by id rather than by
// position. The exchange must use the verifier that belongs to the address from request 1, the
// refresh of "stale" must fail with its HTTP status, and the account-type name must be refused as
// a credential.
TEST(AuthCliTest, ServesSignInWithThePendingVerifierAndKeepsTheSecretOut) {
  FakeServices fake;
  fake.add_code("cli-code");
  const std::string input = R"({"id":1,"cmd":"get_auth_url","args":{"accountType":"business"}})"
                            "\n"
                            R"({"id":2,"cmd":"exchange_code","args":{"code":"cli-code","accountType":"business"}})"
                            "\n"
                            R"({"id":3,"cmd":"refresh_token","args":{"refreshToken":"stale","accountType":"personal"}})"
                            "\n"
                            R"({"id":4,"cmd":"secret_get","args":{"name":"onedrive_account_type"}})"
                            "\n";
  CliResult run = run_cli({"serve"}, input, cli_environment(fake));
  ASSERT_EQ(run.status, 0) << run.err;
  auto answers = answers_by_id(run.out);
  // Every request must get exactly one answer carrying its id.
  ASSERT_EQ(answers.size(), 4u) << run.out;

  const std::string url(answers[1].at("ok").as_string());
  EXPECT_TRUE(url.starts_with(fake.login_url() + "/common/oauth2/v2.0/authorize?client_id=")) << url;
  // 16 is the length of "&code_challenge="; the challenge runs up to the next '&'.
  const auto challenge_at = url.find("&code_challenge=") + 16;
  const std::string challenge = url.substr(challenge_at, url.find('&', challenge_at) - challenge_at);

  ASSERT_TRUE(answers[2].contains("ok")) << boost::json::serialize(answers[2]);
  const auto& tokens = answers[2].at("ok").as_object();
  EXPECT_TRUE(std::string_view(tokens.at("access_token").as_string()).starts_with("EwA"));
  EXPECT_EQ(tokens.at("token_type").as_string(), "Bearer");

  // The exchange carried the verifier of the address the CLI gave out.
  std::string body;
  // Keeps the body of the last request to the common token path, which the "business" exchange
  // uses.
  for (const auto& request : fake.requests()) {
    if (request.at("path").as_string() == "/common/oauth2/v2.0/token") body = request.at("body").as_string();
  }
  const auto verifier_at = body.find("&code_verifier=");
  ASSERT_NE(verifier_at, std::string::npos) << body;
  // Form encoding leaves the verifier's alphabet alone except "~".
  std::string verifier = body.substr(verifier_at + 15);
  // Undoes only %7E. The search restarts from the beginning each time and stops because every
  // replacement removes one occurrence.
  for (auto at = verifier.find("%7E"); at != std::string::npos; at = verifier.find("%7E")) verifier.replace(at, 3, "~");
  EXPECT_EQ(verifier.size(), kVerifierLength) << verifier;
  // The verifier must have the expected length and hash to the very challenge the address carried,
  // which shows serve kept the pending verifier between the two commands.
  EXPECT_EQ(code_challenge(verifier), challenge);

  const std::string refresh_error(answers[3].at("error").as_string());
  EXPECT_TRUE(refresh_error.starts_with("Token refresh failed (400 Bad Request): {")) << refresh_error;
  // The account-type name is refused here just as it is through the Harness.
  EXPECT_EQ(answers[4].at("error").as_string(), "Unknown credential name: onedrive_account_type");
  expect_no_secret(run);
}

// invoke runs a single command. A failure gives exit status 1, with the error as one JSON line on
// stdout; no code was added to the fake, so the exchange is refused with invalid_grant.
TEST(AuthCliTest, InvokeReportsTheExchangeErrorAndFails) {
  FakeServices fake;
  CliResult run = run_cli({"invoke", "exchange_code", R"({"code":"never-issued","accountType":"personal"})"}, "",
                          cli_environment(fake));
  EXPECT_EQ(run.status, 1) << run.err;
  auto line = boost::json::parse(run.out).as_object();
  const std::string error(line.at("error").as_string());
  EXPECT_TRUE(error.starts_with("Token exchange failed (400 Bad Request): {\"error\":\"invalid_grant\"")) << error;
  expect_no_secret(run);
}

TEST(AuthCliTest, SecretCommandsWithoutASecretServiceFailWithTheReason) {
  FakeServices fake;
  auto env = cli_environment(fake);
  // Pointing the session bus at a socket path that does not exist leaves the CLI without a Secret
  // Service.
  env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent";
  CliResult run = run_cli({"invoke", "secret_get", R"({"name":"onedrive_refresh_token"})"}, "", env);
  EXPECT_EQ(run.status, 1) << run.err;
  auto line = boost::json::parse(run.out).as_object();
  const std::string error(line.at("error").as_string());
  const std::string prefix = "Credential store unavailable: ";
  EXPECT_TRUE(error.starts_with(prefix)) << error;
  // The error must carry a reason after the fixed prefix, not just the prefix.
  EXPECT_GT(error.size(), prefix.size()) << "the reason is missing";
}

}  // namespace
}  // namespace dupewise::auth

/*
 * Builds the Microsoft identity platform addresses and performs the two token requests. endpoint
 * composes every address from the login base and the account type. The two URL builders add the
 * query of a PKCE authorization request. exchange_code and refresh_token assemble their form
 * fields and pass them to post_token_request, which sends the POST, checks the status and decodes
 * the answer. Each kind of request carries its own Texts, so their failures read differently.
 */
#include "auth/auth.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "http/client.hpp"

namespace dupewise::auth {

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

std::string endpoint(const Settings& settings, std::string_view account_type, std::string_view leaf) {
  std::string url = settings.login_url;
  // Only the exact text "business" picks /common; any other value, empty included, picks
  // /consumers. With leaf "token", the result is login_url + "/consumers/oauth2/v2.0/token".
  url.append(account_type == "business" ? "/common" : "/consumers");
  url.append("/oauth2/v2.0/").append(leaf);
  return url;
}

// The failure texts of one kind of token request.
struct Texts {
  std::string_view send;    // "... failed: {error}"
  std::string_view status;  // "... failed ({status}): {body}"
  std::string_view decode;  // "...: {error}"
};

// Each text is a prefix. For example, a 400 answer to a refresh becomes "Token refresh failed (" +
// the status text of 400 + "): " + body.
constexpr Texts kExchangeTexts{"Token request failed: ", "Token exchange failed (", "Failed to parse token: "};
constexpr Texts kRefreshTexts{"Token refresh failed: ", "Token refresh failed (", "Failed to parse refreshed token: "};

constexpr std::string_view kReadFailurePrefix = "error reading response: ";

// One POST of a form to the token endpoint. The body is read before the status is looked at.
runtime::Task<Result<TokenResponse>> post_token_request(std::string url, Fields fields, Texts texts) {
  http::Request request;
  request.method = http::Method::post;
  request.url = std::move(url);
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.body = http::form_body(fields);

  http::Client client;
  auto response = co_await client.send(std::move(request));
  if (!response) {
    // The client names a failure after the answer began "error reading response: ...".
    if (response.error().starts_with(kReadFailurePrefix)) {
      co_return fail("Failed to read response: " + response.error());
    }
    co_return fail(std::string(texts.send) + response.error());
  }

  // Any status outside 200–299 fails with the raw body in the message. Only a 2xx body reaches the
  // strict decoder.
  if (response->status < 200 || response->status > 299) {
    co_return fail(std::string(texts.status) + http::status_text(response->status) + "): " + response->body);
  }
  auto token = decode_token_response(response->body);
  if (!token) co_return fail(std::string(texts.decode) + token.error());
  co_return std::move(token).value();
}

}  // namespace

std::string authorize_endpoint(const Settings& settings, std::string_view account_type) {
  return endpoint(settings, account_type, "authorize");
}

std::string token_endpoint(const Settings& settings, std::string_view account_type) {
  return endpoint(settings, account_type, "token");
}

bool is_public_client(const Settings& settings) {
  return !settings.client_id.empty() && settings.client_secret.empty();
}

std::string build_auth_url(const Settings& settings, std::string_view account_type, std::string_view challenge) {
  std::string url = authorize_endpoint(settings, account_type);
  // client_id and challenge are appended as they are, while redirect_uri and scope are
  // form-encoded, so the spaces of kScope are escaped.
  url.append("?client_id=").append(settings.client_id);
  url.append("&response_type=code&redirect_uri=").append(http::form_encode(settings.redirect_uri));
  url.append("&scope=").append(http::form_encode(kScope));
  url.append("&code_challenge=").append(challenge).append("&code_challenge_method=S256");
  url.append("&response_mode=query&state=12345:onedrive&prompt=select_account");
  return url;
}

std::string build_loopback_auth_url(const Settings& settings, std::string_view account_type, std::string_view challenge,
                                    std::string_view redirect_uri, std::string_view state) {
  std::string url = authorize_endpoint(settings, account_type);
  url.append("?client_id=").append(settings.client_id);
  url.append("&response_type=code&redirect_uri=").append(http::form_encode(redirect_uri));
  url.append("&scope=").append(http::form_encode(kScope));
  url.append("&code_challenge=").append(challenge).append("&code_challenge_method=S256");
  url.append("&response_mode=query&state=").append(http::form_encode(state)).append("&prompt=select_account");
  return url;
}

runtime::Task<Result<TokenResponse>> exchange_code(const Settings& settings, std::string code, std::string account_type,
                                                   std::optional<std::string> code_verifier,
                                                   std::optional<std::string> redirect_uri) {
  Fields fields;
  fields.emplace_back("client_id", settings.client_id);
  fields.emplace_back("code", std::move(code));
  // The redirect sent must match the one in the authorization address. It is the loopback address
  // when one is given, otherwise the setting; a given redirect skips copying the setting.
  std::string redirect = redirect_uri ? std::string() : settings.redirect_uri;
  if (redirect_uri) redirect = std::move(*redirect_uri);
  fields.emplace_back("redirect_uri", std::move(redirect));
  fields.emplace_back("grant_type", "authorization_code");
  fields.emplace_back("scope", kScope);
  // The secret, when set, is added before the verifier, so the verifier is always the last field.
  if (!settings.client_secret.empty()) fields.emplace_back("client_secret", settings.client_secret.reveal());
  if (code_verifier) fields.emplace_back("code_verifier", std::move(*code_verifier));
  std::string url = token_endpoint(settings, account_type);
  co_return co_await post_token_request(std::move(url), std::move(fields), kExchangeTexts);
}

runtime::Task<Result<TokenResponse>> refresh_token(const Settings& settings, std::string token,
                                                   std::string account_type) {
  Fields fields;
  fields.emplace_back("client_id", settings.client_id);
  // A refresh sends no code_verifier and no redirect; the refresh token alone carries the grant.
  fields.emplace_back("refresh_token", std::move(token));
  fields.emplace_back("grant_type", "refresh_token");
  fields.emplace_back("scope", kScope);
  if (!settings.client_secret.empty()) fields.emplace_back("client_secret", settings.client_secret.reveal());
  std::string url = token_endpoint(settings, account_type);
  co_return co_await post_token_request(std::move(url), std::move(fields), kRefreshTexts);
}

}  // namespace dupewise::auth

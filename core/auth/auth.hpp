// Microsoft account sign-in: the authorization address (with a PKCE challenge), and the exchange
// and renewal of tokens at the identity platform's token endpoint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/pkce.hpp"
#include "json/writer.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"
#include "runtime/settings.hpp"

namespace dupewise::auth {

inline constexpr std::string_view kScope = "Files.ReadWrite.All User.Read offline_access";

// The identity platform's token answer. Other fields of the answer are ignored.
struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_in;  // seconds
  std::optional<std::string> token_type;
};

// {"access_token":..,"refresh_token":..,"expires_in":..,"token_type":..}, absent fields as null.
void write_json(json::Writer& out, const TokenResponse& token);

// Decodes one JSON object strictly: `access_token` is required; a value of the wrong type (such as
// a quoted `expires_in`) or a repeated field fails with the reader's message.
Result<TokenResponse> decode_token_response(std::string_view body);

// login base + "/common/oauth2/v2.0/<leaf>" for exactly "business", else "/consumers/...".
std::string authorize_endpoint(const Settings& settings, std::string_view account_type);
std::string token_endpoint(const Settings& settings, std::string_view account_type);

// A public client: a client ID and no client secret. It signs in through a loopback redirect (or a
// device code) and never sends a secret; a build with a secret uses its web redirect and the URL
// scheme.
bool is_public_client(const Settings& settings);

// The complete authorization address of the web redirect. `challenge` is the S256 code challenge
// of the verifier the exchange will send; `state` is the fixed "12345:onedrive", which the maker's
// callback page may rely on.
std::string build_auth_url(const Settings& settings, std::string_view account_type, std::string_view challenge);

// The authorization address of a public client's sign-in: the loopback `redirect_uri` and a fresh
// random `state` in place of the web redirect and the fixed one.
std::string build_loopback_auth_url(const Settings& settings, std::string_view account_type, std::string_view challenge,
                                    std::string_view redirect_uri, std::string_view state);

// Redeems an authorization code. With a `code_verifier` it is sent as the last form field;
// `redirect_uri`, when given, replaces the setting (the loopback address of the sign-in). The
// client secret is sent only when one is set.
runtime::Task<Result<TokenResponse>> exchange_code(const Settings& settings, std::string code, std::string account_type,
                                                   std::optional<std::string> code_verifier,
                                                   std::optional<std::string> redirect_uri = std::nullopt);

// Renews the tokens with a refresh token. The client secret is sent only when one is set.
runtime::Task<Result<TokenResponse>> refresh_token(const Settings& settings, std::string token,
                                                   std::string account_type);

}  // namespace dupewise::auth

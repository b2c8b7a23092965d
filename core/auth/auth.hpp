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

// The complete authorization address. `challenge` is the S256 code challenge of the verifier the
// exchange will send.
std::string build_auth_url(const Settings& settings, std::string_view account_type, std::string_view challenge);

// Redeems an authorization code. With a `code_verifier` it is sent as the last form field.
runtime::Task<Result<TokenResponse>> exchange_code(const Settings& settings, std::string code, std::string account_type,
                                                   std::optional<std::string> code_verifier);

// Renews the tokens with a refresh token.
runtime::Task<Result<TokenResponse>> refresh_token(const Settings& settings, std::string token,
                                                   std::string account_type);

}  // namespace dupewise::auth

/*
 * Maps the token endpoint's JSON answer onto TokenResponse through a field schema, and writes a
 * TokenResponse back as JSON with any absent optional field as null.
 */
#include "auth/auth.hpp"
#include "json/decode.hpp"

namespace dupewise::auth {

const json::Schema& json_schema(json::Tag<TokenResponse>) {
  static constexpr json::Field kFields[] = {
      json::field<&TokenResponse::access_token>("access_token"),
      json::field<&TokenResponse::refresh_token>("refresh_token"),
      json::field<&TokenResponse::expires_in>("expires_in"),
      json::field<&TokenResponse::token_type>("token_type"),
  };
  static constexpr json::Schema kSchema{"TokenResponse", kFields};
  return kSchema;
}

Result<TokenResponse> decode_token_response(std::string_view body) { return json::decode<TokenResponse>(body); }

void write_json(json::Writer& out, const TokenResponse& token) {
  out.begin_object();
  out.key("access_token").string(token.access_token);
  out.key("refresh_token").string_or_null(token.refresh_token);
  out.key("expires_in");
  // An absent expires_in is written as an explicit null, so the object always carries all four
  // keys.
  if (token.expires_in) {
    out.number(*token.expires_in);
  } else {
    out.null();
  }
  out.key("token_type").string_or_null(token.token_type);
  out.end_object();
}

}  // namespace dupewise::auth

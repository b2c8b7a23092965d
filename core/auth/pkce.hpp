// Proof Key for Code Exchange (RFC 7636, method S256): the code verifier sent with the token
// request and the challenge derived from it that goes into the authorization address.
#pragma once

#include <string>
#include <string_view>

namespace dupewise::auth {

// Characters a code verifier is drawn from (RFC 7636 "unreserved").
inline constexpr std::string_view kVerifierAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
inline constexpr std::size_t kVerifierLength = 43;

// A fresh verifier of kVerifierLength characters from a cryptographic random source. Throws
// std::runtime_error if the source fails (it does not on a working system).
std::string make_code_verifier();

// Unpadded base64url of the SHA-256 digest of `verifier`.
std::string code_challenge(std::string_view verifier);

// Unpadded base64url (RFC 4648 section 5) of arbitrary bytes.
std::string base64url(std::string_view bytes);

}  // namespace dupewise::auth

/*
 * Produces PKCE values with OpenSSL. The code verifier is drawn from the unreserved alphabet by
 * rejection sampling over random bytes, and the challenge is its SHA-256 digest. The unpadded
 * base64url encoder here serves both code_challenge and make_state.
 */
#include "auth/pkce.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace dupewise::auth {

namespace {

// The alphabet's 66 symbols do not divide 256: bytes at or above the largest multiple of 66 are
// skipped so that every symbol is equally likely.
constexpr unsigned kAcceptBelow = 256 - 256 % kVerifierAlphabet.size();

}  // namespace

// Bytes are drawn 64 at a time. With kAcceptBelow at 198, 58 of every 256 byte values are dropped,
// so one batch usually yields the 43 characters; otherwise the loop draws again.
std::string make_code_verifier() {
  std::string verifier;
  verifier.reserve(kVerifierLength);
  std::array<unsigned char, 64> bytes{};
  while (verifier.size() < kVerifierLength) {
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
      throw std::runtime_error("The random number generator failed");
    }
    for (unsigned char byte : bytes) {
      if (byte >= kAcceptBelow) continue;
      // byte % 66 over 0 to 197 gives each of the 66 symbols exactly three byte values.
      verifier.push_back(kVerifierAlphabet[byte % kVerifierAlphabet.size()]);
      if (verifier.size() == kVerifierLength) break;
    }
  }
  return verifier;
}

std::string base64url(std::string_view bytes) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Four characters per three bytes, rounded up: 5 bytes reserve 7.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  // A trailing single byte adds 2 characters and a trailing pair adds 3, with no "=", so 32 bytes
  // encode to 43 characters.
  if (rest == 1) {
    const unsigned n = at(i) << 16;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
  } else if (rest == 2) {
    const unsigned n = (at(i) << 16) | (at(i + 1) << 8);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
  }
  return out;
}

std::string code_challenge(std::string_view verifier) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Any failing step throws, and the unique_ptr frees the context on every path.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), verifier.data(), verifier.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  // length is 32 for SHA-256, so the challenge is 43 characters.
  return base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

}  // namespace dupewise::auth

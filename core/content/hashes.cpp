/*
 * Implements the two hashes a download is checked with, plus text helpers. QuickXorHash XORs the
 * stream into a buffer by position modulo its width and counts the length, then digest spreads
 * that buffer over a 160-bit register and mixes in the length. Sha256 wraps an OpenSSL digest
 * context that is reset after each finish. base64_encode and lower_hex give the text forms that
 * are compared.
 */
#include "content/hashes.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

namespace dupewise::content {

namespace {

using Word = std::uint64_t;
// With 160-byte blocks this gives 20 words, so whole blocks are folded 8 bytes at a time.
constexpr std::size_t kWords = QuickXorHash::kWidth / sizeof(Word);

// XORs whole 160-byte blocks of `data` into `folded` (both start at offset 0 of a block).
void fold_blocks(std::uint8_t* folded, const std::uint8_t* data, std::size_t blocks) {
  Word acc[kWords];
  // memcpy moves bytes into and out of words without alignment or aliasing concerns, since data
  // may start at any byte.
  std::memcpy(acc, folded, sizeof acc);
  for (std::size_t b = 0; b < blocks; ++b, data += QuickXorHash::kWidth) {
    Word words[kWords];
    std::memcpy(words, data, sizeof words);
    for (std::size_t w = 0; w < kWords; ++w) acc[w] ^= words[w];
  }
  std::memcpy(folded, acc, sizeof acc);
}

}  // namespace

void QuickXorHash::update(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t size = bytes.size();
  // The block offset where this call continues. With 150 bytes taken before and 25 given now, 10
  // bytes go to offsets 150..159 one by one, no whole block remains, and the last 15 go to offsets
  // 0..14.
  std::size_t at = static_cast<std::size_t>(length_ % kWidth);
  length_ += size;
  // Up to the next block boundary byte by byte, then whole blocks, then the rest.
  while (at != 0 && size != 0) {
    folded_[at] ^= *data++;
    --size;
    at = (at + 1) % kWidth;
  }
  const std::size_t blocks = size / kWidth;
  fold_blocks(folded_.data(), data, blocks);
  data += blocks * kWidth;
  size -= blocks * kWidth;
  for (std::size_t i = 0; i < size; ++i) folded_[i] ^= data[i];
}

std::array<std::uint8_t, 20> QuickXorHash::digest() const {
  std::array<std::uint8_t, 20> out{};
  // The folded byte at offset p lands at bit (11 * p) mod 160 of the little-endian register; its
  // high bits spill into the next byte, from the last byte into the first.
  for (std::size_t p = 0; p < kWidth; ++p) {
    // For example, p = 1 lands at bit 11 (byte 1, shift 3), and p = 159 lands at bit 1749 mod 160
    // = 149 (byte 18, shift 5), with its top bits spilling into byte 19.
    const std::size_t bit = (11 * p) % kWidth;
    const std::size_t byte = bit / 8;
    const unsigned shift = bit % 8;
    const unsigned value = static_cast<unsigned>(folded_[p]) << shift;
    out[byte] ^= static_cast<std::uint8_t>(value & 0xFFU);
    if (shift != 0) out[(byte + 1) % out.size()] ^= static_cast<std::uint8_t>(value >> 8);
  }
  // The 64-bit length, little-endian, is XORed into the last 8 of the 20 bytes.
  for (std::size_t i = 0; i < 8; ++i) out[12 + i] ^= static_cast<std::uint8_t>(length_ >> (8 * i));
  return out;
}

std::string QuickXorHash::base64() const {
  const auto bytes = digest();
  return base64_encode(bytes.data(), bytes.size());
}

struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
  Impl() : ctx(EVP_MD_CTX_new()) {
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1)
      throw std::runtime_error("SHA-256 unavailable");
  }
  ~Impl() { EVP_MD_CTX_free(ctx); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size());
}

std::string Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(impl_->ctx, digest, &size);
  // Re-initialised right away, so the same object can hash a new stream.
  EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(std::size_t{size} * 2);
  // The 32 SHA-256 bytes become 64 lower-case hex characters, high nibble first.
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xF]);
  }
  return hex;
}

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t n = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  // A 1-byte tail gives two characters and "==", and a 2-byte tail gives three characters and "=".
  if (const std::size_t rest = size - i; rest != 0) {
    std::uint32_t n = std::uint32_t{data[i]} << 16;
    if (rest == 2) n |= std::uint32_t{data[i + 1]} << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string lower_hex(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c >= 'A' && c <= 'F') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
      out.push_back(c);
    } else {
      // Any non-hex character makes the whole result empty, the same result an empty input gives.
      return {};
    }
  }
  return out;
}

}  // namespace dupewise::content

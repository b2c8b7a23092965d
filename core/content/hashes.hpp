// Content hashes computed from a file's bytes as they stream in: Microsoft's quickXorHash (to
// check that downloaded bytes are the version the listing described) and SHA-256 (the proof that
// two files hold the same content).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace dupewise::content {

// quickXorHash: byte i of the content is XORed into a 160-bit register at bit (11 * i) mod 160
// (wrapping), and the content's length, 64-bit little-endian, into its last 8 bytes. Bytes whose
// offsets differ by a multiple of 160 land on the same bits, so the content is first folded into
// 160 bytes (XORed a word at a time) and placed once at the end.
class QuickXorHash {
 public:
  static constexpr std::size_t kWidth = 160;  // bytes folded together; also the width in bits

  void update(std::string_view bytes);
  // The 20 bytes of the hash; the state is left as it was (more bytes may follow).
  std::array<std::uint8_t, 20> digest() const;
  // digest() in base64, as Graph reports it.
  std::string base64() const;
  std::uint64_t length() const { return length_; }

 private:
  alignas(8) std::array<std::uint8_t, kWidth> folded_{};
  std::uint64_t length_ = 0;
};

// SHA-256 by OpenSSL's libcrypto. Movable, not copyable.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest in lower-case hex; ends the hash (a new one starts for further bytes).
  std::string finish_hex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Standard base64 with padding.
std::string base64_encode(const std::uint8_t* data, std::size_t size);

// Lower-case hex of an upper-, lower- or mixed-case hex text; empty when it is not hex.
std::string lower_hex(std::string_view text);

}  // namespace dupewise::content

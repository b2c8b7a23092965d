// quickXorHash against the published test vectors, fed whole and in pieces of every size; against
// the fake services' implementation (Python, from the published description) on random inputs of
// many lengths; and SHA-256 against its standard vectors.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "content/hashes.hpp"
#include "support/temp_dir.hpp"

namespace dupewise::content {
namespace {

namespace js = boost::json;

// Decodes standard base64 by pushing 6 bits per alphabet character into `bits` and emitting a byte
// whenever 8 or more are pending; leftover bits under 8 at the end are dropped. Example: "TQ=="
// gives 'T'=19 and 'Q'=16, so bits=19<<6|16=1232 and count=12, then count becomes 4 and
// (1232>>4)&0xFF=77, which is 'M'.
std::string base64_decode(std::string_view text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const auto at = kAlphabet.find(c);
    if (at == std::string::npos) continue;  // padding
    bits = (bits << 6) | static_cast<std::uint32_t>(at);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

// A piece of 0 feeds the whole input in one update; otherwise substr cuts it into chunks, and the
// last one may be shorter. Empty input with a piece makes no update call at all.
std::string quick_xor(std::string_view bytes, std::size_t piece = 0) {
  QuickXorHash hash;
  if (piece == 0) {
    hash.update(bytes);
  } else {
    for (std::size_t at = 0; at < bytes.size(); at += piece) hash.update(bytes.substr(at, piece));
  }
  return hash.base64();
}

struct Vector {
  std::string in;
  std::string out;
};

// Each vector's decoded input must match its recorded size, so a decoding slip shows up here
// rather than as a wrong hash.
std::vector<Vector> published_vectors() {
  std::ifstream file(DUPEWISE_SOURCE_DIR "/tests/fixtures/content/quickxorhash-vectors.json");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<Vector> vectors;
  const auto parsed = js::parse(text);
  for (const auto& v : parsed.at("vectors").as_array()) {
    vectors.push_back({base64_decode(v.at("in").as_string()), std::string(v.at("out").as_string())});
    EXPECT_EQ(vectors.back().in.size(), v.at("size").as_int64());
  }
  return vectors;
}

TEST(QuickXorHash, MatchesThePublishedVectorsWholeAndInPieces) {
  const auto vectors = published_vectors();
  // Pinning the count keeps a truncated or unreadable fixture from quietly testing fewer vectors.
  ASSERT_EQ(vectors.size(), 70u);
  for (const auto& vector : vectors) {
    SCOPED_TRACE(vector.in.size());
    EXPECT_EQ(quick_xor(vector.in), vector.out);
    // These sizes put chunk edges just before, on and after the 8-byte word and the 160-byte fold.
    for (std::size_t piece : {1, 2, 7, 8, 64, 159, 160, 161, 512}) EXPECT_EQ(quick_xor(vector.in, piece), vector.out);
  }
}

TEST(QuickXorHash, TheDigestLeavesTheHashGoingOn) {
  QuickXorHash hash;
  hash.update("ab");
  (void)hash.base64();
  hash.update("c");
  EXPECT_EQ(hash.base64(), quick_xor("abc"));
  EXPECT_EQ(hash.length(), 3u);
}

// The collisions that make quickXorHash evidence and not proof: blocks 160 bytes apart swapped.
TEST(QuickXorHash, BlocksSwappedAt160ByteOffsetsCollide) {
  std::mt19937 random(7);
  std::string a(480, '\0');
  for (auto& c : a) c = static_cast<char>(random());
  // b holds the same bytes as a, with the first two 160-byte blocks swapped.
  std::string b = a.substr(160, 160) + a.substr(0, 160) + a.substr(320);
  ASSERT_NE(a, b);
  EXPECT_EQ(quick_xor(a), quick_xor(b));
  Sha256 left;
  Sha256 right;
  left.update(a);
  right.update(b);
  EXPECT_NE(left.finish_hex(), right.finish_hex());
}

// Random inputs of lengths around the 160-byte fold and the word size, hashed by the fake's
// Python implementation (which is checked against the same vectors in its own tests).
TEST(QuickXorHash, AgreesWithTheFakesImplementationOnRandomInputs) {
  std::mt19937 random(42);
  std::vector<std::string> inputs;
  for (std::size_t length : {0, 1, 3, 8, 19, 20, 21, 159, 160, 161, 319, 320, 321, 1000, 4099, 65536, 100003}) {
    std::string bytes(length, '\0');
    for (auto& c : bytes) c = static_cast<char>(random());
    inputs.push_back(std::move(bytes));
  }
  test_support::TempDir dir;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::ofstream(dir.path() / std::to_string(i), std::ios::binary) << inputs[i];
  }
  // The Python side reads each numbered file in order and prints one digest per line, so line k
  // belongs to inputs[k].
  const std::string command = "python3 -c \"import sys; sys.path.insert(0, '" DUPEWISE_SOURCE_DIR
                              "/tools'); import fake_content\n"
                              "for i in range(" +
                              std::to_string(inputs.size()) + "): print(fake_content.quick_xor(open('" +
                              dir.path().string() + "/' + str(i), 'rb').read()))\"";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  // A non-zero exit status fails the test and shows whatever the script printed.
  ASSERT_EQ(::pclose(pipe), 0) << output;
  std::istringstream lines(output);
  for (const auto& input : inputs) {
    std::string expected;
    ASSERT_TRUE(std::getline(lines, expected));
    SCOPED_TRACE(input.size());
    EXPECT_EQ(quick_xor(input), expected);
    // Pieces of 997 bytes line up with neither 8 nor 160, so chunk edges fall at shifting offsets
    // within the fold.
    EXPECT_EQ(quick_xor(input, 997), expected);
  }
}

TEST(Sha256, StandardVectorsWholeAndInPieces) {
  Sha256 empty;
  // A hash that was never fed gives the digest of empty input.
  EXPECT_EQ(empty.finish_hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256 abc;
  abc.update("a");
  abc.update("bc");
  EXPECT_EQ(abc.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A finished hash starts again.
  abc.update("abc");
  // Because finishing resets the hash, feeding "abc" again gives the digest of "abc", not of
  // "abcabc".
  EXPECT_EQ(abc.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Hex, LowerCaseOrNothing) {
  EXPECT_EQ(lower_hex("ABCdef09"), "abcdef09");
  // Any character that is not hex makes the whole result empty instead of a partial string.
  EXPECT_EQ(lower_hex("xyz"), "");
}

}  // namespace
}  // namespace dupewise::content

// Two real files that quickXorHash cannot tell apart: a 24-bit bitmap 160 pixels wide (rows of 480
// bytes, three times the hash's 160-byte period) and its vertical flip. They share size and
// quickXorHash and differ in SHA-1, so a deep scan must not call them copies.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <array>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "scan/grouper.hpp"
#include "support/fake_services.hpp"

namespace dupewise::scan {
namespace {

namespace js = boost::json;

// Microsoft's QuickXorHash: byte i is XORed into a 160-bit block at bit (11 * i) mod 160 (wrapping
// round), the length is XORed as a little-endian 64-bit number into the block's last 8 bytes, and
// the 20 bytes are written in base64.
std::string quick_xor_hash(std::string_view content) {
  std::array<unsigned char, 20> block{};
  for (std::size_t i = 0; i < content.size(); ++i) {
    const auto byte = static_cast<unsigned char>(content[i]);
    const std::size_t shift = (11 * i) % 160;
    for (std::size_t b = 0; b < 8; ++b) {
      if (((byte >> b) & 1u) == 0) continue;
      const std::size_t bit = (shift + b) % 160;
      block[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
    }
  }
  const std::uint64_t length = content.size();
  for (std::size_t k = 0; k < 8; ++k) block[12 + k] ^= static_cast<unsigned char>(length >> (8 * k));
  std::array<unsigned char, 29> text{};  // 28 characters and the terminator
  EVP_EncodeBlock(text.data(), block.data(), static_cast<int>(block.size()));
  return reinterpret_cast<const char*>(text.data());
}

std::string sha1_hex(std::string_view content, bool upper) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(content.data(), content.size(), digest.data(), &size, EVP_sha1(), nullptr) != 1) {
    throw std::runtime_error("SHA-1 failed");
  }
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(digits[digest[i] >> 4]);
    hex.push_back(digits[digest[i] & 0xF]);
  }
  return hex;
}

void put_le(std::string& out, std::uint32_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
}

// An uncompressed 24-bit BMP, 160 pixels wide, one row per colour (bottom row first, as BMP stores
// them); each colour is {blue, green, red}.
std::string bitmap(const std::vector<std::array<unsigned char, 3>>& rows) {
  constexpr std::uint32_t kWidth = 160;
  constexpr std::uint32_t kRowBytes = kWidth * 3;  // a multiple of 4: no padding
  const auto pixels = static_cast<std::uint32_t>(kRowBytes * rows.size());
  std::string bmp = "BM";
  put_le(bmp, 54 + pixels, 4);
  put_le(bmp, 0, 4);
  put_le(bmp, 54, 4);
  put_le(bmp, 40, 4);
  put_le(bmp, kWidth, 4);
  put_le(bmp, static_cast<std::uint32_t>(rows.size()), 4);
  put_le(bmp, 1, 2);
  put_le(bmp, 24, 2);
  put_le(bmp, 0, 4);
  put_le(bmp, pixels, 4);
  put_le(bmp, 2835, 4);
  put_le(bmp, 2835, 4);
  put_le(bmp, 0, 4);
  put_le(bmp, 0, 4);
  for (const auto& colour : rows) {
    for (std::uint32_t x = 0; x < kWidth; ++x) bmp.append(reinterpret_cast<const char*>(colour.data()), 3);
  }
  return bmp;
}

const std::array<unsigned char, 3> kSky = {0xEB, 0xCE, 0x87};
const std::array<unsigned char, 3> kSea = {0x8B, 0x45, 0x13};
const std::array<unsigned char, 3> kSand = {0x8C, 0xB4, 0xD2};

// A beach picture and the same picture upside down.
const std::string kPicture = bitmap({kSand, kSea, kSky});
const std::string kFlipped = bitmap({kSky, kSea, kSand});

TEST(QuickXorHash, FollowsThePublishedAlgorithm) {
  EXPECT_EQ(quick_xor_hash(""), "AAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  EXPECT_EQ(quick_xor_hash("hello world"), "aCgDG9jwBhDc4Q1yawMZAAAAAAA=");
}

TEST(QuickXorHash, APictureAndItsFlipShareSizeAndQuickXorButNotSha1) {
  ASSERT_EQ(kPicture.size(), 54u + 3 * 480);
  ASSERT_NE(kPicture, kFlipped);
  EXPECT_EQ(quick_xor_hash(kPicture), quick_xor_hash(kFlipped));
  EXPECT_NE(sha1_hex(kPicture, false), sha1_hex(kFlipped, false));
}

graph::OneDriveFile listed(std::string id, std::string_view content, std::optional<std::string> sha1) {
  graph::OneDriveFile f;
  f.id = std::move(id);
  f.name = f.id + ".bmp";
  f.size = content.size();
  f.path = "/drive/root:/" + f.name;
  f.mime_type = "image/bmp";
  f.hash = quick_xor_hash(content);
  f.sha1_hash = std::move(sha1);
  return f;
}

std::vector<std::vector<std::string>> ids_per_group(const js::value& groups) {
  std::vector<std::vector<std::string>> out;
  for (const auto& group : groups.as_array()) {
    auto& ids = out.emplace_back();
    for (const auto& f : group.at("files").as_array()) ids.emplace_back(f.at("id").as_string());
  }
  return out;
}

TEST(DeepScanCollision, TheGrouperKeepsThePictureAndItsFlipApart) {
  std::vector<std::string> events;
  Grouper grouper(Mode::deep, [&](std::string_view, std::string payload) { events.push_back(std::move(payload)); });
  grouper.add(listed("picture", kPicture, sha1_hex(kPicture, true)));
  grouper.add(listed("flipped", kFlipped, sha1_hex(kFlipped, true)));
  grouper.add(listed("flipped-copy", kFlipped, sha1_hex(kFlipped, false)));
  grouper.add(listed("picture-copy", kPicture, sha1_hex(kPicture, false)));
  grouper.announce_grown();
  json::Writer out;
  grouper.write_groups(out);
  EXPECT_EQ(ids_per_group(js::parse(out.str())),
            (std::vector<std::vector<std::string>>{{"flipped", "flipped-copy"}, {"picture", "picture-copy"}}));
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(grouper.wasted_space(), 2 * kPicture.size());
}

// The same drive through dupewise-cli and the fake Graph: the pictures carry quickXorHash and
// sha1Hash as Graph reports them (upper-case hex on one copy, lower-case on the other).
TEST(DeepScanCollision, ACliScanNeverShowsThePictureWithItsFlip) {
  if (test_support::cli_path().empty()) GTEST_SKIP() << "no dupewise-cli in this build";
  test_support::FakeServices fake;
  auto picture = [](std::string name, std::string_view content, bool upper) {
    return js::object{
        {"name", name},
        {"size", content.size()},
        {"mimeType", "image/bmp"},
        {"hashes", js::object{{"quickXorHash", quick_xor_hash(content)}, {"sha1Hash", sha1_hex(content, upper)}}}};
  };
  fake.load_drive(js::array{
      js::object{
          {"name", "Pictures"},
          {"children", js::array{picture("beach.bmp", kPicture, true), picture("beach flipped.bmp", kFlipped, true)}}},
      js::object{{"name", "Backup"}, {"children", js::array{picture("beach.bmp", kPicture, false)}}}});

  const std::string args =
      js::serialize(js::object{{"token", "test-token"}, {"folderIds", js::array{fake.item_id("/")}}});
  auto run = test_support::run_cli({"invoke", "deep_scan", args}, "", fake.environment());
  ASSERT_EQ(run.status, 0) << run.err;

  std::vector<js::value> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) lines.push_back(js::parse(line));
  ASSERT_FALSE(lines.empty());
  const js::value result = lines.back().at("ok");
  auto paths_of = [](const js::value& group) {
    std::vector<std::string> paths;
    for (const auto& f : group.at("files").as_array()) paths.emplace_back(f.at("path").as_string());
    return paths;
  };
  const std::vector<std::string> copies = {"/drive/root:/Pictures/beach.bmp", "/drive/root:/Backup/beach.bmp"};
  std::size_t group_events = 0;
  for (const auto& line : lines) {
    const auto* event = line.as_object().if_contains("event");
    if (event == nullptr || *event == "scan-progress") continue;
    ++group_events;
    EXPECT_EQ(paths_of(line.at("payload")), copies) << js::serialize(line);
  }
  EXPECT_EQ(group_events, 1u);
  ASSERT_EQ(result.at("duplicate_groups").as_array().size(), 1u);
  EXPECT_EQ(paths_of(result.at("duplicate_groups").at(0)), copies);
  EXPECT_EQ(result.at("total_files_scanned"), 3);
  EXPECT_EQ(result.at("total_duplicates"), 1);
  EXPECT_EQ(result.at("wasted_space"), kPicture.size());
}

}  // namespace
}  // namespace dupewise::scan

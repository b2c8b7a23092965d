// What the content check remembers: hashes kept in the drive's index for the cTag they were made
// at, and the trust setting in a file of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "content/settings.hpp"
#include "index/content_hashes.hpp"
#include "index/drive_index.hpp"
#include "support/temp_dir.hpp"

namespace dupewise {
namespace {

using test_support::TempDir;

TEST(ContentHashes, KeptForTheirCTagAndAcrossOpenings) {
  TempDir dir;
  const index::ContentHash hash{"item!1", "ctag.257", 1234, std::string(64, 'a'), "AAAAAAAAAAAAAAAAAAAAAAAAAAA="};
  {
    auto store = index::ContentHashes::open(dir.path(), "drive1");
    ASSERT_TRUE(store) << store.error();
    EXPECT_FALSE((*store)->find("item!1", "ctag.257"));
    ASSERT_TRUE((*store)->put(hash));
    auto found = (*store)->find("item!1", "ctag.257");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size, 1234u);
    EXPECT_EQ(found->sha256, hash.sha256);
    EXPECT_EQ(found->quick_xor, hash.quick_xor);
    // Another version of the file: no hash.
    EXPECT_FALSE((*store)->find("item!1", "ctag.258"));
  }
  // The drive index and the store share one database, and both open it again.
  auto index = index::DriveIndex::open(dir.path(), "drive1");
  ASSERT_TRUE(index) << index.error();
  index->reset();
  auto store = index::ContentHashes::open(dir.path(), "drive1");
  ASSERT_TRUE(store) << store.error();
  EXPECT_TRUE((*store)->find("item!1", "ctag.257"));
  // A newer version replaces the older one.
  auto newer = hash;
  newer.ctag = "ctag.258";
  ASSERT_TRUE((*store)->put(newer));
  EXPECT_FALSE((*store)->find("item!1", "ctag.257"));
  EXPECT_TRUE((*store)->find("item!1", "ctag.258"));
  ASSERT_TRUE((*store)->forget("item!1"));
  EXPECT_FALSE((*store)->find("item!1", "ctag.258"));
  // Another drive's store is another database.
  auto other = index::ContentHashes::open(dir.path(), "drive2");
  ASSERT_TRUE(other) << other.error();
  ASSERT_TRUE((*store)->put(hash));
  EXPECT_FALSE((*other)->find("item!1", "ctag.257"));
}

TEST(ContentSettings, OffUnlessWrittenOnAndOffWhenDamaged) {
  TempDir dir;
  const auto folder = dir.path() / "dupewise";
  EXPECT_FALSE(content::read_settings(folder).trust_quick_xor);
  ASSERT_TRUE(content::write_settings(folder, content::ContentSettings{true}));
  EXPECT_TRUE(content::read_settings(folder).trust_quick_xor);
  // Only the settings file is left in the folder (no temporary file).
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename(), "content-settings.json");
    ++files;
  }
  EXPECT_EQ(files, 1u);
  for (const char* damaged : {"{\"trust_quick_xor\":tru", "", "[true]", "{\"trust_quick_xor\":1}", "\xff\xfe"}) {
    std::ofstream(content::settings_file(folder), std::ios::binary | std::ios::trunc) << damaged;
    EXPECT_FALSE(content::read_settings(folder).trust_quick_xor) << damaged;
  }
  ASSERT_TRUE(content::write_settings(folder, content::ContentSettings{false}));
  EXPECT_FALSE(content::read_settings(folder).trust_quick_xor);
}

}  // namespace
}  // namespace dupewise

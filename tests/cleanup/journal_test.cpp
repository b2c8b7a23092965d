#include "cleanup/journal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "command_harness.hpp"

namespace dupewise::cleanup {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

JournalEntry entry(std::string id, std::string outcome, std::string time = "2026-12-16T01:00:00Z") {
  JournalEntry e;
  e.time = std::move(time);
  e.session = "5e55";
  e.session_time = "2026-12-16T00:59:58Z";
  e.drive_id = "d1";
  e.drive_type = "personal";
  e.mode = "bin";
  e.id = std::move(id);
  e.name = "a \"b\", c.jpg";
  e.path = "/drive/root:/A";
  e.size = 12;
  e.quick_xor_hash = "AAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  e.etag = "\"{X},1\"";
  e.kept_id = "k";
  e.outcome = std::move(outcome);
  if (e.outcome == "failed") e.reason = "Changed since the scan.";
  return e;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> ids(const std::vector<JournalEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id + ":" + e.outcome);
  return out;
}

TEST(Journal, AppendsLinesThatReadBackWithTheirFieldsAndKeepsThemPrivate) {
  TempDir home;
  const fs::path folder = home.path() / "state" / "dupewise";
  Journal journal(folder);
  ASSERT_TRUE(journal.append({entry("a", "removed"), entry("b", "failed")}));
  ASSERT_TRUE(journal.append({entry("a", "restored")}));
  auto all = journal.read_all();
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(ids(*all), (std::vector<std::string>{"a:removed", "b:failed", "a:restored"}));
  EXPECT_EQ((*all)[0].name, "a \"b\", c.jpg");
  EXPECT_EQ((*all)[0].etag, "\"{X},1\"");
  EXPECT_EQ((*all)[1].reason, "Changed since the scan.");
  EXPECT_EQ((*all)[0].quick_xor_hash, "AAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  EXPECT_EQ((*all)[0].session, "5e55");
  EXPECT_EQ((*all)[0].session_time, "2026-12-16T00:59:58Z");
  const std::string text = read_text(folder / kJournalName);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder / kJournalName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The latest outcome of each id, newest first.
  auto history = journal.history();
  ASSERT_TRUE(history);
  EXPECT_EQ(ids(*history), (std::vector<std::string>{"a:restored", "b:failed"}));
  EXPECT_EQ(ids(*journal.history(1)), (std::vector<std::string>{"a:restored"}));
}

// Lines written before removals carried a session still read, without one.
TEST(Journal, ALineWithoutASessionReadsWithoutOne) {
  auto parsed = parse_entry(R"({"time":"2026-12-16T01:00:00Z","id":"a","outcome":"removed","mode":"bin"})");
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->session.has_value());
  EXPECT_FALSE(parsed->session_time.has_value());
  json::Writer out;
  write_json(out, *parsed);
  EXPECT_NE(out.take().find(R"("session":null,"session_time":null)"), std::string::npos);
}

TEST(Journal, SessionIdsAreSixteenHexDigitsAndDiffer) {
  const std::string first = new_session_id();
  EXPECT_EQ(first.size(), 16u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, new_session_id());
}

TEST(Journal, ALineCutShortIsSkippedAndTheNextEntryStartsOnItsOwnLine) {
  TempDir home;
  Journal journal(home.path());
  ASSERT_TRUE(journal.append({entry("a", "removed")}));
  {
    std::ofstream out(home.path() / kJournalName, std::ios::app | std::ios::binary);
    out << R"({"time":"2026-12-16T01:00:00Z","id":"cut","outc)";
  }
  EXPECT_EQ(ids(*journal.read_all()), (std::vector<std::string>{"a:removed"}));
  ASSERT_TRUE(journal.append({entry("b", "removed")}));
  EXPECT_EQ(ids(*journal.read_all()), (std::vector<std::string>{"a:removed", "b:removed"}));
  EXPECT_FALSE(fs::exists(home.path() / (std::string(kJournalName) + ".corrupt")));
}

TEST(Journal, ACorruptJournalIsMovedAsideNeverEmptied) {
  TempDir home;
  const std::string garbage = "this is not a journal\n{\"also\": \"not an entry\"}\n";
  {
    std::ofstream out(home.path() / kJournalName, std::ios::binary);
    out << garbage;
  }
  Journal journal(home.path());
  auto all = journal.read_all();
  ASSERT_TRUE(all) << all.error();
  EXPECT_TRUE(all->empty());
  std::vector<fs::path> aside;
  for (const auto& file : fs::directory_iterator(home.path())) {
    if (file.path().filename().string().starts_with("removals.jsonl.corrupt-")) aside.push_back(file.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_text(aside[0]), garbage);
  ASSERT_TRUE(journal.append({entry("a", "removed")}));
  EXPECT_EQ(ids(*journal.read_all()), (std::vector<std::string>{"a:removed"}));
}

TEST(Journal, PastItsLimitTheOldestHalfMovesToTheOlderFile) {
  TempDir home;
  Journal journal(home.path(), 4000);
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(journal.append({entry("id" + std::to_string(i), "removed")}));
  EXPECT_TRUE(fs::exists(home.path() / kOlderJournalName));
  EXPECT_LE(fs::file_size(home.path() / kJournalName), 4000u);
  auto all = journal.read_all();
  ASSERT_TRUE(all);
  // Nothing lost but what a second rotation replaced, and the order kept.
  ASSERT_FALSE(all->empty());
  EXPECT_EQ(all->back().id, "id29");
  for (std::size_t i = 1; i < all->size(); ++i) {
    EXPECT_LT(std::stoi((*all)[i - 1].id.substr(2)), std::stoi((*all)[i].id.substr(2)));
  }
}

TEST(Journal, AnUnwritableFolderFailsWithTheReason) {
  TempDir home;
  { std::ofstream out(home.path() / "file"); }
  Journal journal(home.path() / "file" / "dupewise");
  auto written = journal.append({entry("a", "removed")});
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("Could not create"), std::string::npos) << written.error();
}

}  // namespace
}  // namespace dupewise::cleanup

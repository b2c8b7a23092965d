/*
 * Tests for the removal journal. Each test appends records built by `entry` through
 * `Journal::append`, then checks what `read_all` and `history` return and what lies on disk: file
 * modes, truncated or damaged lines, corrupt files moved aside, and the move of records past any
 * recycle bin into the older file. `read_text` and `ids` turn the results into strings that can be
 * compared directly.
 */
#include "cleanup/journal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <fstream>

#include "command_harness.hpp"
#include "runtime/clock.hpp"

namespace dupewise::cleanup {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Builds a complete record. The name and etag contain quotes and commas, so the round trip also
// checks escaping. Only a "failed" outcome gets a reason, which the first test reads back on the
// second line.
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

// Joins each id and its outcome as "id:outcome", so one comparison checks both the order and the
// outcomes.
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
  // Records come back in append order across both calls, including the duplicate id "a".
  EXPECT_EQ(ids(*all), (std::vector<std::string>{"a:removed", "b:failed", "a:restored"}));
  EXPECT_EQ((*all)[0].name, "a \"b\", c.jpg");
  EXPECT_EQ((*all)[0].etag, "\"{X},1\"");
  EXPECT_EQ((*all)[1].reason, "Changed since the scan.");
  EXPECT_EQ((*all)[0].quick_xor_hash, "AAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  EXPECT_EQ((*all)[0].session, "5e55");
  EXPECT_EQ((*all)[0].session_time, "2026-12-16T00:59:58Z");
  const std::string text = read_text(folder / kJournalName);
  // Three entries across two appends give exactly three newline-terminated lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // The folder is created with mode 0700 and the journal file with mode 0600.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder / kJournalName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The latest outcome of each id, newest first.
  auto history = journal.history();
  ASSERT_TRUE(history);
  // Only the newest outcome of each id is kept, so "a:removed" is dropped. The argument to
  // `history(1)` caps the count.
  EXPECT_EQ(ids(*history), (std::vector<std::string>{"a:restored", "b:failed"}));
  EXPECT_EQ(ids(*journal.history(1)), (std::vector<std::string>{"a:restored"}));
}

// Lines written before removals carried a session still read, without one.
TEST(Journal, ALineWithoutASessionReadsWithoutOne) {
  // The line has no session fields. They read as empty optionals, and writing the entry back emits
  // them as explicit nulls.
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
  // The id must contain lowercase hex digits only.
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, new_session_id());
}

TEST(Journal, ALineCutShortIsSkippedAndTheNextEntryStartsOnItsOwnLine) {
  TempDir home;
  Journal journal(home.path());
  ASSERT_TRUE(journal.append({entry("a", "removed")}));
  {
    std::ofstream out(home.path() / kJournalName, std::ios::app | std::ios::binary);
    // Appends a tail with no newline, as a write cut short would leave it. `read_all` skips it
    // without setting anything aside, and the next append still starts on its own line, so "b"
    // parses.
    out << R"({"time":"2026-12-16T01:00:00Z","id":"cut","outc)";
  }
  EXPECT_EQ(ids(*journal.read_all()), (std::vector<std::string>{"a:removed"}));
  ASSERT_TRUE(journal.append({entry("b", "removed")}));
  EXPECT_EQ(ids(*journal.read_all()), (std::vector<std::string>{"a:removed", "b:removed"}));
  EXPECT_FALSE(fs::exists(home.path() / (std::string(kJournalName) + ".corrupt")));
}

TEST(Journal, ACorruptJournalIsMovedAsideNeverEmptied) {
  TempDir home;
  // No line here parses as an entry. The whole file is renamed to a "corrupt-" name with its bytes
  // unchanged, and reading returns an empty list rather than an error.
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

// Past its size the journal moves only records past any recycle bin to the older file (whose own
// such records then go); records still needed stay, however large the journal grows.
TEST(Journal, PastItsLimitOnlyRecordsPastTheRecycleBinMove) {
  TempDir home;
  // The limit is 4000 bytes. The 20 entries dated 2020 are past any recycle bin and the 30 current
  // ones are not, so only the old ones can move to the older file.
  Journal journal(home.path(), 4000);
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(journal.append({entry("old" + std::to_string(i), "removed", "2020-01-01T00:00:00Z")}));
  }
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(journal.append({entry("id" + std::to_string(i), "removed", utc_now())}));
  EXPECT_TRUE(fs::exists(home.path() / kOlderJournalName));
  EXPECT_GT(fs::file_size(home.path() / kJournalName), 4000u);  // nothing set aside for its size alone
  EXPECT_EQ(read_text(home.path() / kJournalName).find("\"old"), std::string::npos);
  auto all = journal.read_all();
  ASSERT_TRUE(all);
  // `read_all` also returns what is left in the older file, which is why there are at least 31
  // entries.
  ASSERT_GE(all->size(), 31u);
  // Every record still needed, in order, after what is left of the others.
  const std::size_t first = all->size() - 30;
  for (std::size_t i = 0; i < all->size(); ++i) {
    if (i < first) {
      EXPECT_TRUE((*all)[i].id.starts_with("old")) << (*all)[i].id;
    } else {
      EXPECT_EQ((*all)[i].id, "id" + std::to_string(i - first));
    }
  }
}

TEST(Journal, ARecordOutlivesItsRecycleBinByDriveType) {
  const auto now = std::chrono::system_clock::now();
  JournalEntry personal = entry("a", "removed", "2026-11-01T00:00:00Z");
  const auto day = std::chrono::hours(24);
  // Formats a time point as UTC "YYYY-MM-DDTHH:MM:SSZ", the same form as the journal's times.
  const auto at = [](std::chrono::system_clock::time_point t) {
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm parts{};
    ::gmtime_r(&s, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(text);
  };
  personal.time = at(now - 29 * day);
  // A personal drive's record is past its recycle bin somewhere between 29 and 31 days.
  EXPECT_FALSE(past_recycle_bin(personal, now));
  personal.time = at(now - 31 * day);
  EXPECT_TRUE(past_recycle_bin(personal, now));
  // Business, document library and empty drive types all share a limit between 92 and 94 days.
  for (const char* type : {"business", "documentLibrary", ""}) {
    JournalEntry work = personal;
    work.drive_type = type;
    work.time = at(now - 92 * day);
    EXPECT_FALSE(past_recycle_bin(work, now)) << type;
    work.time = at(now - 94 * day);
    EXPECT_TRUE(past_recycle_bin(work, now)) << type;
  }
  personal.time = "not a time";
  // An unparseable time is never treated as past, so such a record stays.
  EXPECT_FALSE(past_recycle_bin(personal, now));
}

// A damaged line is set aside; the lines around it stay, and the count is reported.
TEST(Journal, ADamagedLineIsSetAsideAndTheRestStays) {
  TempDir home;
  Journal journal(home.path());
  ASSERT_TRUE(journal.append({entry("a", "removed"), entry("b", "removed")}));
  {
    std::ofstream out(home.path() / kJournalName, std::ios::app | std::ios::binary);
    // A broken line that ends in a newline and sits between good lines is moved to its own file
    // with mode 0600 and counted in `skipped`.
    out << "{\"broken\n";
  }
  ASSERT_TRUE(journal.append({entry("c", "removed")}));
  JournalRepair repair;
  auto all = journal.read_all(&repair);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(ids(*all), (std::vector<std::string>{"a:removed", "b:removed", "c:removed"}));
  EXPECT_EQ(repair.skipped, 1u);
  ASSERT_EQ(repair.aside.size(), 1u);
  EXPECT_EQ(read_text(repair.aside[0]), "{\"broken\n");
  struct stat info {};
  ASSERT_EQ(::stat(repair.aside[0].c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  JournalRepair again;
  // A second read skips nothing, because the damaged line is no longer in the journal.
  EXPECT_EQ(journal.read_all(&again)->size(), 3u);
  EXPECT_EQ(again.skipped, 0u);
}

TEST(Journal, AnUnwritableFolderFailsWithTheReason) {
  TempDir home;
  { std::ofstream out(home.path() / "file"); }
  // The parent path is a regular file, so creating the folder fails, and append returns an error
  // containing "Could not create".
  Journal journal(home.path() / "file" / "dupewise");
  auto written = journal.append({entry("a", "removed")});
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("Could not create"), std::string::npos) << written.error();
}

}  // namespace
}  // namespace dupewise::cleanup

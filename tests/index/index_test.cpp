// The drive index: its database on its own (damage, versions, the feed's rules), and whole-drive
// scans through the application's command table against the fake Graph, whose delta link serves
// the changes made since it was given.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "application/application.hpp"
#include "index/drive_index.hpp"
#include "index/stored_result.hpp"
#include "runtime/runtime.hpp"
#include "runtime/settings.hpp"
#include "support/fake_services.hpp"
#include "support/temp_dir.hpp"
#include "support/test_platform.hpp"

namespace dupewise::index {
namespace {

namespace js = boost::json;
using test_support::FakeServices;

using test_support::TempDir;

graph::GraphDriveItem folder(std::string id, std::string parent, std::string name) {
  graph::GraphDriveItem item;
  item.id = std::move(id);
  item.name = std::move(name);
  item.folder = graph::GraphFolder{};
  item.parentReference = graph::GraphParentReference{};
  item.parentReference->id = std::move(parent);
  item.parentReference->driveId = "0A1B";
  return item;
}

graph::GraphDriveItem root() {
  auto item = folder("R", "", "root");
  item.parentReference.reset();
  item.root = graph::GraphRoot{};
  return item;
}

graph::GraphDriveItem file(std::string id, std::string parent, std::string name, std::uint64_t size) {
  graph::GraphDriveItem item;
  item.id = std::move(id);
  item.name = std::move(name);
  item.size = size;
  item.file = graph::GraphFile{};
  item.parentReference = graph::GraphParentReference{};
  item.parentReference->id = std::move(parent);
  return item;
}

graph::GraphDriveItem deleted(std::string id) {
  graph::GraphDriveItem item;
  item.id = std::move(id);
  item.deleted = graph::GraphDeleted{};
  return item;
}

std::vector<std::string> paths_of(DriveIndex& index, bool candidates_only = false) {
  std::vector<std::string> paths;
  auto read = index.read_files([&](graph::OneDriveFile&& f) { paths.push_back(f.path); }, candidates_only);
  EXPECT_TRUE(read) << read.error();
  return paths;
}

TEST(DriveIndexFile, TheDrivesIdNamesItsFileAndNothingElse) {
  const std::filesystem::path folder = "/cache/drives";
  const struct {
    const char* id;
    const char* file;
  } cases[] = {
      {"0A1B2C3D4E5F", "0a1b2c3d4e5f.sqlite"},
      {"b!Xy_z-1", "b!xy_z-1.sqlite"},
      {"../../x", "..%2F..%2Fx.sqlite"},
      {"..", "%2E%2E.sqlite"},
      {".", "%2E.sqlite"},
      {"", "%.sqlite"},
      {"a b/c", "a%20b%2Fc.sqlite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto file = database_file(folder, c.id);
    EXPECT_EQ(file, folder / c.file);
    EXPECT_EQ(file.parent_path(), folder);
  }
}

TEST(DriveIndexFeed, TheLastOccurrenceWinsAndDeletionsTakeWhatLiesBelow) {
  TempDir dir;
  auto opened = DriveIndex::open(dir.path(), "0A1B");
  ASSERT_TRUE(opened) << opened.error();
  auto& index = **opened;
  ASSERT_TRUE(index.begin_full());
  std::vector<graph::GraphDriveItem> page{
      root(),
      folder("F", "R", "Holiday 2023"),
      file("a", "F", "a.jpg", 10),
      file("b", "G", "b.jpg", 10),  // its folder comes later
      folder("G", "R", "Old"),
      file("c", "G", "c.jpg", 20),
      file("d", "P", "inside.one", 10),
      file("a", "G", "a.jpg", 10),  // moved: the later occurrence holds
  };
  auto package = folder("P", "R", "Notes");
  package.folder.reset();
  package.package = graph::GraphPackage{};
  page.push_back(package);
  ASSERT_TRUE(index.apply_page(page));
  std::vector<graph::GraphDriveItem> last{deleted("G"), file("e", "F", "e.jpg", 10)};
  ASSERT_TRUE(index.apply_page(last, std::string("https://graph/delta?token=1"), 100));

  // G went with what lay in it (b, c and the moved a); the package's file is no file to group.
  EXPECT_EQ(paths_of(index), (std::vector<std::string>{"/drive/root:/Holiday%202023/e.jpg"}));
  ASSERT_TRUE(index.delta_link());
  EXPECT_EQ(index.delta_link()->url, "https://graph/delta?token=1");
  EXPECT_EQ(index.delta_link()->saved_at, 100);
}

TEST(DriveIndexFeed, AWholeEnumerationDropsWhatItDidNotSeeAgain) {
  TempDir dir;
  auto index = std::move(DriveIndex::open(dir.path(), "0a1b")).value();
  ASSERT_TRUE(index->begin_full());
  std::vector<graph::GraphDriveItem> first{root(), file("a", "R", "a.txt", 5), file("b", "R", "b.txt", 5)};
  ASSERT_TRUE(index->apply_page(first, std::string("link-1")));
  ASSERT_TRUE(index->begin_full());
  EXPECT_FALSE(index->delta_link());  // a whole enumeration under way has no link yet
  std::vector<graph::GraphDriveItem> second{root(), file("b", "R", "b.txt", 5)};
  ASSERT_TRUE(index->apply_page(second, std::string("link-2")));
  EXPECT_EQ(paths_of(index.operator*()), (std::vector<std::string>{"/drive/root:/b.txt"}));
}

TEST(DriveIndexFeed, OnlyFilesThatShareASizeAreCandidatesButAllCount) {
  TempDir dir;
  auto index = std::move(DriveIndex::open(dir.path(), "0a1b")).value();
  ASSERT_TRUE(index->begin_full());
  std::vector<graph::GraphDriveItem> page{root(), file("a", "R", "a", 5), file("b", "R", "b", 6),
                                          file("c", "R", "c", 5), file("d", "X", "d", 5)};
  ASSERT_TRUE(index->apply_page(page, std::string("link")));
  std::vector<std::string> ids;
  auto read = index->read_files([&](graph::OneDriveFile&& f) { ids.push_back(f.id); });
  ASSERT_TRUE(read);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "c"}));  // d's folder X was never listed
  EXPECT_EQ(read->files, 3u);
  EXPECT_EQ(read->unplaced_files, 1u);
  EXPECT_EQ(read->broken_chains, 1u);
  EXPECT_EQ(index->missing_parents(), std::vector<std::string>{"X"});
}

TEST(DriveIndexFeed, ARoundThatNamesAnotherDriveChangesNothing) {
  TempDir dir;
  auto index = std::move(DriveIndex::open(dir.path(), "00a1b")).value();  // leading zeros lost or not
  ASSERT_TRUE(index->begin_full());
  std::vector<graph::GraphDriveItem> page{root(), folder("F", "R", "F")};
  ASSERT_TRUE(index->apply_page(page, std::string("link")));
  auto other = folder("G", "R", "G");
  other.parentReference->driveId = "ffff";
  std::vector<graph::GraphDriveItem> round{file("x", "F", "x", 1), other};
  EXPECT_FALSE(index->apply_page(round, std::string("link-2")));
  EXPECT_EQ(index->delta_link()->url, "link");
  EXPECT_TRUE(paths_of(*index).empty());
}

// A database this build cannot trust is moved aside, never read and never lost.
TEST(DriveIndexDamage, AnUnusableDatabaseIsMovedAsideAndMadeAnew) {
  const struct {
    const char* label;
    std::function<void(const std::filesystem::path&)> spoil;
  } cases[] = {
      {"not a database", [](const std::filesystem::path& f) { std::ofstream(f) << "this is not SQLite at all"; }},
      {"truncated",
       [](const std::filesystem::path& f) { std::filesystem::resize_file(f, std::filesystem::file_size(f) / 2); }},
      {"newer schema",
       [](const std::filesystem::path& f) {
         sqlite3* db = nullptr;
         sqlite3_open(f.c_str(), &db);
         sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    {
      auto index = std::move(DriveIndex::open(dir.path(), "d1")).value();
      ASSERT_TRUE(index->begin_full());
      std::vector<graph::GraphDriveItem> page;
      page.push_back(root());
      for (int i = 0; i < 2000; ++i) page.push_back(file("f" + std::to_string(i), "R", "f" + std::to_string(i), 7));
      ASSERT_TRUE(index->apply_page(page, std::string("link")));
    }
    const auto file_path = database_file(dir.path(), "d1");
    c.spoil(file_path);
    std::vector<std::string> notices;
    auto reopened = DriveIndex::open(dir.path(), "d1", [&](const std::string& line) { notices.push_back(line); });
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_FALSE((*reopened)->delta_link());
    EXPECT_EQ((*reopened)->file_count(), 0u);
    ASSERT_EQ(notices.size(), 1u);
    std::size_t aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      aside += entry.path().filename().string().starts_with("d1.sqlite.aside-") ? 1 : 0;
    }
    EXPECT_EQ(aside, 1u);
  }
}

// A database of the first schema keeps its items and its link; only its stored result, kept without
// its files' tags, is dropped.
TEST(DriveIndexVersions, AFirstVersionDatabaseIsBroughtUpToDate) {
  TempDir dir;
  {
    auto index = std::move(DriveIndex::open(dir.path(), "0a1b")).value();
    ASSERT_TRUE(index->begin_full());
    std::vector<graph::GraphDriveItem> page{root(), folder("F", "R", "F"), file("a", "F", "a", 5),
                                            file("b", "R", "b", 5)};
    ASSERT_TRUE(index->apply_page(page, std::string("link")));
    ASSERT_TRUE(index->save_result(R"({"total_files_scanned":2,"duplicate_groups":[]})", "2026-12-01T00:00:00Z",
                                   "quick", index->state(), {}));
  }
  const auto file_path = database_file(dir.path(), "0a1b");
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file_path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db, "DROP INDEX item_container; DROP TABLE result_file; DROP TABLE result; PRAGMA user_version=1",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
  }
  std::vector<std::string> notices;
  auto reopened = DriveIndex::open(dir.path(), "0a1b", [&](const std::string& line) { notices.push_back(line); });
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ((*reopened)->file_count(), 2u);
  ASSERT_TRUE((*reopened)->delta_link());
  EXPECT_EQ((*reopened)->delta_link()->url, "link");
  EXPECT_FALSE((*reopened)->last_result());
  EXPECT_EQ(paths_of(**reopened), (std::vector<std::string>{"/drive/root:/F/a", "/drive/root:/b"}));
  reopened->reset();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file_path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* version = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &version, nullptr);
  ASSERT_EQ(sqlite3_step(version), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(version, 0), kSchemaVersion);
  sqlite3_finalize(version);
  sqlite3_close(db);
}

// Only what changes the index moves its state: an item told of again as it is, or the deletion of
// one it no longer holds, does not.
TEST(DriveIndexFeed, ItemsToldOfAgainAsTheyAreChangeNothing) {
  TempDir dir;
  auto index = std::move(DriveIndex::open(dir.path(), "0a1b")).value();
  ASSERT_TRUE(index->begin_full());
  std::vector<graph::GraphDriveItem> page{root(), folder("F", "R", "F"), file("a", "F", "a", 5)};
  ASSERT_TRUE(index->apply_page(page, std::string("link-1")));
  const auto state = index->state();
  std::vector<graph::GraphDriveItem> same{folder("F", "R", "F"), file("a", "F", "a", 5), deleted("gone")};
  auto applied = index->apply_page(same, std::string("link-2"));
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(applied->changes, 0u);
  EXPECT_EQ(index->state(), state);
  std::vector<graph::GraphDriveItem> renamed{file("a", "F", "b", 5)};
  applied = index->apply_page(renamed, std::string("link-3"));
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(applied->changes, 1u);
  EXPECT_GT(index->state(), state);
}

TEST(DriveIndexDamage, TheFolderAndTheFileAreTheUsersAlone) {
  TempDir dir;
  const auto folder_path = dir.path() / "drives";
  auto index = std::move(DriveIndex::open(folder_path, "d1")).value();
  struct stat info {};
  ASSERT_EQ(::stat(folder_path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(index->file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// ---- Whole-drive scans through the command table ------------------------------------------

js::value named(std::string name, std::string id, std::string content, std::uint64_t size = 10) {
  return js::object{{"name", name}, {"id", id}, {"size", size}, {"content", content}};
}

// A drive with copies spread over folders, and a subtree to move.
js::array sample_tree() {
  return js::array{
      js::object{
          {"name", "Photos"},
          {"id", "photos"},
          {"children",
           js::array{named("a.jpg", "p1", "sun"), named("b.jpg", "p2", "sea"),
                     js::object{{"name", "Old"},
                                {"id", "old"},
                                {"children", js::array{named("a.jpg", "o1", "sun"), named("c.jpg", "o2", "sky")}}}}}},
      js::object{{"name", "Backup"},
                 {"id", "backup"},
                 {"children", js::array{named("a.jpg", "k1", "sun"), named("b.jpg", "k2", "sea"),
                                        named("c.jpg", "k3", "sky"), named("d.txt", "k4", "note", 4)}}},
      named("lonely.bin", "l1", "alone", 99),
  };
}

// The groups of a ScanResult as sets of "id path", with its totals: what a scan found, whatever
// order the feed told of the files in.
std::string summary(const js::object& result) {
  std::set<std::string> groups;
  for (const auto& group : result.at("duplicate_groups").as_array()) {
    std::set<std::string> files;
    for (const auto& f : group.at("files").as_array()) {
      files.insert(std::string(f.at("id").as_string()) + " " + std::string(f.at("path").as_string()));
    }
    std::string line;
    for (const auto& f : files) line += f + "; ";
    groups.insert(line);
  }
  std::string out = "files=" + js::serialize(result.at("total_files_scanned")) +
                    " duplicates=" + js::serialize(result.at("total_duplicates")) +
                    " wasted=" + js::serialize(result.at("wasted_space")) +
                    " skipped=" + js::serialize(result.at("skipped_folders")) + "\n";
  for (const auto& g : groups) out += g + "\n";
  return out;
}

// The groups a scan streamed, by group id: the latest payload of each.
class GroupRecorder final : public shell::EventSink {
 public:
  void deliver(std::string_view name, std::string_view payload) override {
    if (name != "duplicate-found" && name != "duplicate-updated") return;
    auto group = js::parse(payload).as_object();
    std::lock_guard lock(mutex_);
    groups_[std::string(group.at("group_id").as_string())] = js::serialize(group);
  }
  std::map<std::string, std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(groups_, {});
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> groups_;
};

class IndexedScanTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { fake_ = std::make_unique<FakeServices>(); }
  static void TearDownTestSuite() { fake_.reset(); }

  IndexedScanTest() {
    fake().reset();
    settings.graph_url = fake().graph_url();
    platform.cache = [this]() -> Result<std::filesystem::path> { return cache.path() / "dupewise"; };
    events.add_sink(streamed);
  }
  ~IndexedScanTest() override { runtime.join(); }

  static FakeServices& fake() { return *fake_; }

  js::object scan(const char* mode = "deep_scan", const js::array& folders = js::array{"root"}) {
    auto answer =
        test_support::call_and_wait(table, context, mode, js::object{{"token", "test-token"}, {"folderIds", folders}});
    EXPECT_TRUE(answer) << answer.error();
    return answer ? js::parse(answer.value()).as_object() : js::object{};
  }

  // A scan of the same drive by an application that keeps no index.
  js::object fresh_scan(const char* mode = "deep_scan", const js::array& folders = js::array{"root"}) {
    runtime::Runtime other_runtime{2};
    shell::Events other_events;
    test_support::TestPlatform no_cache;
    shell::Context other{settings, other_events, no_cache, other_runtime.executor()};
    auto other_table = shell::build_command_table();
    auto answer = test_support::call_and_wait(other_table, other, mode,
                                              js::object{{"token", "test-token"}, {"folderIds", folders}});
    other_runtime.join();
    EXPECT_TRUE(answer) << answer.error();
    return answer ? js::parse(answer.value()).as_object() : js::object{};
  }

  static std::vector<std::string> graph_requests() {
    std::vector<std::string> out;
    for (const auto& r : fake().requests()) {
      const std::string path(r.at("path").as_string());
      if (path.starts_with("/v1.0/")) out.push_back(std::string(r.at("method").as_string()) + " " + path);
    }
    return out;
  }

  static void change(std::string_view id, const js::object& changes) {
    fake().control_json("POST", "change?id=" + std::string(id), changes);
  }

  // The index the scans made: the drive's one database.
  std::unique_ptr<DriveIndex> open_index() {
    const auto folder = cache.path() / "dupewise" / "drives";
    std::vector<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() == ".sqlite") ids.push_back(entry.path().stem().string());
    }
    EXPECT_EQ(ids.size(), 1u);
    if (ids.size() != 1) return nullptr;
    auto opened = DriveIndex::open(folder, ids.front());
    EXPECT_TRUE(opened) << opened.error();
    return opened ? std::move(opened).value() : nullptr;
  }

  TempDir cache;
  runtime::Runtime runtime{2};
  Settings settings = Settings::defaults();
  shell::Events events;
  test_support::TestPlatform platform;
  shell::Context context{settings, events, platform, runtime.executor()};
  shell::CommandTable table = shell::build_command_table();
  std::shared_ptr<GroupRecorder> streamed = std::make_shared<GroupRecorder>();

 private:
  static std::unique_ptr<FakeServices> fake_;
};

std::unique_ptr<FakeServices> IndexedScanTest::fake_;

TEST_F(IndexedScanTest, ARescanOfAnUnchangedDriveIsOneRequestWithTheSameResult) {
  fake().load_drive(sample_tree());
  const auto first = scan();
  ASSERT_EQ(summary(first), summary(fresh_scan()));
  fake().clear_requests();
  const auto second = scan();
  const auto requests = graph_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("GET /v1.0/me/drive/root/delta?token=")) << requests[0];
  EXPECT_EQ(js::serialize(second), js::serialize(first));
}

// A rescan that found no change answers the stored result: its groups are streamed as a scan's,
// and removals are checked against them (every copy asked for keeps the first).
TEST_F(IndexedScanTest, AnUnchangedRescanStreamsItsGroupsAndGuardsTheirRemoval) {
  fake().load_drive(sample_tree());
  scan("quick_scan");
  const auto first_stream = streamed->take();
  const auto second = scan("quick_scan");
  const auto second_stream = streamed->take();
  ASSERT_EQ(second_stream.size(), second.at("duplicate_groups").as_array().size());
  EXPECT_EQ(second_stream, first_stream);
  std::string sun_group;
  for (const auto& group : second.at("duplicate_groups").as_array()) {
    if (group.at("files").as_array().size() == 3) sun_group = js::serialize(group.at("files"));
  }
  ASSERT_NE(sun_group, "");
  const auto sun_files = js::parse(sun_group);
  js::array all;
  for (const auto& f : sun_files.as_array()) all.push_back(f.at("id"));
  auto removed = test_support::call_and_wait(table, context, "move_to_trash",
                                             js::object{{"token", "test-token"}, {"fileIds", all}});
  ASSERT_TRUE(removed) << removed.error();
  const auto removed_list = js::parse(removed.value());
  EXPECT_EQ(removed_list.as_array().size(), 2u);
  for (const auto& id : removed_list.as_array()) EXPECT_NE(id, all.front());
}

TEST_F(IndexedScanTest, ChangesBetweenScansGiveWhatAFreshScanGives) {
  const struct {
    const char* label;
    std::function<void()> apply;
  } cases[] = {
      {"a copy added",
       [] {
         fake().control_json("POST", "add?id=backup", js::object{{"name", "z.jpg"}, {"size", 10}, {"content", "sky"}});
       }},
      {"an edit with new content",
       [] {
         change("k2", js::object{{"content", "storm"}});
       }},
      {"a rename",
       [] {
         change("o2", js::object{{"name", "renamed.jpg"}});
       }},
      {"a move to another folder",
       [] {
         change("p2", js::object{{"parent", "old"}});
       }},
      {"a deletion",
       [] {
         change("k1", js::object{{"remove", "bin"}});
       }},
      {"a folder moved with its subtree",
       [] {
         change("old", js::object{{"parent", "backup"}});
       }},
      {"a folder renamed",
       [] {
         change("photos", js::object{{"name", "Pictures 2024"}});
       }},
      {"a folder deleted",
       [] {
         change("old", js::object{{"remove", "permanent"}});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fake().reset();
    fake().load_drive(sample_tree());
    scan();
    c.apply();
    fake().clear_requests();
    const auto rescanned = scan();
    EXPECT_EQ(graph_requests().size(), 1u);
    EXPECT_EQ(summary(rescanned), summary(fresh_scan()));
  }
}

// A scan of chosen folders brings the index up to date with what changed; the whole-drive scan
// after it finds no change left, yet must not answer the result stored before those changes.
TEST_F(IndexedScanTest, AChosenFoldersScanInBetweenLeavesNoStaleResult) {
  fake().load_drive(sample_tree());
  scan();
  change("k2", js::object{{"content", "storm"}});
  fake().control_json("POST", "add?id=photos", js::object{{"name", "copy.jpg"}, {"size", 10}, {"content", "sky"}});
  scan("deep_scan", js::array{"photos"});
  fake().clear_requests();
  const auto whole = scan();
  EXPECT_EQ(graph_requests().size(), 1u);
  EXPECT_EQ(summary(whole), summary(fresh_scan()));
  // Made from the index as it is now, that result is then the one an unchanged rescan answers.
  fake().clear_requests();
  EXPECT_EQ(js::serialize(scan()), js::serialize(whole));
  EXPECT_EQ(graph_requests().size(), 1u);
}

// After the application's own removal, the feed tells of the removed files, which the index no
// longer holds: the rescan is still one request and answers the stored result as the removal left
// it, which is what a fresh scan finds.
TEST_F(IndexedScanTest, ARescanAfterARemovalAnswersTheResultAsTheRemovalLeftIt) {
  fake().load_drive(sample_tree());
  const auto first = scan("quick_scan");
  js::array second_copies;
  for (const auto& group : first.at("duplicate_groups").as_array()) {
    second_copies.push_back(group.at("files").as_array().at(1).at("id"));
  }
  ASSERT_GE(second_copies.size(), 2u);
  auto removed = test_support::call_and_wait(table, context, "move_to_trash",
                                             js::object{{"token", "test-token"}, {"fileIds", second_copies}});
  ASSERT_TRUE(removed) << removed.error();
  ASSERT_EQ(js::parse(removed.value()).as_array().size(), second_copies.size());
  const auto stored = open_index()->last_result();
  ASSERT_TRUE(stored);
  fake().clear_requests();
  const auto rescanned = scan("quick_scan");
  EXPECT_EQ(graph_requests().size(), 1u);
  EXPECT_EQ(js::serialize(rescanned), js::serialize(js::parse(stored->json)));  // the stored result, not a new grouping
  EXPECT_EQ(summary(rescanned), summary(fresh_scan("quick_scan")));
}

TEST_F(IndexedScanTest, AStoredLinkRefusedOrExpiredReadsTheWholeDriveAgain) {
  for (const int status : {410, 400}) {
    SCOPED_TRACE(status);
    fake().reset();
    fake().load_drive(sample_tree());
    scan();
    change("k4", js::object{{"remove", "permanent"}});
    {
      auto index = open_index();
      ASSERT_TRUE(index && index->delta_link());
      const std::string link = index->delta_link()->url;
      fake().canned(
          "GET", link.substr(link.find("/v1.0/")),
          js::object{{"status", status}, {"json", js::object{{"error", js::object{{"code", "resyncRequired"}}}}}});
    }
    const auto rescanned = scan();
    EXPECT_EQ(summary(rescanned), summary(fresh_scan()));
    // The index holds the drive as it is now, with a new link: the next rescan is one request.
    fake().clear_requests();
    EXPECT_EQ(summary(scan()), summary(rescanned));
    EXPECT_EQ(graph_requests().size(), 1u);
  }
}

// Damage found on opening, or only when the scan reads the index: the scan's result is right all
// the same, and the index is made anew.
TEST_F(IndexedScanTest, ADamagedIndexIsRebuiltByTheScan) {
  const struct {
    const char* label;
    std::function<void(const std::filesystem::path&)> spoil;
  } cases[] = {
      {"cut short", [](const std::filesystem::path& f) { std::filesystem::resize_file(f, 100); }},
      {"pages overwritten",
       [](const std::filesystem::path& f) {
         std::fstream out(f, std::ios::in | std::ios::out | std::ios::binary);
         out.seekp(4096);
         const std::string junk(std::size_t{3} * 4096, '\xff');
         out.write(junk.data(), static_cast<std::streamsize>(junk.size()));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fake().reset();
    fake().load_drive(sample_tree());
    const auto first = scan();
    c.spoil(open_index()->file());
    EXPECT_EQ(summary(scan()), summary(first));
    scan();  // made anew, if the one before could not
    fake().clear_requests();
    EXPECT_EQ(summary(scan()), summary(first));
    EXPECT_EQ(graph_requests().size(), 1u);
    for (const auto& entry : std::filesystem::directory_iterator(cache.path() / "dupewise" / "drives")) {
      if (entry.path().string().find(".aside-") != std::string::npos) std::filesystem::remove(entry.path());
    }
  }
}

TEST_F(IndexedScanTest, TheScansResultIsKeptWithTheIndex) {
  fake().load_drive(sample_tree());
  const auto first = scan("quick_scan");
  auto stored = open_index()->last_result();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->json, js::serialize(first));
  EXPECT_EQ(stored->mode, "quick");
  EXPECT_EQ(stored->scanned_at.size(), 20u);  // 2026-12-16T04:05:06Z
}

TEST_F(IndexedScanTest, TheDriveSummaryNamesTheDriveSoARescanAfterARestartIsOneRequest) {
  fake().load_drive(sample_tree());
  const auto first = scan();
  // Another start of the application: it knows no token yet, and the dashboard reads the drive.
  runtime::Runtime other_runtime{2};
  shell::Events other_events;
  shell::Context other{settings, other_events, platform, other_runtime.executor()};
  auto other_table = shell::build_command_table();
  ASSERT_TRUE(test_support::call_and_wait(other_table, other, "get_drive_info", js::object{{"token", "test-token"}}));
  fake().clear_requests();
  auto answer = test_support::call_and_wait(other_table, other, "deep_scan",
                                            js::object{{"token", "test-token"}, {"folderIds", js::array{"root"}}});
  other_runtime.join();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(graph_requests().size(), 1u);
  EXPECT_EQ(answer.value(), js::serialize(first));
}

TEST_F(IndexedScanTest, TheStoredResultIsOpenedCheckedAndForgotten) {
  auto call = [this](std::string_view name, std::string_view id_list = "") {
    js::object args{{"token", "test-token"}};
    if (!id_list.empty()) args["fileIds"] = js::parse(id_list);
    return test_support::call_and_wait(table, context, name, args);
  };
  auto none = call("get_last_scan");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none.value(), "null");  // no index yet, and asking makes none

  fake().load_drive(sample_tree());
  const auto first = scan();
  auto summary_answer = call("get_last_scan");
  ASSERT_TRUE(summary_answer) << summary_answer.error();
  const auto last = js::parse(summary_answer.value()).as_object();
  EXPECT_EQ(last.at("duplicate_groups"), first.at("duplicate_groups").as_array().size());
  EXPECT_EQ(last.at("scan_mode"), "deep");
  EXPECT_FALSE(last.contains("result"));

  // A new application opens the stored result; its removals are checked against its groups: the
  // three copies of "sun" asked for all at once keep the first.
  runtime::Runtime other_runtime{2};
  shell::Events other_events;
  shell::Context other{settings, other_events, platform, other_runtime.executor()};
  auto other_table = shell::build_command_table();
  auto opened = test_support::call_and_wait(other_table, other, "open_last_scan", js::object{{"token", "test-token"}});
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(js::serialize(js::parse(opened.value()).at("result")), js::serialize(first));
  auto removed =
      test_support::call_and_wait(other_table, other, "move_to_trash",
                                  js::object{{"token", "test-token"}, {"fileIds", js::array{"p1", "o1", "k1"}}});
  other_runtime.join();
  ASSERT_TRUE(removed) << removed.error();
  const auto removed_list = js::parse(removed.value());
  std::set<std::string> removed_ids;
  for (const auto& id : removed_list.as_array()) removed_ids.insert(std::string(id.as_string()));
  EXPECT_EQ(removed_ids, (std::set<std::string>{"k1", "o1"}));

  // The removed files left the index and its stored result: the "sun" group is gone from it.
  auto stored = js::parse(open_index()->last_result()->json).as_object();
  EXPECT_EQ(stored.at("duplicate_groups").as_array().size(), first.at("duplicate_groups").as_array().size() - 1);
  EXPECT_EQ(stored.at("total_duplicates").to_number<std::int64_t>(),
            first.at("total_duplicates").to_number<std::int64_t>() - 2);
  EXPECT_EQ(open_index()->files_by_id({"p1", "o1", "k1"})->size(), 1u);

  auto forgotten = call("forget_drive_data");
  ASSERT_TRUE(forgotten) << forgotten.error();
  EXPECT_EQ(call("get_last_scan").value(), "null");
  std::size_t left = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(cache.path() / "dupewise" / "drives")) {
    ++left;
  }
  EXPECT_EQ(left, 0u);
}

// With a link younger than a day, chosen folders cost the one delta round: their subtrees come from
// the index, brought up to date first.
TEST_F(IndexedScanTest, ChosenFoldersComeFromAFreshIndex) {
  const struct {
    const char* label;
    js::array folders;
  } choices[] = {
      {"one folder", js::array{"photos"}},
      {"a folder and one inside it", js::array{"photos", "old"}},
      {"two folders and a file", js::array{"old", "backup", "p1"}},
  };
  for (const auto& c : choices) {
    SCOPED_TRACE(c.label);
    fake().reset();
    fake().load_drive(sample_tree());
    scan();
    change("k3", js::object{{"parent", "old"}});  // a copy moves into a chosen folder
    fake().clear_requests();
    const auto chosen = scan("deep_scan", c.folders);
    EXPECT_EQ(graph_requests().size(), 1u);
    EXPECT_EQ(summary(chosen), summary(fresh_scan("deep_scan", c.folders)));
  }
}

TEST_F(IndexedScanTest, ChosenFoldersAreListedWhenTheIndexCannotServeThem) {
  const struct {
    const char* label;
    std::function<void(IndexedScanTest&)> prepare;
    js::array folders;
  } cases[] = {
      {"a link older than a day",
       [](IndexedScanTest& t) {
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(t.open_index()->file().c_str(), &db), SQLITE_OK);
         sqlite3_exec(db, "UPDATE meta SET value = value - 90000 WHERE key = 'delta_saved_at'", nullptr, nullptr,
                      nullptr);
         sqlite3_close(db);
       },
       js::array{"photos"}},
      {"an id the index does not hold", [](IndexedScanTest&) {}, js::array{"photos", "no-such-id"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fake().reset();
    fake().load_drive(sample_tree());
    scan();
    c.prepare(*this);
    fake().clear_requests();
    const auto chosen = scan("deep_scan", c.folders);
    bool listed = false;
    for (const auto& request : graph_requests()) listed = listed || request.find("/children") != std::string::npos;
    EXPECT_TRUE(listed);
    EXPECT_EQ(summary(chosen), summary(fresh_scan("deep_scan", c.folders)));
  }
}

// Two instances at once (a second launch normally hands over to the first; a script's dupewise-cli
// beside the app does not): both scans answer rightly and the index stays whole.
TEST_F(IndexedScanTest, TwoInstancesScanningAtOnceShareTheIndex) {
  fake().load_drive(sample_tree());
  fake().control_json("POST", "delay", js::object{{"ms", 20}});
  runtime::Runtime other_runtime{2};
  shell::Events other_events;
  shell::Context other{settings, other_events, platform, other_runtime.executor()};
  auto other_table = shell::build_command_table();
  const js::object args{{"token", "test-token"}, {"folderIds", js::array{"root"}}};
  std::promise<shell::Answer> second;
  other_table.dispatch(other, "deep_scan", args, [&](shell::Answer answer) { second.set_value(std::move(answer)); });
  const auto first = scan();
  auto second_answer = second.get_future().get();
  other_runtime.join();
  ASSERT_TRUE(second_answer) << second_answer.error();
  fake().control_json("POST", "delay", js::object{{"ms", 0}});
  const auto fresh = summary(fresh_scan());
  EXPECT_EQ(summary(first), fresh);
  EXPECT_EQ(summary(js::parse(second_answer.value()).as_object()), fresh);
  fake().clear_requests();
  EXPECT_EQ(summary(scan()), fresh);
  EXPECT_EQ(graph_requests().size(), 1u);
}

// ---- Faults of scans, the index and stored results met by an unlucky user or a hostile server ----

// Every event of a scan, in order.
class EventLog final : public shell::EventSink {
 public:
  void deliver(std::string_view name, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(name, payload);
    if (on_event) on_event(name, payload);
  }
  std::vector<std::pair<std::string, std::string>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  std::function<void(std::string_view, std::string_view)> on_event;

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// A delta page the fake answers in place of its own: `items`, then the link of the next round.
js::object delta_page(const js::array& items) {
  return js::object{{"status", 200},
                    {"json", js::object{{"value", items},
                                        {"@odata.deltaLink",
                                         IndexedScanTest::fake().graph_url() + "/me/drive/root/delta?token=canned"}}}};
}

js::object feed_item(std::string id, std::string name, std::string parent, const char* facet, std::uint64_t size = 0) {
  js::object item{{"id", id}, {"name", name}, {"size", size}, {facet, js::object{}}};
  if (!parent.empty()) item["parentReference"] = js::object{{"id", parent}};
  if (std::string_view(facet) == "file") item["lastModifiedDateTime"] = "2026-01-01T00:00:00Z";
  return item;
}

// A stored result opened while a scan fills the records would put its groups under the scan's
// numbers: it is refused with a clear error, and the scan's groups guard their removal as before.
TEST_F(IndexedScanTest, OpeningTheStoredResultDuringAScanIsRefusedAndLeavesTheScansGroups) {
  fake().load_drive(sample_tree());
  scan("quick_scan");
  fake().set_delay_ms(800);  // the chosen folder's round of the feed takes that long
  std::promise<shell::Answer> chosen;
  table.dispatch(context, "quick_scan", js::object{{"token", "test-token"}, {"folderIds", js::array{"photos"}}},
                 [&](shell::Answer answer) { chosen.set_value(std::move(answer)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto opened = test_support::call_and_wait(table, context, "open_last_scan", js::object{{"token", "test-token"}});
  auto chosen_answer = chosen.get_future().get();
  fake().set_delay_ms(0);
  ASSERT_TRUE(chosen_answer) << chosen_answer.error();
  ASSERT_FALSE(opened) << opened.value().substr(0, 200);
  EXPECT_EQ(opened.error(), "A scan is running: the last scan's result can be opened when it has ended.");
  // Both copies of "sun" in Photos asked for: the scan's group keeps its first.
  auto removed = test_support::call_and_wait(table, context, "move_to_trash",
                                             js::object{{"token", "test-token"}, {"fileIds", js::array{"p1", "o1"}}});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(js::parse(removed.value()).as_array().size(), 1u);
  // Once the scan has ended, the stored result opens.
  EXPECT_TRUE(test_support::call_and_wait(table, context, "open_last_scan", js::object{{"token", "test-token"}}));
}

// When the feed cannot serve, the per-folder listing gives every file its pre-authenticated
// download address: none of them, and never the token, reaches a file of ours.
TEST_F(IndexedScanTest, NoDownloadAddressNorTokenIsWrittenToDisk) {
  TempDir state;
  TempDir desktop;
  platform.state = [&]() -> Result<std::filesystem::path> { return state.path(); };
  platform.desktop = [&]() -> Result<std::filesystem::path> { return desktop.path(); };
  fake().load_drive(sample_tree());
  fake().canned("GET", "/v1.0/me/drive/root/delta", js::object{{"status", 501}, {"repeat", 100}});
  const auto first = scan("quick_scan");
  ASSERT_FALSE(first.at("duplicate_groups").as_array().empty());
  const auto& sample = first.at("duplicate_groups").as_array().at(0).at("files").as_array().at(0);
  ASSERT_TRUE(sample.at("download_url").is_string());  // the listing did carry them
  const std::string address(sample.at("download_url").as_string());
  js::array second_copies;
  for (const auto& group : first.at("duplicate_groups").as_array()) {
    second_copies.push_back(group.at("files").as_array().at(1).at("id"));
  }
  ASSERT_TRUE(test_support::call_and_wait(table, context, "move_to_trash",
                                          js::object{{"token", "test-token"}, {"fileIds", second_copies}}));
  ASSERT_TRUE(test_support::call_and_wait(table, context, "save_csv_report",
                                          js::object{{"content", "name,path\na.jpg,/Photos\n"}}));
  std::size_t files = 0;
  for (const auto& folder : {cache.path(), state.path(), desktop.path()}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      ++files;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      SCOPED_TRACE(entry.path().string());
      EXPECT_EQ(bytes.find(fake().base_url() + "/download/"), std::string::npos);
      EXPECT_EQ(bytes.find(address), std::string::npos);
      EXPECT_EQ(bytes.find("test-token"), std::string::npos);
    }
  }
  EXPECT_GE(files, 3u);  // the index, the journal, the report
  // The stored result answers without the addresses.
  auto stored = open_index()->last_result();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(js::parse(stored->json)
                  .at("duplicate_groups")
                  .as_array()
                  .at(0)
                  .at("files")
                  .as_array()
                  .at(0)
                  .at("download_url")
                  .is_null());
}

// A folder the feed never lists (a shared folder's parent, say) is read by id; a later whole
// enumeration (after a 410) names it again and must keep it, or its files drop out.
TEST_F(IndexedScanTest, AFolderLookedUpStaysThroughAWholeEnumeration) {
  const auto loaded = fake().load_drive(js::array{
      named("x.txt", "x1", "same"),
      js::object{{"name", "Hidden"}, {"id", "hidden"}, {"children", js::array{named("x.txt", "x2", "same")}}},
  });
  const std::string root_id(loaded.at("root_id").as_string());
  const js::array items{feed_item(root_id, "root", "", "root"), feed_item("x1", "x.txt", root_id, "file", 10),
                        feed_item("x2", "x.txt", "hidden", "file", 10)};
  auto with_folder_facet = items;
  with_folder_facet[0].as_object()["folder"] = js::object{};
  fake().canned(
      "GET", "/v1.0/me/drive/root/delta",
      js::array{delta_page(with_folder_facet),
                js::object{{"status", 410}, {"json", js::object{{"error", js::object{{"code", "resyncRequired"}}}}}},
                delta_page(with_folder_facet)});
  const auto first = scan("quick_scan");
  ASSERT_EQ(first.at("duplicate_groups").as_array().size(), 1u) << js::serialize(first);
  const auto again = scan("quick_scan");
  EXPECT_EQ(summary(again), summary(first));
}

// A removal while a scan reads the index out: the result that scan stores is not current, so the
// next unchanged rescan does not bring the removed file back.
TEST_F(IndexedScanTest, ARemovalDuringTheReadOutIsNotUndoneByTheNextRescan) {
  fake().load_drive(sample_tree());
  auto log = std::make_shared<EventLog>();
  std::atomic<bool> removing{false};
  std::string removed_id;
  log->on_event = [&](std::string_view name, std::string_view payload) {
    if (name != "duplicate-found" || removing.exchange(true)) return;
    // Inside the grouping: the read-out is under way. The group's second copy goes now.
    removed_id = std::string(js::parse(payload).at("files").as_array().at(1).at("id").as_string());
    auto removed =
        test_support::call_and_wait(table, context, "move_to_trash",
                                    js::object{{"token", "test-token"}, {"fileIds", js::array{removed_id.c_str()}}});
    ASSERT_TRUE(removed) << removed.error();
    ASSERT_EQ(js::parse(removed.value()).as_array().size(), 1u);
  };
  events.add_sink(log);
  scan("quick_scan");
  ASSERT_TRUE(removing.load());
  log->on_event = nullptr;
  const auto rescanned = scan("quick_scan");
  EXPECT_EQ(js::serialize(rescanned).find("\"" + removed_id + "\""), std::string::npos) << removed_id;
  EXPECT_EQ(summary(rescanned), summary(fresh_scan("quick_scan")));
}

// A page that puts a folder inside itself, then deletes it: the scan ends (the page is refused
// and the drive listed folder by folder) instead of spinning with the database locked.
TEST_F(IndexedScanTest, AParentLoopInTheFeedEndsTheFeedNotTheScan) {
  const auto loaded = fake().load_drive(sample_tree());
  const std::string root_id(loaded.at("root_id").as_string());
  auto root_item = feed_item(root_id, "root", "", "root");
  root_item["folder"] = js::object{};
  js::object gone{{"id", "X"}, {"deleted", js::object{}}};
  fake().canned(
      "GET", "/v1.0/me/drive/root/delta",
      delta_page(js::array{root_item, feed_item("X", "X", "Y", "folder"), feed_item("Y", "Y", "X", "folder"), gone}));
  std::promise<shell::Answer> promise;
  table.dispatch(context, "quick_scan", js::object{{"token", "test-token"}, {"folderIds", js::array{"root"}}},
                 [&](shell::Answer answer) { promise.set_value(std::move(answer)); });
  auto future = promise.get_future();
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    (void)test_support::call_and_wait(table, context, "cancel_scan", js::object{});
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "cancel did not stop it";
    FAIL() << "the scan ran 30 s";
  }
  auto answer = future.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(summary(js::parse(answer.value()).as_object()), summary(fresh_scan("quick_scan")));
}

TEST(DriveIndexFeed, ALoopOfParentsFailsItsPageAndCancelInterruptsTheDatabase) {
  TempDir dir;
  auto index = std::move(DriveIndex::open(dir.path(), "0a1b")).value();
  ASSERT_TRUE(index->begin_full());
  std::vector<graph::GraphDriveItem> page{root(), folder("X", "Y", "x"), folder("Y", "X", "y"), deleted("X")};
  auto applied = index->apply_page(page, std::string("link"));
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), "the change list puts a folder inside itself");
  EXPECT_FALSE(index->delta_link());  // nothing of the page was kept
  // Long work stops when the flag is raised.
  std::vector<graph::GraphDriveItem> many{root()};
  for (int i = 0; i < 20000; ++i) many.push_back(file("f" + std::to_string(i), "R", "f.txt", 10));
  ASSERT_TRUE(index->apply_page(many, std::string("link")));
  std::atomic<bool> cancel{true};
  index->interrupt_when(&cancel);
  EXPECT_FALSE(index->read_files([](graph::OneDriveFile&&) {}));
  cancel = false;
  EXPECT_TRUE(index->read_files([](graph::OneDriveFile&&) {}));
}

// A result read out before a removal's drop is not kept as current; one that was current stays so.
TEST(DriveIndexFeed, ADropMovesTheStateOn) {
  TempDir dir;
  auto index = std::move(DriveIndex::open(dir.path(), "0a1b")).value();
  ASSERT_TRUE(index->begin_full());
  std::vector<graph::GraphDriveItem> page{root(), file("a", "R", "a.txt", 10), file("b", "R", "b.txt", 10)};
  ASSERT_TRUE(index->apply_page(page, std::string("link")));
  const std::string result = R"({"total_files_scanned":2,"duplicate_groups":[]})";
  ASSERT_TRUE(index->save_result(result, "2026-12-01T00:00:00Z", "quick", index->state(), {}));
  ASSERT_EQ(index->last_result()->state, index->state());
  const auto read_at = index->state();  // a scan reads its files out here
  ASSERT_TRUE(index->drop({"a"}));
  EXPECT_EQ(index->last_result()->state, index->state());  // pruned with the drop: still current
  ASSERT_TRUE(index->save_result(result, "2026-12-01T00:00:01Z", "quick", read_at, {}));
  EXPECT_FALSE(index->last_result()->state);
}

// Removed files leave a stored result where it lies: whatever is taken out, the text reads as
// the whole-text rewrite would make it.
TEST(StoredResult, APrunedResultReadsAsTheWholeRewriteWouldMakeIt) {
  auto group = [](int n, std::vector<std::pair<std::string, int>> files) {
    std::string text = R"({"group_id":"group-)" + std::to_string(n) + R"(","files":[)";
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (i > 0) text += ",";
      text += R"({"id":")" + files[i].first + R"(","name":"n \"id\":\"a\"","size":)" + std::to_string(files[i].second) +
              R"(,"path":"/drive/root:","last_modified":"t","mime_type":"m","download_url":null,"hash":null})";
    }
    return text + R"(],"match_type":"name_size"})";
  };
  const std::string result = R"({"total_files_scanned":120,"duplicate_groups":[)" +
                             group(1, {{"a", 5}, {"b", 5}, {"c", 5}}) + "," + group(2, {{"d", 7}, {"e", 7}}) + "," +
                             group(3, {{"f", 9}, {"g", 9}, {"h", 9}, {"i", 9}}) + "," + group(4, {{"j", 1}, {"k", 1}}) +
                             R"(],"total_duplicates":7,"wasted_space":45,"scan_mode":"quick","skipped_folders":0})";
  const std::vector<std::vector<std::string>> cases{
      {"b"},
      {"a"},
      {"c"},
      {"d"},
      {"j"},
      {"j", "k", "e"},
      {"a", "b", "c", "d", "f", "j"},
      {"zz"},
      {"f", "g", "i"},
      {"d", "j"},
      {"a", "d"},
      {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"},
  };
  for (const bool searched : {false, true})
    for (const auto& ids : cases) {
      std::string label = searched ? "found by a search: " : "found by their kept places: ";
      for (const auto& id : ids) label += id + " ";
      SCOPED_TRACE(label);
      TempDir dir;
      auto index = std::move(DriveIndex::open(dir.path(), "0a1b")).value();
      ASSERT_TRUE(index->save_result(result, "2026-12-01T00:00:00Z", "quick", std::nullopt, {}));
      if (searched) {
        // As a result stored before the places were kept.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(index->file().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "DELETE FROM result_place", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
      }
      ASSERT_TRUE(index->drop(ids));
      const auto pruned = index->last_result()->json;
      EXPECT_EQ(pruned.size(), result.size());  // changed where it lies
      EXPECT_EQ(js::serialize(js::parse(pruned)), js::serialize(js::parse(without_files(result, ids))));
      ASSERT_TRUE(split_result(pruned));
      // And again, on the text as the first removal left it.
      ASSERT_TRUE(index->drop({"h"}));
      EXPECT_EQ(js::serialize(js::parse(index->last_result()->json)),
                js::serialize(js::parse(without_files(without_files(result, ids), {"h"}))));
    }
}

// A result of several MB is kept in several rows: groups across their borders are pruned alike.
TEST(StoredResult, ALargeResultIsPrunedAcrossItsRows) {
  std::string result = R"({"total_files_scanned":30000,"duplicate_groups":[)";
  std::uint64_t wasted = 0;
  std::vector<std::string> ids;
  for (int g = 0; g < 10000; ++g) {
    if (g > 0) result += ",";
    result += R"({"group_id":"group-)" + std::to_string(g + 1) + R"(","files":[)";
    for (int i = 0; i < 3; ++i) {
      const std::string id = "file" + std::to_string(g * 3 + i);
      if (i > 0) result += ",";
      result += R"({"id":")" + id + R"(","name":"a long enough name for the text to grow past a row.jpg","size":)" +
                std::to_string(g + 1) + R"(,"path":"/drive/root:/Some/Folder/Deeper/Still","last_modified":"t",)" +
                R"("mime_type":"m","download_url":null,"hash":"aGVsbG8gd29ybGQ="})";
      if (i > 0) wasted += static_cast<std::uint64_t>(g + 1);
    }
    result += R"(],"match_type":"hash"})";
  }
  result += R"(],"total_duplicates":20000,"wasted_space":)" + std::to_string(wasted) +
            R"(,"scan_mode":"deep","skipped_folders":0})";
  ASSERT_GT(result.size(), 3u * (1u << 20));
  std::vector<std::string> gone{"file0", "file1", "file29999", "file29998", "file29997"};
  for (int n = 5; n < 30000; n += 997) gone.push_back("file" + std::to_string(n));
  for (const bool searched : {false, true}) {
    SCOPED_TRACE(searched);
    TempDir dir;
    auto index = std::move(DriveIndex::open(dir.path(), "0a1b")).value();
    ASSERT_TRUE(index->save_result(result, "2026-12-01T00:00:00Z", "deep", std::nullopt, {}));
    if (searched) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(index->file().c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db, "DELETE FROM result_place", nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    }
    ASSERT_TRUE(index->drop(gone));
    const auto pruned = index->last_result()->json;
    EXPECT_EQ(pruned.size(), result.size());
    EXPECT_EQ(js::serialize(js::parse(pruned)), js::serialize(js::parse(without_files(result, gone))));
  }
}

TEST_F(IndexedScanTest, ForgettingTheDriveTakesTheCopiesSetAside) {
  fake().load_drive(sample_tree());
  scan();
  std::filesystem::resize_file(open_index()->file(), 100);  // damaged: set aside by the next scan
  scan();
  bool aside = false;
  for (const auto& entry : std::filesystem::directory_iterator(cache.path() / "dupewise" / "drives")) {
    aside = aside || entry.path().string().find(".aside-") != std::string::npos;
  }
  ASSERT_TRUE(aside);
  ASSERT_TRUE(test_support::call_and_wait(table, context, "forget_drive_data", js::object{{"token", "test-token"}}));
  EXPECT_TRUE(std::filesystem::is_empty(cache.path() / "dupewise" / "drives"));
}

// An unchanged rescan streams its groups as the grouping does: each group's "duplicate-found"
// with its first 2 files, its further files in "duplicate-updated". Adding a group on the one and
// replacing it on the other gives the answer's totals.
TEST_F(IndexedScanTest, AStoredResultsGroupsAreStreamedAsAScanStreamsThem) {
  fake().load_drive(sample_tree());
  scan("quick_scan");
  auto log = std::make_shared<EventLog>();
  events.add_sink(log);
  const auto again = scan("quick_scan");
  std::map<std::string, js::array> groups;
  for (const auto& [name, payload] : log->take()) {
    if (name != "duplicate-found" && name != "duplicate-updated") continue;
    const auto group = js::parse(payload).as_object();
    const std::string id(group.at("group_id").as_string());
    if (name == "duplicate-found") {
      EXPECT_EQ(group.at("files").as_array().size(), 2u) << payload;
      EXPECT_FALSE(groups.contains(id));
    } else {
      EXPECT_TRUE(groups.contains(id));
    }
    groups[id] = group.at("files").as_array();
  }
  std::uint64_t duplicates = 0;
  std::uint64_t wasted = 0;
  for (const auto& [id, files] : groups) {
    duplicates += files.size() - 1;
    for (std::size_t i = 1; i < files.size(); ++i) wasted += files[i].at("size").to_number<std::uint64_t>();
  }
  EXPECT_EQ(groups.size(), again.at("duplicate_groups").as_array().size());
  EXPECT_EQ(duplicates, again.at("total_duplicates").to_number<std::uint64_t>());
  EXPECT_EQ(wasted, again.at("wasted_space").to_number<std::uint64_t>());
}

TEST(StoredResult, RemovedFilesLeaveTheirGroupsAndTheTotals) {
  const std::string result =
      R"({"total_files_scanned":6,"duplicate_groups":[)"
      R"({"group_id":"group-1","files":[{"id":"a","size":5},{"id":"b","size":5},{"id":"c","size":5}]},)"
      R"({"group_id":"group-2","files":[{"id":"d","size":7},{"id":"e","size":7}]}],)"
      R"("total_duplicates":3,"wasted_space":17,"scan_mode":"quick","skipped_folders":0})";
  const auto pruned = js::parse(without_files(result, {"b", "e"})).as_object();
  EXPECT_EQ(js::serialize(pruned.at("duplicate_groups")),
            R"([{"group_id":"group-1","files":[{"id":"a","size":5},{"id":"c","size":5}]}])");
  EXPECT_EQ(pruned.at("total_duplicates"), 1);
  EXPECT_EQ(pruned.at("wasted_space"), 5);
  EXPECT_EQ(pruned.at("total_files_scanned"), 4);
  EXPECT_EQ(without_files("not json", {"a"}), "not json");
}

TEST(StoredResult, IsCutAtItsGroupsWhateverItsSpacingAndStrings) {
  const std::string group_1 =
      R"({"group_id":"group-1","files":[{"id":"a","name":"x}]\"{[.txt","size":5,"path":"/drive/root:","last_modified":"t","mime_type":"m","download_url":null,"hash":"h"}]})";
  const std::string group_2 = R"({ "files" : [ ] , "match_type" : "hash" })";
  const std::string text = "\n { \"scan_mode\" : \"deep\", \"duplicate_groups\" : [ " + group_1 + " ,\n" + group_2 +
                           " ], \"total_files_scanned\" : 12 , \"nested\": {\"a\": [1, {\"b\": \"]\"}]} } ";
  auto parts = split_result(text);
  ASSERT_TRUE(parts) << parts.error();
  EXPECT_EQ(parts->files, 12u);
  ASSERT_EQ(parts->groups.size(), 2u);
  EXPECT_EQ(text.substr(parts->groups[0].first, parts->groups[0].second), group_1);
  EXPECT_EQ(text.substr(parts->groups[1].first, parts->groups[1].second), group_2);
  auto files = group_files(group_1);
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].name, "x}]\"{[.txt");
  EXPECT_EQ((*files)[0].size, 5u);
  EXPECT_FALSE((*files)[0].download_url);
  EXPECT_EQ((*files)[0].hash, "h");

  auto empty = split_result(R"({"duplicate_groups":[],"total_files_scanned":0})");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->groups.empty());
}

TEST(StoredResult, TextThatIsNoResultIsRefused) {
  const std::string good = R"({"total_files_scanned":2,"duplicate_groups":[{"files":[]},{"files":[]}]})";
  ASSERT_TRUE(split_result(good));
  const std::string texts[] = {
      "",
      "[]",
      "not json",
      good.substr(0, good.size() - 1),                                  // cut short
      good.substr(0, good.size() / 2),                                  // cut inside a group
      good + "x",                                                       // something after it
      R"({"total_files_scanned":2})",                                   // no groups
      R"({"total_files_scanned":2,"duplicate_groups":{}})",             // groups that are no list
      R"({"total_files_scanned":2,"duplicate_groups":[1,2]})",          // groups that are no objects
      R"({"total_files_scanned":"2","duplicate_groups":[]})",           // a count that is no number
      R"({"duplicate_groups":[],"total_files_scanned":-1})",            // nor a count
      R"({"total_files_scanned":2,"duplicate_groups":[{"files":[]]})",  // brackets that do not pair
      R"({"total_files_scanned":2,"duplicate_groups":[{"a":"\"}]})",    // a string left open
      R"({"total_files_scanned":2,"duplicate_groups":[]],"x":1})",
      R"({"total_files_scanned":2,,"duplicate_groups":[]})",
      std::string(100000, '['),
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    EXPECT_FALSE(split_result(text));
  }
  const std::string groups[] = {
      R"({"files":[{"id":"a","name":"n","size":1,"path":"p","last_modified":"t","mime_type":"m"}]})",  // complete
      R"({"files":[{"name":"n","size":1,"path":"p","last_modified":"t","mime_type":"m"}]})",
      R"({"files":[{"id":"a","name":"n","size":"1","path":"p","last_modified":"t","mime_type":"m"}]})",
      R"({"files":[{"id":"a","name":"n","size":1,"path":"p","last_modified":"t","mime_type":"m","hash":5}]})",
      R"({"files":[{"id":"","name":"n","size":1,"path":"p","last_modified":"t","mime_type":"m"}]})",
      R"({"files":{}})",
      R"({"files":[1]})",
      R"({"files":[]} x)",
  };
  EXPECT_TRUE(group_files(groups[0]));
  for (std::size_t i = 1; i < std::size(groups); ++i) {
    SCOPED_TRACE(groups[i]);
    EXPECT_FALSE(group_files(groups[i]));
  }
}

}  // namespace
}  // namespace dupewise::index

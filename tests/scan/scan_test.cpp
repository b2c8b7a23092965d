#include "scan/scan.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <future>
#include <mutex>
#include <thread>

#include "support/fake_services.hpp"
#include "support/test_platform.hpp"

namespace dupewise::scan {
namespace {

using test_support::FakeServices;
namespace js = boost::json;

struct Event {
  std::string name;
  js::value payload;
};

class Recorder final : public shell::EventSink {
 public:
  void deliver(std::string_view name, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), js::parse(payload)});
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Event> named(std::string_view name) const {
    std::vector<Event> out;
    for (auto& e : events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// Scans against one fake Graph shared by the suite, reset before every test.
class ScanTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = std::make_unique<FakeServices>(); }
  static void TearDownTestSuite() { fake_.reset(); }

  ScanTest() {
    fake().reset();
    settings.graph_url = fake().graph_url();
    events.add_sink(recorder);
    graph::RetryPolicy quick;
    quick.second = std::chrono::milliseconds(10);
    register_scan_commands(table, quick);
  }
  ~ScanTest() override { runtime.join(); }

  static FakeServices& fake() { return *fake_; }

  std::future<shell::Answer> start(std::string_view name, const js::object& args) {
    auto promise = std::make_shared<std::promise<shell::Answer>>();
    auto future = promise->get_future();
    table.dispatch(context, name, args, [promise](shell::Answer answer) { promise->set_value(std::move(answer)); });
    return future;
  }
  js::object scan(std::string_view mode, const std::vector<std::string>& ids) {
    js::array folder_ids;
    for (const auto& id : ids) folder_ids.emplace_back(id);
    auto answer = start(mode, js::object{{"token", "test-token"}, {"folderIds", folder_ids}}).get();
    EXPECT_TRUE(answer.ok()) << answer.error();
    return answer ? js::parse(answer.value()).as_object() : js::object{};
  }
  std::string root() const { return fake().item_id("/"); }

  // Ids per group, in the result's order.
  static std::vector<std::vector<std::string>> group_names(const js::object& result) {
    std::vector<std::vector<std::string>> out;
    for (const auto& g : result.at("duplicate_groups").as_array()) {
      auto& names = out.emplace_back();
      for (const auto& f : g.at("files").as_array()) names.emplace_back(f.at("name").as_string());
    }
    return out;
  }

  runtime::Runtime runtime{2};
  Settings settings = Settings::defaults();
  shell::Events events;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  test_support::TestPlatform platform;
  ScanState scan_state;
  shell::Context context{settings, events, platform, scan_state, runtime.executor()};
  shell::CommandTable table;

 private:
  static std::unique_ptr<FakeServices> fake_;
};

std::unique_ptr<FakeServices> ScanTest::fake_;

js::value file(std::string name, std::uint64_t size, std::string content = {}, std::string hashes = "both") {
  js::object f{{"name", name}, {"size", size}, {"hashes", hashes}};
  if (!content.empty()) f["content"] = content;
  return f;
}
js::value folder(std::string name, js::array children) { return js::object{{"name", name}, {"children", children}}; }

TEST_F(ScanTest, QuickScanGroupsByNameIgnoringCaseAndSize) {
  fake().load_drive(js::array{
      folder("Photos", {file("Photo.JPG", 100, "p1"), file("other.jpg", 100, "o")}),
      folder("Backup", {file("photo.jpg", 100, "p2"), file("PHOTO.jpg", 100, "p3"), file("other.jpg", 101, "o2")}),
      js::object{{"name", "Notebook"}, {"package", "oneNote"}}});
  auto result = scan("quick_scan", {root()});

  EXPECT_EQ(result.at("total_files_scanned"), 5);
  EXPECT_EQ(group_names(result), (std::vector<std::vector<std::string>>{{"Photo.JPG", "photo.jpg", "PHOTO.jpg"}}));
  EXPECT_EQ(result.at("total_duplicates"), 2);
  EXPECT_EQ(result.at("wasted_space"), 200);
  EXPECT_EQ(result.at("scan_mode"), "quick");
  EXPECT_EQ(result.at("skipped_folders"), 0);
  std::vector<std::string> keys;
  for (const auto& [key, value] : result) keys.emplace_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"total_files_scanned", "duplicate_groups", "total_duplicates",
                                            "wasted_space", "scan_mode", "skipped_folders"}));

  auto all = recorder->events();
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(js::serialize(all.front().payload),
            R"({"current":0,"total":0,"phase":"listing","message":"Listing files and grouping duplicates..."})");
  EXPECT_EQ(js::serialize(all.back().payload),
            R"({"current":5,"total":5,"phase":"complete","message":"Quick scan complete!"})");
  auto found = recorder->named(kDuplicateFound);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].payload.at("files").as_array().size(), 2u);
  auto updated = recorder->named(kDuplicateUpdated);
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].payload, result.at("duplicate_groups").at(0));
}

TEST_F(ScanTest, DeepScanGroupsBySizeAndHashAndCountsFilesWithoutHash) {
  fake().load_drive(js::array{file("report.pdf", 10, "same"), file("copy of report.pdf", 10, "same"),
                              file("a.txt", 4, "one"),
                              folder("x", {file("a.txt", 4, "two"), file("empty1", 0, "e"), file("empty2", 0, "e"),
                                           file("nohash1", 7, "n", "none"), file("nohash2", 7, "n", "none"),
                                           file("sha-only", 10, "same", "sha1")})});
  auto result = scan("deep_scan", {root()});
  EXPECT_EQ(result.at("total_files_scanned"), 9);
  EXPECT_EQ(group_names(result),
            (std::vector<std::vector<std::string>>{{"report.pdf", "copy of report.pdf"}, {"empty1", "empty2"}}));
  EXPECT_EQ(result.at("duplicate_groups").at(0).at("match_type"), "hash");
  EXPECT_EQ(result.at("scan_mode"), "deep");
  EXPECT_EQ(js::serialize(recorder->events().back().payload),
            R"({"current":9,"total":9,"phase":"complete","message":"Instant deep scan complete!"})");
  EXPECT_EQ(recorder->events().front().payload.at("message"), "Listing files and grouping duplicates by hash...");
}

TEST_F(ScanTest, EmptySelectionMakesNoRequest) {
  auto result = scan("quick_scan", {});
  EXPECT_EQ(
      js::serialize(result),
      R"({"total_files_scanned":0,"duplicate_groups":[],"total_duplicates":0,"wasted_space":0,"scan_mode":"quick","skipped_folders":0})");
  EXPECT_TRUE(fake().requests().empty());
  EXPECT_EQ(recorder->named(kScanProgress).size(), 2u);
}

TEST_F(ScanTest, ProgressEveryFiftiethFileAcrossPages) {
  js::array files;
  for (int i = 0; i < 1000; ++i) files.push_back(file("f" + std::to_string(i), 1, "c" + std::to_string(i)));
  fake().load_drive(js::array{folder("big", files)});
  auto big = fake().item_id("/big");
  fake().set_page_size(big, 999);
  auto result = scan("quick_scan", {big});
  EXPECT_EQ(result.at("total_files_scanned"), 1000);
  auto progress = recorder->named(kScanProgress);
  ASSERT_EQ(progress.size(), 22u);  // start, 20 while listing, complete
  for (int i = 1; i <= 20; ++i) {
    EXPECT_EQ(progress[i].payload.at("current"), 50 * i);
    EXPECT_EQ(progress[i].payload.at("total"), 0);
    EXPECT_EQ(progress[i].payload.at("message"), js::value("Scanning... Found " + std::to_string(50 * i) + " files"));
  }
  auto requests = fake().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].at("path"), js::value("/v1.0/me/drive/items/" + big + "/children?$top=999"));
  EXPECT_NE(requests[1].at("path").as_string().find("skiptoken"), js::string::npos);
  EXPECT_EQ(requests[1].at("headers").at("Authorization"), "Bearer test-token");
}

TEST_F(ScanTest, OverlappingPicksNeverGroupAFileWithItself) {
  fake().load_drive(js::array{folder("a", {file("x.txt", 3, "x"), folder("b", {file("y.txt", 3, "y")})}),
                              folder("c", {file("y.txt", 3, "y2")})});
  auto result = scan("quick_scan", {root(), fake().item_id("/a")});
  EXPECT_EQ(result.at("total_files_scanned"), 5);  // the repeated files still count as listed
  EXPECT_EQ(group_names(result), (std::vector<std::vector<std::string>>{{"y.txt", "y.txt"}}));
}

TEST_F(ScanTest, PickedFilesAreReadThemselves) {
  fake().load_drive(js::array{folder("a", {file("song.mp3", 9, "s")}), folder("b", {file("Song.MP3", 9, "s")})});
  auto result = scan("quick_scan", {fake().item_id("/a/song.mp3"), fake().item_id("/b/Song.MP3")});
  EXPECT_EQ(result.at("total_files_scanned"), 2);
  EXPECT_EQ(group_names(result), (std::vector<std::vector<std::string>>{{"song.mp3", "Song.MP3"}}));
  EXPECT_EQ(result.at("skipped_folders"), 0);
}

TEST_F(ScanTest, FoldersNotReadInFullAreCounted) {
  fake().load_drive(js::array{folder("ok", {file("a", 1, "a")}), folder("denied", {file("b", 1, "b")}),
                              folder("gone", {file("c", 1, "c")}), folder("html", {file("d", 1, "d")})});
  fake().canned("GET", "/v1.0/me/drive/items/" + fake().item_id("/denied") + "/children*",
                js::object{{"status", 401}, {"json", js::object{{"error", js::object{{"code", "x"}}}}}});
  fake().canned("GET", "/v1.0/me/drive/items/" + fake().item_id("/gone") + "/children*",
                js::object{{"status", 404}, {"json", js::object{{"error", js::object{{"code", "itemNotFound"}}}}}});
  fake().canned("GET", "/v1.0/me/drive/items/" + fake().item_id("/html") + "/children*",
                js::object{{"status", 500}, {"body", "<html>oops</html>"}});
  auto result = scan("quick_scan", {root()});
  EXPECT_EQ(result.at("total_files_scanned"), 1);
  EXPECT_EQ(result.at("skipped_folders"), 3);
}

TEST_F(ScanTest, ThrottledPagesAreRetried) {
  fake().load_drive(js::array{folder("f", {file("a", 1, "a"), file("A", 1, "b")})});
  auto f = fake().item_id("/f");
  fake().canned("GET", "/v1.0/me/drive/items/" + f + "/children*",
                js::array{js::object{{"status", 429}, {"headers", js::object{{"Retry-After", "0"}}}},
                          js::object{{"status", 503}}});
  auto result = scan("quick_scan", {root()});
  EXPECT_EQ(result.at("total_files_scanned"), 2);
  EXPECT_EQ(result.at("skipped_folders"), 0);
  EXPECT_EQ(fake().requests().size(), 4u);
}

TEST_F(ScanTest, RefusedTokenGivesAnEmptyResult) {
  fake().load_drive(js::array{file("a", 1, "a")});
  auto answer = start("deep_scan", js::object{{"token", "expired"}, {"folderIds", js::array{root()}}}).get();
  ASSERT_TRUE(answer.ok());
  auto result = js::parse(answer.value());
  EXPECT_EQ(result.at("total_files_scanned"), 0);
  EXPECT_EQ(result.at("skipped_folders"), 1);
}

TEST_F(ScanTest, NextLinkToAnotherHostIsNotFollowed) {
  fake().load_drive(js::array{folder("f", {file("a", 1, "a")})});
  auto f = fake().item_id("/f");
  fake().canned("GET", "/v1.0/me/drive/items/" + f + "/children*",
                js::object{{"status", 200},
                           {"json", js::object{{"value", js::array{}},
                                               {"@odata.nextLink", "https://contoso.sharepoint.com/v1.0/next"}}}});
  auto result = scan("quick_scan", {f});
  EXPECT_EQ(result.at("skipped_folders"), 1);
  EXPECT_EQ(fake().requests().size(), 1u);
}

TEST_F(ScanTest, IdsTravelAsOnePathSegment) {
  fake().load_drive(
      js::array{js::object{{"name", "odd"}, {"id", "a/b?c#d e%"}, {"children", js::array{file("z", 1)}}}});
  auto result = scan("quick_scan", {"a/b?c#d e%"});
  EXPECT_EQ(result.at("total_files_scanned"), 1);
  EXPECT_EQ(fake().requests().at(0).at("path"), "/v1.0/me/drive/items/a%2Fb%3Fc%23d%20e%25/children?$top=999");
}

TEST_F(ScanTest, MistypedArgumentsStartNoScan) {
  auto answer = start("quick_scan", js::object{{"token", "t"}, {"folderIds", "abc"}}).get();
  EXPECT_EQ(answer.error(),
            "invalid args `folderIds` for command `quick_scan`: invalid type: string \"abc\", expected a sequence");
  EXPECT_TRUE(recorder->events().empty());
}

TEST_F(ScanTest, CancelStopsTheScanWhichStillAnswers) {
  fake().generate(200, 4000, 0.2, 7);
  fake().set_delay_ms(20);
  auto future = start("quick_scan", js::object{{"token", "test-token"}, {"folderIds", js::array{root()}}});
  while (recorder->named(kScanProgress).size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::promise<shell::Answer> cancelled;
  table.dispatch(context, "cancel_scan", {}, [&](shell::Answer a) { cancelled.set_value(std::move(a)); });
  EXPECT_EQ(cancelled.get_future().get().value(), "null");
  auto answer = future.get();
  ASSERT_TRUE(answer.ok());
  auto result = js::parse(answer.value()).as_object();
  EXPECT_LT(result.at("total_files_scanned").as_int64(), 4000);
  auto progress = recorder->named(kScanProgress);
  EXPECT_EQ(progress.back().payload.at("phase"), "complete");
  bool saw_cancelled = false;
  for (const auto& p : progress) saw_cancelled |= p.payload.at("phase") == "cancelled";
  EXPECT_TRUE(saw_cancelled);

  // The next scan clears the flag and runs in full, numbering groups from 1 again.
  fake().set_delay_ms(0);
  auto again = scan("quick_scan", {root()});
  EXPECT_EQ(again.at("total_files_scanned"), 4000);
  EXPECT_EQ(again.at("duplicate_groups").at(0).at("group_id"), "group-1");
}

TEST_F(ScanTest, GrowingGroupsAreAnnouncedAtMostEveryTenthOfASecond) {
  js::array copies;
  for (int i = 0; i < 40; ++i) {
    js::array inner;
    for (int j = 0; j < 50; ++j) inner.push_back(file("desktop.ini", 0, "same"));
    copies.push_back(folder("f" + std::to_string(i), inner));
  }
  fake().load_drive(copies);
  fake().set_delay_ms(5);
  const auto started = std::chrono::steady_clock::now();
  auto result = scan("deep_scan", {root()});
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.at("total_files_scanned"), 2000) << js::serialize(result.at("skipped_folders"));
  ASSERT_EQ(group_names(result).size(), 1u);
  EXPECT_EQ(group_names(result)[0].size(), 2000u);
  auto updated = recorder->named(kDuplicateUpdated);
  ASSERT_FALSE(updated.empty());
  EXPECT_LE(updated.size(), static_cast<std::size_t>(elapsed / std::chrono::milliseconds(100)) + 2);
  EXPECT_EQ(updated.back().payload, result.at("duplicate_groups").at(0));
}

}  // namespace
}  // namespace dupewise::scan

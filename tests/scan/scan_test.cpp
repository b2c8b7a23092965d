/*
 * Drives the scan commands against a fake Graph service and checks three things: the result JSON,
 * the events recorded along the way, and the requests the fake logged. Each test builds a fresh
 * fixture. It has its own runtime, settings aimed at the fake, a Recorder sink, and a command
 * table with the scan commands registered. One FakeServices is shared by the whole suite and reset
 * per fixture. Scans start in one of two ways. Through the table (start/scan) they use a 10 ms
 * retry "second". Straight through run_scan (start_direct/scan_direct) they take a caller's retry
 * policy and cancel flag.
 */
#include "scan/scan.hpp"
#include "scan/commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_from.hpp>
#include <future>
#include <mutex>
#include <thread>

#include "support/fake_services.hpp"
#include "support/test_platform.hpp"

namespace dupewise::scan {
namespace {

using test_support::FakeServices;
namespace js = boost::json;

// One delivered event: its name, and its payload already parsed into JSON.
struct Event {
  std::string name;
  js::value payload;
};

// Event sink that keeps every event in arrival order. Tests poll it from their own thread while
// the scan is still delivering, so every access goes through the mutex.
class Recorder final : public shell::EventSink {
 public:
  void deliver(std::string_view name, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    // The payload is parsed on arrival, so a payload that is not JSON throws here rather than
    // later when a test reads it.
    events_.push_back({std::string(name), js::parse(payload)});
  }
  // Returns a copy taken under the lock, so callers can loop over it while new events keep
  // arriving.
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Filters a snapshot from events(), keeping the order of arrival. The lock is held only while
  // that copy is made.
  std::vector<Event> named(std::string_view name) const {
    std::vector<Event> out;
    for (auto& e : events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// Scans against one fake Graph shared by the suite, reset before every test.
class ScanTest : public ::testing::Test {
 protected:
  // Starts the fake once for the suite. Each fixture resets it instead of restarting it.
  static void SetUpTestSuite() { fake_ = std::make_unique<FakeServices>(); }
  static void TearDownTestSuite() { fake_.reset(); }

  // The order matters: the fake is reset before its URL is read. With quick.second at 10 ms, a
  // Retry-After of "20" in a table-dispatched scan is waited out in about 200 ms. The ScanState is
  // shared by every command of this table, including cancel_scan.
  ScanTest() {
    fake().reset();
    settings.graph_url = fake().graph_url();
    events.add_sink(recorder);
    graph::RetryPolicy quick;
    quick.second = std::chrono::milliseconds(10);
    register_scan_commands(table, std::make_shared<ScanState>(), quick);
  }
  // Joining in the destructor body lets spawned coroutines finish before any member they use
  // (events, recorder, table) is destroyed.
  ~ScanTest() override { runtime.join(); }

  static FakeServices& fake() { return *fake_; }

  // The promise sits behind a shared_ptr because the answer callback can run after this call
  // returns, on a runtime thread. get() on the future blocks until it does.
  std::future<shell::Answer> start(std::string_view name, const js::object& args) {
    auto promise = std::make_shared<std::promise<shell::Answer>>();
    auto future = promise->get_future();
    table.dispatch(context, name, args, [promise](shell::Answer answer) { promise->set_value(std::move(answer)); });
    return future;
  }
  // Turns the ids into the {token, folderIds} arguments. On an error answer it records a failure
  // and returns an empty object, so later lookups in that test throw instead of reading garbage.
  js::object scan(std::string_view mode, const std::vector<std::string>& ids) {
    js::array folder_ids;
    for (const auto& id : ids) folder_ids.emplace_back(id);
    auto answer = start(mode, js::object{{"token", "test-token"}, {"folderIds", folder_ids}}).get();
    EXPECT_TRUE(answer.ok()) << answer.error();
    return answer ? js::parse(answer.value()).as_object() : js::object{};
  }
  // The item id the fake gives the drive root.
  std::string root() const { return fake().item_id("/"); }

  // A quick scan run directly, with its own retry policy and cancel flag.
  std::future<Result<ScanAnswer>> start_direct(std::vector<std::string> ids, graph::RetryPolicy retry,
                                               std::shared_ptr<std::atomic<bool>> cancel) {
    // Bypasses the command table: run_scan is spawned detached on the runtime's executor, always
    // in quick mode. The promise carries its answer back to the calling thread.
    auto promise = std::make_shared<std::promise<Result<ScanAnswer>>>();
    auto future = promise->get_future();
    // Forwards run_scan's events into the fixture's Events, so the Recorder sees them as it does
    // for table scans. It captures this, which the destructor's join keeps valid.
    Emit emit = [this](std::string_view event, std::string payload) { events.emit(event, payload); };
    ScanRequest request{Mode::quick, fake().graph_url(), "test-token", std::move(ids)};
    boost::asio::co_spawn(
        runtime.executor(),
        [promise, request = std::move(request), cancel, emit, retry]() mutable -> runtime::Task<void> {
          auto answer = co_await run_scan(std::move(request), cancel, emit, retry);
          promise->set_value(std::move(answer));
        },
        boost::asio::detached);
    return future;
  }
  // Always passes a fresh, unset cancel flag.
  js::object scan_direct(std::vector<std::string> ids, graph::RetryPolicy retry) {
    auto answer = start_direct(std::move(ids), retry, std::make_shared<std::atomic<bool>>(false)).get();
    EXPECT_TRUE(answer.ok()) << answer.error();
    return answer ? js::parse(answer->json).as_object() : js::object{};
  }
  // Recorded request paths, in arrival order.
  static std::vector<std::string> paths() {
    // Reads the path of every request the fake recorded since its last reset or clear_requests().
    std::vector<std::string> out;
    for (const auto& r : fake().requests()) out.emplace_back(r.at("path").as_string());
    return out;
  }
  // Linear search over the scan-progress messages recorded so far.
  bool saw_progress(std::string_view message) const {
    for (const auto& p : recorder->named(kScanProgress)) {
      if (p.payload.at("message").as_string() == message) return true;
    }
    return false;
  }

  // Ids per group, in the result's order.
  static std::vector<std::vector<std::string>> group_names(const js::object& result) {
    // Groups are read by file name, not id, in the order the result lists them.
    std::vector<std::vector<std::string>> out;
    for (const auto& g : result.at("duplicate_groups").as_array()) {
      auto& names = out.emplace_back();
      for (const auto& f : g.at("files").as_array()) names.emplace_back(f.at("name").as_string());
    }
    return out;
  }

  // The same, each group's names and the groups sorted: for folders listed at the same time,
  // whose order of arrival is not defined.
  static std::vector<std::vector<std::string>> sorted_group_names(const js::object& result) {
    // Sorting both levels makes, for example, {{"photo.jpg","PHOTO.jpg"}} compare equal however
    // the listings interleaved.
    auto groups = group_names(result);
    for (auto& names : groups) std::sort(names.begin(), names.end());
    std::sort(groups.begin(), groups.end());
    return groups;
  }

  // Declared before context, whose initializer calls runtime.executor(). Members are built in
  // declaration order.
  runtime::Runtime runtime{2};
  Settings settings = Settings::defaults();
  shell::Events events;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  test_support::TestPlatform platform;
  shell::Context context{settings, events, platform, runtime.executor()};
  shell::CommandTable table;

 private:
  static std::unique_ptr<FakeServices> fake_;
};

// Out-of-class definition of the static fixture member.
std::unique_ptr<FakeServices> ScanTest::fake_;

// The hashes string is handed to the fake as is. The tests use "both", "sha1" and "none". A
// "content" key is added only for non-empty content, so file("f", 1) has none.
js::value file(std::string name, std::uint64_t size, std::string content = {}, std::string hashes = "both") {
  js::object f{{"name", name}, {"size", size}, {"hashes", hashes}};
  if (!content.empty()) f["content"] = content;
  return f;
}
// A folder node whose children the fake lists as its contents.
js::value folder(std::string name, js::array children) { return js::object{{"name", name}, {"children", children}}; }

// The three spellings of photo.jpg share size 100 and group together. The two other.jpg files
// differ in size (100 and 101) and stay apart. The OneNote package is not a file, so 5 files are
// counted. Duplicates are 3 − 1 = 2, and the waste is 2 × 100 = 200.
TEST_F(ScanTest, QuickScanGroupsByNameIgnoringCaseAndSize) {
  fake().load_drive(js::array{
      folder("Photos", {file("Photo.JPG", 100, "p"), file("other.jpg", 100, "o")}),
      folder("Backup", {file("photo.jpg", 100, "p"), file("PHOTO.jpg", 100, "p"), file("other.jpg", 101, "o2")}),
      js::object{{"name", "Notebook"}, {"package", "oneNote"}}});
  auto result = scan("quick_scan", {root()});

  EXPECT_EQ(result.at("total_files_scanned"), 5);
  // Photos and Backup are listed at the same time: which of them answers first is not defined.
  EXPECT_EQ(sorted_group_names(result),
            (std::vector<std::vector<std::string>>{{"PHOTO.jpg", "Photo.JPG", "photo.jpg"}}));
  EXPECT_EQ(result.at("total_duplicates"), 2);
  EXPECT_EQ(result.at("wasted_space"), 200);
  EXPECT_EQ(result.at("scan_mode"), "quick");
  EXPECT_EQ(result.at("skipped_folders"), 0);
  // Boost JSON objects keep insertion order, so this pins the field order of the result.
  std::vector<std::string> keys;
  for (const auto& [key, value] : result) keys.emplace_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"total_files_scanned", "duplicate_groups", "total_duplicates",
                                            "wasted_space", "scan_mode", "skipped_folders"}));

  // The first event is the listing progress with zeros. The last is "complete" with current and
  // total both equal to the 5 files.
  auto all = recorder->events();
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(js::serialize(all.front().payload),
            R"({"current":0,"total":0,"phase":"listing","message":"Listing files and grouping duplicates..."})");
  EXPECT_EQ(js::serialize(all.back().payload),
            R"({"current":5,"total":5,"phase":"complete","message":"Quick scan complete!"})");
  // The group is announced once when it reaches two files. One update follows, which must equal
  // the final three-file group.
  auto found = recorder->named(kDuplicateFound);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].payload.at("files").as_array().size(), 2u);
  auto updated = recorder->named(kDuplicateUpdated);
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].payload, result.at("duplicate_groups").at(0));
}

// Nine files are counted: report, its copy, two a.txt, two empties, two without hashes, and
// sha-only. Only the report pair groups. The a.txt files differ in content, empty files never
// group, and files without hashes never group. sha-only matches the report's size and content but
// is listed with only a SHA-1, and it stays out of the group.
TEST_F(ScanTest, DeepScanGroupsBySizeAndHashAndCountsFilesWithoutHash) {
  fake().load_drive(js::array{file("report.pdf", 10, "same"), file("copy of report.pdf", 10, "same"),
                              file("a.txt", 4, "one"),
                              folder("x", {file("a.txt", 4, "two"), file("empty1", 0, "e"), file("empty2", 0, "e"),
                                           file("nohash1", 7, "n", "none"), file("nohash2", 7, "n", "none"),
                                           file("sha-only", 10, "same", "sha1")})});
  auto result = scan("deep_scan", {root()});
  EXPECT_EQ(result.at("total_files_scanned"), 9);
  // Empty files are counted but never grouped.
  EXPECT_EQ(group_names(result), (std::vector<std::vector<std::string>>{{"report.pdf", "copy of report.pdf"}}));
  EXPECT_EQ(result.at("duplicate_groups").at(0).at("match_type"), "hash");
  EXPECT_EQ(result.at("scan_mode"), "deep");
  EXPECT_EQ(js::serialize(recorder->events().back().payload),
            R"({"current":9,"total":9,"phase":"complete","message":"Instant deep scan complete!"})");
  EXPECT_EQ(recorder->events().front().payload.at("message"), "Listing files and grouping duplicates by hash...");
}

// Equal names and sizes are evidence of a copy, hashes that differ are proof of none; empty files
// free nothing when removed.
TEST_F(ScanTest, QuickScanKeepsApartWhatTheHashesTellApartAndLeavesEmptyFilesAlone) {
  // A's report has different content from B's and C's, so only B's and C's copies (50 bytes)
  // group. The notes.txt pair has no hashes and groups by name and size (9 bytes). The empty
  // desktop.ini files do not group. Waste is 50 + 9 = 59 from 7 files counted.
  fake().load_drive(js::array{
      folder("A",
             {file("report.docx", 50, "first draft"), file("desktop.ini", 0, "e"), file("notes.txt", 9, "n", "none")}),
      folder("B", {file("Report.docx", 50, "final"), file("desktop.ini", 0, "e"), file("notes.txt", 9, "n2", "none")}),
      folder("C", {file("report.docx", 50, "final")})});
  auto result = scan("quick_scan", {root()});
  EXPECT_EQ(result.at("total_files_scanned"), 7);
  EXPECT_EQ(sorted_group_names(result),
            (std::vector<std::vector<std::string>>{{"Report.docx", "report.docx"}, {"notes.txt", "notes.txt"}}));
  EXPECT_EQ(result.at("wasted_space"), 59);
}

// With nothing picked, the result is all zeros, no request reaches the fake, and only the start
// and complete progress events are sent.
TEST_F(ScanTest, EmptySelectionMakesNoRequest) {
  auto result = scan("quick_scan", {});
  EXPECT_EQ(
      js::serialize(result),
      R"({"total_files_scanned":0,"duplicate_groups":[],"total_duplicates":0,"wasted_space":0,"scan_mode":"quick","skipped_folders":0})");
  EXPECT_TRUE(fake().requests().empty());
  EXPECT_EQ(recorder->named(kScanProgress).size(), 2u);
}

// The fake pages at 999 items, so 1000 files take two requests, the second following a skiptoken.
// Progress comes every 50 files, which gives 20 events with total 0, plus start and complete, for
// 22.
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

// Picking root and /a overlaps: a's files are counted once, giving 3. The y.txt group holds
// /a/b/y.txt and /c/y.txt, never one file twice.
TEST_F(ScanTest, OverlappingPicksNeverGroupAFileWithItself) {
  fake().load_drive(js::array{folder("a", {file("x.txt", 3, "x"), folder("b", {file("y.txt", 3, "y")})}),
                              folder("c", {file("y.txt", 3, "y")})});
  auto result = scan("quick_scan", {root(), fake().item_id("/a")});
  EXPECT_EQ(result.at("total_files_scanned"), 3);  // each distinct file once
  EXPECT_EQ(group_names(result), (std::vector<std::vector<std::string>>{{"y.txt", "y.txt"}}));
}

// "root" as a literal id and root() both reach the drive root. In every order of picks, S is
// listed once and 3 files are counted.
TEST_F(ScanTest, AFolderPickedAgainOrInsideAnotherPickIsListedOnce) {
  fake().load_drive(js::array{folder("S", {file("a", 1, "a"), folder("T", {file("b", 1, "b")})}), file("c", 1, "c")});
  const auto s = fake().item_id("/S");
  const auto t = fake().item_id("/S/T");
  for (const auto& picks : std::vector<std::vector<std::string>>{
           {"root", s, s}, {s, "root", s}, {t, s, root(), "root"}, {fake().item_id("/c"), "root"}}) {
    SCOPED_TRACE(js::serialize(js::value_from(picks)));
    fake().clear_requests();
    auto result = scan("quick_scan", picks);
    EXPECT_EQ(result.at("total_files_scanned"), 3);
    EXPECT_EQ(result.at("skipped_folders"), 0);
    std::size_t s_listings = 0;
    for (const auto& path : paths()) s_listings += path.starts_with("/v1.0/me/drive/items/" + s + "/children");
    EXPECT_EQ(s_listings, 1u);
  }
}

// Canned pages whose next links loop back. Each page contributes one file, with an id made from
// the last three characters of its path ("999" or "two"). Once a loop is seen, f counts as
// skipped. The requests are then f's distinct pages plus g's single listing.
TEST_F(ScanTest, ANextLinkBackToAPageAlreadyReadEndsTheFolder) {
  fake().load_drive(js::array{folder("f", {file("a", 1, "a")}), folder("g", {file("b", 1, "b")})});
  const auto f = fake().item_id("/f");
  const std::string first = "/v1.0/me/drive/items/" + f + "/children?$top=999";
  const std::string second = "/v1.0/me/drive/items/" + f + "/children?$top=999&$skiptoken=two";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> pages;  // path -> its next link (a path)
    std::size_t requests;
  };
  const Case cases[] = {
      {"ItsOwnAddress", {{first, first}}, 1},
      {"TwoPagesInACircle", {{first, second}, {second, first}}, 2},
      {"SecondPageRepeatsItself", {{first, second}, {second, second}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the canned answers of the previous case.
    fake().control("DELETE", "canned");
    for (const auto& [path, next] : c.pages) {
      js::object page{{"value", js::array{js::object{{"id", "file-" + path.substr(path.size() - 3)},
                                                     {"name", "x" + path.substr(path.size() - 3)},
                                                     {"size", 1},
                                                     {"file", js::object{}}}}},
                      {"@odata.nextLink", fake().base_url() + next}};
      // "repeat" lets each page be served more than once, so a scan that kept following the loop
      // would show it in the request count.
      fake().canned("GET", path, js::object{{"status", 200}, {"json", page}, {"repeat", 5}});
    }
    fake().clear_requests();
    auto result = scan("quick_scan", {f, fake().item_id("/g")});
    EXPECT_EQ(result.at("skipped_folders"), 1);
    EXPECT_EQ(result.at("total_files_scanned"), c.pages.size() + 1);  // each page's file, and g's
    EXPECT_EQ(paths().size(), c.requests + 1);
  }
}

// The empty id is never requested. "." and ".." are percent-encoded to %2E and %2E%2E, so they
// cannot step out of the items segment. Each of those is asked for as children and then as an
// item. f's only entry is a folder without an id, which is skipped without a request.
TEST_F(ScanTest, EmptyAndDotIdsStayInTheirSegment) {
  fake().load_drive(js::array{folder("f", {file("a", 1, "a")})});
  const auto f = fake().item_id("/f");
  // A folder without an id on a page: counted as skipped, never requested.
  js::object no_id{{"name", "no id"}, {"folder", js::object{}}};
  js::object page{{"value", js::array{no_id}}};
  fake().canned("GET", "/v1.0/me/drive/items/" + f + "/children?$top=999", js::object{{"status", 200}, {"json", page}});
  auto result = scan("quick_scan", {"", ".", "..", f});
  EXPECT_EQ(result.at("total_files_scanned"), 0);
  EXPECT_EQ(result.at("skipped_folders"), 4);  // "", "." and ".." (unknown items), the folder without id
  EXPECT_EQ(paths(),
            (std::vector<std::string>{"/v1.0/me/drive/items/%2E/children?$top=999", "/v1.0/me/drive/items/%2E",
                                      "/v1.0/me/drive/items/%2E%2E/children?$top=999", "/v1.0/me/drive/items/%2E%2E",
                                      "/v1.0/me/drive/items/" + f + "/children?$top=999"}));
}

// A 429 with Retry-After 20 under the default retry policy starts a long wait. The cancel must end
// that wait within 500 ms. The scan must still answer ok, with zero files and a final "complete"
// phase, after only the one throttled request.
TEST_F(ScanTest, CancelEndsAThrottleWaitAtOnce) {
  fake().load_drive(js::array{folder("f", {file("a", 1, "a")})});
  const auto f = fake().item_id("/f");
  fake().canned("GET", "/v1.0/me/drive/items/" + f + "/children*",
                js::object{{"status", 429}, {"headers", js::object{{"Retry-After", "20"}}}, {"repeat", 6}});
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto future = start_direct({f}, graph::RetryPolicy{}, cancel);
  const std::string slow_down = "Microsoft Graph asked to slow down; resuming in 20 s...";
  for (int i = 0; i < 500 && !saw_progress(slow_down); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(saw_progress(slow_down));
  for (const auto& p : recorder->named(kScanProgress)) {
    if (p.payload.at("message").as_string() == slow_down) {
      EXPECT_EQ(js::serialize(p.payload),
                R"({"current":0,"total":0,"phase":"listing","message":")" + slow_down + R"("})");
    }
  }
  const auto cancelled_at = std::chrono::steady_clock::now();
  cancel->store(true);
  ASSERT_EQ(future.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::milliseconds(500));
  auto answer = future.get();
  ASSERT_TRUE(answer.ok()) << answer.error();
  auto result = js::parse(answer->json);
  EXPECT_EQ(result.at("total_files_scanned"), 0);
  EXPECT_EQ(recorder->events().back().payload.at("phase"), "complete");
  EXPECT_EQ(fake().requests().size(), 1u);
}

TEST_F(ScanTest, ARetryAfterUpToTenMinutesIsWaitedOut) {
  struct Case {
    const char* retry_after;
    std::size_t requests;  // of the folder's children
  };
  // "600" (ten minutes of 1 ms seconds) is waited out. The twenty-digit value is not read as a
  // number, so the backoff applies instead. Either way f is listed twice: the 429 and the retry
  // that succeeds.
  const Case cases[] = {{"600", 2}, {"99999999999999999999", 2}};  // the second is no number: the backoff
  fake().load_drive(js::array{folder("f", {file("a", 1, "a")})});
  const auto f = fake().item_id("/f");
  graph::RetryPolicy retry;
  retry.second = std::chrono::milliseconds(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.retry_after);
    fake().control("DELETE", "canned");
    fake().clear_requests();
    fake().canned("GET", "/v1.0/me/drive/items/" + f + "/children*",
                  js::object{{"status", 429},
                             {"headers", js::object{{"Retry-After", c.retry_after}}},
                             {"json", js::object{{"error", js::object{{"code", "activityLimitReached"}}}}}});
    auto result = scan_direct({f}, retry);
    EXPECT_EQ(result.at("total_files_scanned"), 1);
    EXPECT_EQ(result.at("skipped_folders"), 0);
    std::size_t listings = 0;
    for (const auto& path : paths()) listings += path.find("/children") != std::string::npos;
    EXPECT_EQ(listings, c.requests);
  }
}

// A Retry-After beyond ten minutes is the pause of every request of the scan, said in progress,
// and a cancel ends it. The pause outlasts the test (a day of 1 ms "seconds" is 86 s): only the
// cancel can end the scan; the waits below are hang guards.
TEST_F(ScanTest, ARetryAfterBeyondTenMinutesPausesTheWholeScanUntilCancelled) {
  // The p/s0..s5 tree, each subfolder with a file "a" and a child t holding "b". s0's 429 arrives
  // before its first-round siblings s1 to s3 answer, so the expected requests are p and s0 to s3,
  // five in all.
  js::array subfolders;
  for (int i = 0; i < 6; ++i) {
    subfolders.push_back(folder("s" + std::to_string(i), {file("a", 1, "a"), folder("t", {file("b", 1, "b")})}));
  }
  fake().load_drive(js::array{folder("p", subfolders)});
  const auto p = fake().item_id("/p");
  const auto s0 = fake().item_id("/p/s0");
  for (const char* retry_after : {"601", "86400"}) {
    SCOPED_TRACE(retry_after);
    fake().control("DELETE", "canned");
    fake().clear_requests();
    // Every answer takes 300 ms but s0's 429 (100 ms): its three siblings of the first round are
    // still in flight when it comes, and their subfolders and the other siblings are still to be listed.
    fake().set_delay_ms(300);
    // s0 answers 429 after 100 ms, while every other answer takes 300 ms. The Retry-After values
    // 601 and 86400 are both beyond ten minutes.
    fake().canned("GET", "/v1.0/me/drive/items/" + s0 + "/children*",
                  js::object{{"status", 429},
                             {"delay_ms", 100},
                             {"headers", js::object{{"Retry-After", retry_after}}},
                             {"json", js::object{{"error", js::object{{"code", "activityLimitReached"}}}}}});
    graph::RetryPolicy retry;
    retry.second = std::chrono::milliseconds(1);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // Counts only the events of this case, since the recorder keeps earlier cases' events.
    const std::size_t events_before = recorder->events().size();
    auto future = start_direct({p}, retry, cancel);
    // The progress message quotes the Retry-After value exactly as sent.
    const std::string slow_down =
        std::string("Microsoft Graph asked to slow down; resuming in ") + retry_after + " s...";
    for (int i = 0; i < 3000 && !saw_progress(slow_down); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(saw_progress(slow_down));
    // Until the siblings in flight have answered: nothing else is sent.
    for (int i = 0; i < 3000 && fake().stats().at("in_flight").as_int64() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // ... and until the scan has taken their pages: the group of s1 to s3's "a" has its three
    // files (an answer the fake has sent may not have been read yet when the cancel comes).
    auto grouped_three = [&] {
      const auto seen = recorder->events();
      for (std::size_t i = events_before; i < seen.size(); ++i) {
        const auto& e = seen[i];
        if ((e.name == kDuplicateFound || e.name == kDuplicateUpdated) &&
            e.payload.at("files").as_array().size() == 3) {
          return true;
        }
      }
      return false;
    };
    for (int i = 0; i < 3000 && !grouped_three(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(grouped_three());
    // Cancel is the only way out of a pause this long, because 86400 × 1 ms is longer than the 60
    // s guard.
    cancel->store(true);
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto answer = future.get();
    ASSERT_TRUE(answer.ok()) << answer.error();
    auto result = js::parse(answer->json);
    // Only the "a" files of s1 to s3 are read. Their t subfolders and s4, s5 are never listed.
    EXPECT_EQ(result.at("total_files_scanned"), 3);  // the files of s1 to s3
    EXPECT_EQ(result.at("skipped_folders"), 0);
    EXPECT_EQ(paths().size(), 5u) << "requests were sent during the pause";  // p and s0 to s3, once each
  }
}

// Eight folders of four subfolders each, with one file in each subfolder: 32 files. f0's 429 asks
// for 1 s, which is 400 ms here. No other request may start between 20 ms and 380 ms after it
// ends; the 20 ms margins absorb timing jitter.
TEST_F(ScanTest, AThrottledAnswerPausesEveryRequestOfTheScan) {
  js::array folders;
  for (int i = 0; i < 8; ++i) {
    js::array inner;
    for (int j = 0; j < 4; ++j) inner.push_back(folder("sub" + std::to_string(j), {file("x", 1, "x")}));
    folders.push_back(folder("f" + std::to_string(i), inner));
  }
  fake().load_drive(folders);
  const auto f0 = fake().item_id("/f0");
  fake().set_delay_ms(10);
  fake().canned("GET", "/v1.0/me/drive/items/" + f0 + "/children*",
                js::object{{"status", 429}, {"headers", js::object{{"Retry-After", "1"}}}, {"delay_ms", 0}});
  graph::RetryPolicy retry;
  retry.second = std::chrono::milliseconds(400);
  auto result = scan_direct({root()}, retry);
  EXPECT_EQ(result.at("total_files_scanned"), 32);
  EXPECT_EQ(result.at("skipped_folders"), 0);
  EXPECT_TRUE(saw_progress("Microsoft Graph asked to slow down; resuming in 1 s..."));
  double throttled_end = -1;
  // The end time kept is that of the last 429 in the fake's request order.
  for (const auto& r : fake().requests()) {
    if (r.at("status") == 429) throttled_end = r.at("end_ms").to_number<double>();
  }
  ASSERT_GE(throttled_end, 0);
  for (const auto& r : fake().requests()) {
    const double start = r.at("start_ms").to_number<double>();
    EXPECT_FALSE(start > throttled_end + 20 && start < throttled_end + 380)
        << "started during the pause: " << r.at("path");
  }
}

// Each folder holds one file "f" plus six subfolders, down to depth 3. That makes 1 + 6 + 36 + 216
// = 259 listings and 259 files.
TEST_F(ScanTest, RequestsInFlightAreCappedWhateverTheTreesShape) {
  auto level = [](int depth, auto& self) -> js::array {
    js::array children{file("f", 1)};
    if (depth == 0) return children;
    for (int i = 0; i < 6; ++i) children.push_back(folder("d" + std::to_string(i), self(depth - 1, self)));
    return children;
  };
  fake().load_drive(level(3, level));  // 1 + 6 + 36 + 216 folders
  fake().set_delay_ms(15);
  auto result = scan("quick_scan", {root()});
  EXPECT_EQ(result.at("total_files_scanned"), 259);
  EXPECT_EQ(result.at("skipped_folders"), 0);
  // The peak in flight must stay under the cap and still reach 8, which shows listings do run side
  // by side.
  const auto peak = fake().stats().at("peak_in_flight").to_number<int>();
  EXPECT_LE(peak, static_cast<int>(graph::kMaxRequestsInFlight));
  EXPECT_GE(peak, 8);
}

TEST_F(ScanTest, UnderARequestBudgetEveryFileIsRead) {
  struct Case {
    const char* name;
    js::object budget;
  };
  // Three budgets the fake enforces: a rate with a burst, a limit on requests in flight, and both
  // together.
  const Case cases[] = {
      {"RateAndBurst", js::object{{"rate", 100}, {"burst", 20}}},
      {"FewInFlight", js::object{{"max_in_flight", 3}}},
      {"Both", js::object{{"rate", 60}, {"burst", 10}, {"max_in_flight", 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake().reset();
    // The generated drive holds the 1500 files expected below.
    fake().generate(150, 1500, 0.1, 3);
    fake().control_json("POST", "budget", c.budget);
    fake().set_delay_ms(5);
    auto result = scan_direct({root()}, graph::RetryPolicy{});
    EXPECT_EQ(result.at("total_files_scanned"), 1500);
    EXPECT_EQ(result.at("skipped_folders"), 0);
    auto stats = fake().stats();
    const double requests = stats.at("count").to_number<double>();
    const auto& by_status = stats.at("by_status").as_object();
    const double throttled = by_status.contains("429") ? by_status.at("429").to_number<double>() : 0;
    // Rarely throttled; the share is a benchmark's figure, this only catches a pacer that ignores
    // the budget (a loaded machine has been seen at 10.1 %).
    EXPECT_LT(throttled, requests * 0.2) << js::serialize(stats);
  }
}

// Ids of files rather than folders are read as those files. The two song files still group by name
// and size.
TEST_F(ScanTest, PickedFilesAreReadThemselves) {
  fake().load_drive(js::array{folder("a", {file("song.mp3", 9, "s")}), folder("b", {file("Song.MP3", 9, "s")})});
  auto result = scan("quick_scan", {fake().item_id("/a/song.mp3"), fake().item_id("/b/Song.MP3")});
  EXPECT_EQ(result.at("total_files_scanned"), 2);
  EXPECT_EQ(group_names(result), (std::vector<std::vector<std::string>>{{"song.mp3", "Song.MP3"}}));
  EXPECT_EQ(result.at("skipped_folders"), 0);
}

// A 401, a 404 and a 500 with an HTML body each count as a skipped folder. Only ok's file is
// counted.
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

// f first answers 429 with Retry-After 0, then 503, then its real listing. With root's listing,
// that is 4 requests, and both files are read.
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

// A token the fake refuses still yields an ok answer: no files, and root counted as skipped.
TEST_F(ScanTest, RefusedTokenGivesAnEmptyResult) {
  fake().load_drive(js::array{file("a", 1, "a")});
  auto answer = start("deep_scan", js::object{{"token", "expired"}, {"folderIds", js::array{root()}}}).get();
  ASSERT_TRUE(answer.ok());
  auto result = js::parse(answer.value());
  EXPECT_EQ(result.at("total_files_scanned"), 0);
  EXPECT_EQ(result.at("skipped_folders"), 1);
}

// A next link to another host is not requested, and the folder counts as skipped.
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

// Each reserved character of the id is escaped: / to %2F, ? to %3F, # to %23, space to %20 and %
// to %25. The whole id stays one segment.
TEST_F(ScanTest, IdsTravelAsOnePathSegment) {
  fake().load_drive(
      js::array{js::object{{"name", "odd"}, {"id", "a/b?c#d e%"}, {"children", js::array{file("z", 1)}}}});
  auto result = scan("quick_scan", {"a/b?c#d e%"});
  EXPECT_EQ(result.at("total_files_scanned"), 1);
  EXPECT_EQ(fake().requests().at(0).at("path"), "/v1.0/me/drive/items/a%2Fb%3Fc%23d%20e%25/children?$top=999");
}

// folderIds must be an array; a string is refused with this message before any event is sent.
TEST_F(ScanTest, MistypedArgumentsStartNoScan) {
  auto answer = start("quick_scan", js::object{{"token", "t"}, {"folderIds", "abc"}}).get();
  EXPECT_EQ(answer.error(),
            "invalid args `folderIds` for command `quick_scan`: invalid type: string \"abc\", expected a sequence");
  EXPECT_TRUE(recorder->events().empty());
}

// The cancel is sent once listing has reported at least once. cancel_scan answers "null". The scan
// still answers ok, with fewer than 4000 files, and its progress shows a "cancelled" phase before
// ending "complete".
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
  // The same table and ScanState run a new scan, so the cancel flag and the group counter must
  // both start over.
  auto again = scan("quick_scan", {root()});
  EXPECT_EQ(again.at("total_files_scanned"), 4000);
  EXPECT_EQ(again.at("duplicate_groups").at(0).at("group_id"), "group-1");
}

// 40 folders of 50 identical one-byte desktop.ini files form a single group of 2000. Updates are
// limited to one per 100 ms of the scan's time, plus 2 for the edges. The last update must equal
// the final group.
TEST_F(ScanTest, GrowingGroupsAreAnnouncedAtMostEveryTenthOfASecond) {
  js::array copies;
  for (int i = 0; i < 40; ++i) {
    js::array inner;
    for (int j = 0; j < 50; ++j) inner.push_back(file("desktop.ini", 1, "same"));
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

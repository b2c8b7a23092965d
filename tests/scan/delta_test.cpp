// Whole-drive scans through Graph's delta feed, against the fake services: the same answer as the
// per-folder listing whatever order the feed takes, the fallback when it is refused, restarts,
// hostile feeds, and a scan that outlives its access token.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "graph/delta.hpp"
#include "graph/tokens.hpp"
#include "scan/scan.hpp"
#include "support/fake_services.hpp"
#include "support/temp_dir.hpp"

namespace dupewise::scan {
namespace {

using test_support::FakeServices;
using test_support::TempDir;
namespace js = boost::json;

// The first request of every delta scan. Tests can a first page at this path, or check that the
// scan began with the feed before falling back.
constexpr std::string_view kDeltaFirst = "/v1.0/me/drive/root/delta?$top=999";

// One FakeServices serves the whole suite and is reset as each test is constructed. The destructor
// joins the runtime in its body, before any member is destroyed, because the emit callback
// captures this and uses mutex_ and messages_.
class DeltaScanTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = std::make_unique<FakeServices>(); }
  static void TearDownTestSuite() { fake_.reset(); }

  DeltaScanTest() { fake().reset(); }
  ~DeltaScanTest() override { runtime.join(); }

  static FakeServices& fake() { return *fake_; }

  struct Run {
    js::object result;
    std::vector<std::string> messages;  // scan-progress messages
  };

  // The promise is shared because the coroutine lambda holds a copy of it. The caller gets the
  // future at once, so it can cancel while the scan runs. Emit is called from the runtime's
  // threads, so it keeps only scan-progress messages and appends them under the lock.
  std::future<Result<ScanAnswer>> start(Mode mode, std::vector<std::string> ids, std::string token = "test-token",
                                        std::shared_ptr<const graph::IssuedTokens> issued = nullptr) {
    auto promise = std::make_shared<std::promise<Result<ScanAnswer>>>();
    auto future = promise->get_future();
    Emit emit = [this](std::string_view event, const std::string& payload) {
      if (event != kScanProgress) return;
      std::lock_guard lock(mutex_);
      messages_.emplace_back(js::parse(payload).at("message").as_string());
    };
    ScanRequest request{mode, fake().graph_url(), std::move(token), std::move(ids), std::move(issued)};
    // A fresh DriveIds for each request, so no ids carry over from an earlier scan.
    if (index_folder) {
      // Through a drive index in that folder: the index reads the same feed with the same loop.
      request.index_folder = index_folder;
      request.drive_ids = std::make_shared<index::DriveIds>();
    }
    graph::RetryPolicy retry;
    retry.second = std::chrono::milliseconds(10);
    boost::asio::co_spawn(
        runtime.executor(),
        [promise, request = std::move(request), cancel = cancel_, emit, retry]() mutable -> runtime::Task<void> {
          auto answer = co_await run_scan(std::move(request), cancel, emit, retry);
          promise->set_value(std::move(answer));
        },
        boost::asio::detached);
    return future;
  }

  // Blocks until the scan ends and parses its JSON answer. It takes the collected messages with
  // exchange so the next scan starts with none.
  Run finish(std::future<Result<ScanAnswer>> future) {
    auto answer = future.get();
    EXPECT_TRUE(answer.ok()) << (answer ? "" : answer.error());
    Run run;
    if (answer) run.result = js::parse(answer->json).as_object();
    std::lock_guard lock(mutex_);
    run.messages = std::exchange(messages_, {});
    return run;
  }

  Run scan(Mode mode, std::vector<std::string> ids) { return finish(start(mode, std::move(ids))); }

  // Set: whole-drive scans go through a drive index kept there.
  std::optional<std::filesystem::path> index_folder;

  // The fake's request log in arrival order, reduced to paths.
  static std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& r : fake().requests()) out.emplace_back(r.at("path").as_string());
    return out;
  }
  static std::size_t count_paths(std::string_view prefix) {
    std::size_t n = 0;
    for (const auto& p : paths()) n += p.starts_with(prefix);
    return n;
  }

  // The groups as sets of complete file records, whatever the order of groups and of their files.
  static std::set<std::vector<std::string>> groups(const js::object& result) {
    std::set<std::vector<std::string>> out;
    for (const auto& g : result.at("duplicate_groups").as_array()) {
      std::vector<std::string> files;
      for (const auto& f : g.at("files").as_array()) files.push_back(js::serialize(f));
      std::sort(files.begin(), files.end());
      files.push_back(std::string(g.at("match_type").as_string()));
      out.insert(std::move(files));
    }
    return out;
  }

  // Tells the fake how to serve the delta feed: order, page size and the other keys the tests
  // pass.
  void set_delta(const js::object& settings) { fake().control_json("POST", "delta", settings); }

  // Two worker threads for the scan's coroutines.
  runtime::Runtime runtime{2};
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);

 private:
  static std::unique_ptr<FakeServices> fake_;
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

std::unique_ptr<FakeServices> DeltaScanTest::fake_;

// Items for the fake's load_drive, which builds a drive from nested names, sizes and contents.
js::value file(std::string name, std::uint64_t size, std::string content) {
  return js::object{{"name", name}, {"size", size}, {"content", content}};
}
js::value folder(std::string name, js::array children) { return js::object{{"name", name}, {"children", children}}; }

struct OrderCase {
  const char* order;
  // A page_size of 0 leaves the key out of the settings.
  int page_size;  // 0: the feed's own
};

class DeltaMatchesPerFolder : public DeltaScanTest, public ::testing::WithParamInterface<OrderCase> {};

// The demo drive (names with spaces, accents, CJK, quotes and commas; a package; files without
// hashes; more than 999 files in one folder) scanned both ways.
TEST_P(DeltaMatchesPerFolder, SameGroupsSameCountForBothScans) {
  // The same drive is scanned twice in each mode. The first scan passes "root", which takes the
  // delta feed. The second passes the root's item id, which takes the folder listing. Every total
  // and every group must agree.
  fake().control("POST", "sample");
  js::object settings{{"order", GetParam().order}, {"repeat_every", 7}, {"repeat_gap", 120}, {"deleted", 5}};
  if (GetParam().page_size > 0) settings["page_size"] = GetParam().page_size;
  set_delta(settings);
  const std::string root = fake().item_id("/");
  for (Mode mode : {Mode::quick, Mode::deep}) {
    SCOPED_TRACE(mode == Mode::quick ? "quick" : "deep");
    fake().clear_requests();
    auto by_delta = scan(mode, {"root"});
    EXPECT_EQ(count_paths("/v1.0/me/drive/items/"), 0u) << "the delta scan listed folders";
    EXPECT_GE(count_paths("/v1.0/me/drive/root/delta"), 1u);
    auto by_folder = scan(mode, {root});
    EXPECT_EQ(by_delta.result.at("total_files_scanned"), by_folder.result.at("total_files_scanned"));
    EXPECT_GT(by_delta.result.at("total_files_scanned").as_int64(), 1000);
    EXPECT_EQ(by_delta.result.at("total_duplicates"), by_folder.result.at("total_duplicates"));
    EXPECT_EQ(by_delta.result.at("wasted_space"), by_folder.result.at("wasted_space"));
    EXPECT_EQ(by_delta.result.at("skipped_folders"), 0);
    EXPECT_FALSE(groups(by_delta.result).empty());
    EXPECT_EQ(groups(by_delta.result), groups(by_folder.result));
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, DeltaMatchesPerFolder,
                         ::testing::Values(OrderCase{"tree", 0}, OrderCase{"tree", 50}, OrderCase{"children_first", 0},
                                           OrderCase{"children_first", 37}, OrderCase{"shuffled", 0},
                                           OrderCase{"shuffled", 61}),
                         [](const auto& param_info) {
                           return std::string(param_info.param.order) + "_" +
                                  std::to_string(param_info.param.page_size);
                         });

TEST_F(DeltaScanTest, PathsOfChildrenThatArriveBeforeTheirFolders) {
  fake().load_drive(js::array{folder("A b", {folder("C:d", {file("x.txt", 3, "x")}), file("y.txt", 3, "x")}),
                              folder("Été 日本", {file("x.txt", 3, "x")})});
  // With one item per page and children first, each file arrives before its folder, so its path
  // can only be built once the folders come.
  set_delta({{"order", "children_first"}, {"page_size", 1}, {"repeat_every", 0}, {"deleted", 0}});
  auto run = scan(Mode::quick, {"root"});
  // y.txt has the same size and content as the two x.txt files but is not in the group; only the
  // two x.txt files are.
  ASSERT_EQ(run.result.at("duplicate_groups").as_array().size(), 1u);
  std::set<std::string> found;
  for (const auto& f : run.result.at("duplicate_groups").at(0).at("files").as_array()) {
    found.insert(std::string(f.at("path").as_string()));
  }
  EXPECT_EQ(found, (std::set<std::string>{"/drive/root:/A%20b/C%3Ad/x.txt",
                                          "/drive/root:/%C3%89t%C3%A9%20%E6%97%A5%E6%9C%AC/x.txt"}));
  EXPECT_EQ(run.result.at("total_files_scanned"), 3);
  // The folder's own form of its path, as Graph writes it for its children.
  auto item = fake().control_json("GET", "item?path=/A%20b/C:d/x.txt");
  EXPECT_EQ(item.at("item").at("parentReference").at("path"), "/drive/root:/A%20b/C%3Ad");
}

TEST_F(DeltaScanTest, RefusedFeedFallsBackToTheFolderListingAndSaysSo) {
  fake().load_drive(js::array{folder("a", {file("x", 1, "x"), folder("b", {file("x", 1, "x")})}), file("y", 1, "y")});
  // For each of 403, 400 and 501, the scan must start with the feed, then list the root's children
  // exactly once and count all three files.
  for (int status : {403, 400, 501}) {
    SCOPED_TRACE(status);
    set_delta({{"refuse", status}});
    fake().clear_requests();
    auto run = scan(Mode::quick, {"root"});
    EXPECT_EQ(run.result.at("total_files_scanned"), 3);
    EXPECT_EQ(run.result.at("skipped_folders"), 0);
    EXPECT_EQ(run.result.at("duplicate_groups").as_array().size(), 1u);
    EXPECT_EQ(paths().front(), kDeltaFirst);
    EXPECT_EQ(count_paths("/v1.0/me/drive/items/root/children"), 1u);
    const std::string said = "Microsoft Graph could not list the whole drive at once (Microsoft Graph answered " +
                             std::to_string(status) + "); listing it folder by folder...";
    EXPECT_NE(std::find(run.messages.begin(), run.messages.end(), said), run.messages.end());
  }
}

TEST_F(DeltaScanTest, GoneRestartsOnceFromItsLocationThenFallsBack) {
  js::array files;
  // i % 10 gives ten contents three times each, so 30 files hold 30 - 10 = 20 duplicates.
  for (int i = 0; i < 30; ++i) files.push_back(file("f" + std::to_string(i), 1, "c" + std::to_string(i % 10)));
  fake().load_drive(js::array{folder("d", files)});
  struct Case {
    int gone;
    std::size_t answers_410;
    std::size_t folder_listings;
  };
  // One 410 is survived by restarting the feed, with no folder listing. A second 410 gives up on
  // the feed and lists folder by folder: two listings, for the root and d.
  for (const Case c : {Case{1, 1, 0}, Case{2, 2, 2}}) {
    SCOPED_TRACE(c.gone);
    set_delta({{"page_size", 7}, {"gone", c.gone}, {"repeat_every", 0}});
    fake().clear_requests();
    auto run = scan(Mode::deep, {"root"});
    EXPECT_EQ(run.result.at("total_files_scanned"), 30);  // each file once, restart or not
    EXPECT_EQ(run.result.at("total_duplicates"), 20);
    std::size_t gone = 0;
    for (const auto& r : fake().requests()) gone += r.at("status") == 410;
    EXPECT_EQ(gone, c.answers_410);
    EXPECT_EQ(count_paths("/v1.0/me/drive/items/"), c.folder_listings);  // root and d
  }
}

TEST_F(DeltaScanTest, HostileFeeds) {
  fake().load_drive(js::array{folder("d", {file("a", 1, "a"), file("b", 1, "a")})});
  const std::string d = fake().item_id("/d");
  const std::string a = fake().item_id("/d/a");
  // The link to another host carries x=1, so any request path containing it shows that the link
  // was followed.
  const std::string elsewhere = "http://localhost:" + std::to_string(fake().port()) + "/v1.0/me/drive/root/delta?x=1";
  const std::string self = fake().graph_url() + "/me/drive/root/delta?$top=999";
  // The canned answer for token=loop repeats 100 times and returns a page that links to itself, so
  // the feed never ends.
  const std::string looping = fake().graph_url() + "/me/drive/root/delta?token=loop";
  auto file_item = [](std::string id, std::string parent) {
    return js::object{
        {"id", id}, {"name", id}, {"size", 5}, {"file", js::object{}}, {"parentReference", js::object{{"id", parent}}}};
  };
  struct Case {
    const char* name;
    js::object first_page;
    std::size_t files;    // total_files_scanned
    std::size_t skipped;  // skipped_folders
    bool falls_back;      // listed folder by folder after the feed
  };
  const Case cases[] = {
      // The feed breaks off: nothing of it is delivered, the folder listing delivers everything.
      {"NextLinkToAnotherHost", {{"value", js::array{file_item(a, d)}}, {"@odata.nextLink", elsewhere}}, 2, 0, true},
      {"NextLinkToItself", {{"value", js::array{}}, {"@odata.nextLink", self}}, 2, 0, true},
      {"NoNextLinkNoDeltaLink", {{"value", js::array{}}}, 2, 0, true},
      // z never reaches the answer: the folder listing delivers what is there.
      {"LoopingPages", {{"value", js::array{file_item("z", d)}}, {"@odata.nextLink", looping}}, 2, 0, true},
      // A parent the feed never lists: read by id when it exists, else its file is left out.
      {"ParentNeverListed",
       {{"value", js::array{file_item("p", d), file_item("q", "no-such-folder"),
                            js::object{{"id", "gone"},
                                       {"name", "gone"},
                                       {"file", js::object{}},
                                       {"deleted", js::object{{"state", "deleted"}}}}}},
        {"@odata.deltaLink", self}},
       1,
       1,
       false},
      // A folder that names no parent and is not the root: its file is left out, not misplaced.
      {"FolderWithoutParent",
       {{"value", js::array{js::object{{"id", "F"}, {"name", "F"}, {"folder", js::object{}}}, file_item("y", "F")}},
        {"@odata.deltaLink", self}},
       0,
       1,
       false},
  };
  // Every case runs both directly and through a drive index. Each case gets a new TempDir and
  // clears the canned answers, so one case's setup does not carry into the next.
  for (const bool indexed : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (indexed ? " through the index" : ""));
      TempDir folder;
      index_folder.reset();
      if (indexed) index_folder = folder.path();
      fake().control("DELETE", "canned");
      fake().canned("GET", std::string(kDeltaFirst), js::object{{"status", 200}, {"json", c.first_page}});
      fake().canned("GET", "/v1.0/me/drive/root/delta?token=loop",
                    js::object{{"status", 200}, {"json", c.first_page}, {"repeat", 100}});
      fake().clear_requests();
      auto run = scan(Mode::quick, {"root"});
      EXPECT_EQ(run.result.at("total_files_scanned"), c.files);
      EXPECT_EQ(run.result.at("skipped_folders"), c.skipped);
      EXPECT_EQ(count_paths("/v1.0/me/drive/items/root/children") == 1, c.falls_back);
      for (const auto& r : fake().requests()) {
        EXPECT_EQ(r.at("path").as_string().find("x=1"), js::string::npos) << "followed a link to another host";
      }
      // d is looked up once and p keeps its place. no-such-folder is looked up once and fails, so
      // q is left out, counting as the one skipped folder. This leaves one file and no group.
      if (std::string_view(c.name) == "ParentNeverListed") {
        EXPECT_EQ(run.result.at("duplicate_groups").as_array().size(), 0u);
        EXPECT_EQ(count_paths("/v1.0/me/drive/items/" + d), 1u);
        EXPECT_EQ(count_paths("/v1.0/me/drive/items/no-such-folder"), 1u);
      }
    }
}

TEST_F(DeltaScanTest, LookedUpParentsGiveTheirFilesTheirPaths) {
  fake().load_drive(js::array{folder("d", {folder("e f", {file("a", 1, "a")})})});
  auto item = [](std::string id, std::string parent) {
    return js::object{{"id", id},
                      {"name", "p.txt"},
                      {"size", 5},
                      {"file", js::object{}},
                      {"parentReference", js::object{{"id", parent}}}};
  };
  // Both files are named p.txt with size 5 and sit under parents the feed never lists. Looking the
  // parents up gives the two paths below, with the space encoded.
  js::object page{{"value", js::array{item("p", fake().item_id("/d/e f")), item("q", fake().item_id("/d"))}},
                  {"@odata.deltaLink", fake().graph_url() + "/me/drive/root/delta?token=end"}};
  fake().canned("GET", std::string(kDeltaFirst), js::object{{"status", 200}, {"json", page}});
  auto run = scan(Mode::quick, {"root"});
  EXPECT_EQ(run.result.at("total_files_scanned"), 2);
  EXPECT_EQ(run.result.at("skipped_folders"), 0);
  ASSERT_EQ(run.result.at("duplicate_groups").as_array().size(), 1u);
  std::set<std::string> found;
  for (const auto& f : run.result.at("duplicate_groups").at(0).at("files").as_array()) {
    found.insert(std::string(f.at("path").as_string()));
  }
  EXPECT_EQ(found, (std::set<std::string>{"/drive/root:/d/e%20f/p.txt", "/drive/root:/d/p.txt"}));
}

TEST_F(DeltaScanTest, AThrottledPageWaitsThroughThePacerAndLosesNoFile) {
  js::array files;
  for (int i = 0; i < 30; ++i) files.push_back(file("f" + std::to_string(i), 1, "c" + std::to_string(i)));
  fake().load_drive(js::array{folder("d", files)});
  set_delta({{"page_size", 7}, {"repeat_every", 0}});
  // The two canned answers, a 429 with Retry-After 2 and then a 503, are used up by token pages.
  // Later pages are served normally, and all 30 files arrive without a fallback.
  fake().canned(
      "GET", "/v1.0/me/drive/root/delta?$top=999&token=*",
      js::array{js::object{{"status", 429}, {"headers", js::object{{"Retry-After", "2"}}}, {"json", js::object{}}},
                js::object{{"status", 503}, {"json", js::object{}}}});
  auto run = scan(Mode::quick, {"root"});
  EXPECT_EQ(run.result.at("total_files_scanned"), 30);
  EXPECT_EQ(run.result.at("skipped_folders"), 0);
  EXPECT_EQ(count_paths("/v1.0/me/drive/items/"), 0u) << "no fallback for a throttled page";
  EXPECT_NE(
      std::find(run.messages.begin(), run.messages.end(), "Microsoft Graph asked to slow down; resuming in 2 s..."),
      run.messages.end());
}

TEST_F(DeltaScanTest, APageStillThrottledAfterTheRetriesIsAskedForAgainNotAbandoned) {
  js::array files;
  for (int i = 0; i < 30; ++i) files.push_back(file("f" + std::to_string(i), 1, "c" + std::to_string(i % 15)));
  fake().load_drive(js::array{folder("d", files)});
  set_delta({{"page_size", 7}, {"repeat_every", 0}});
  // More throttled answers in a row than one request's retries.
  fake().canned("GET", "/v1.0/me/drive/root/delta?$top=999&token=*",
                js::object{{"status", 429},
                           {"headers", js::object{{"Retry-After", "1"}}},
                           {"json", js::object{{"error", js::object{{"code", "activityLimitReached"}}}}},
                           {"repeat", 9}});
  auto run = scan(Mode::deep, {"root"});
  EXPECT_EQ(run.result.at("total_files_scanned"), 30);
  // i % 15 gives fifteen contents twice each, so 30 files hold 15 duplicates.
  EXPECT_EQ(run.result.at("total_duplicates"), 15);
  EXPECT_EQ(run.result.at("skipped_folders"), 0);
  EXPECT_EQ(count_paths("/v1.0/me/drive/items/"), 0u) << "fell back to the folder listing while throttled";
  for (const auto& message : run.messages) EXPECT_EQ(message.find("folder by folder"), std::string::npos) << message;
}

TEST_F(DeltaScanTest, CancelDuringTheFeedEndsAtOnce) {
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "through the index" : "without an index");
    TempDir folder;
    if (indexed) index_folder = folder.path();
    cancel_->store(false);
    fake().reset();
    fake().clear_requests();
    fake().generate(20, 3000, 0.2, 3);
    // At 100 ms per request and 100 items a page, the feed is slow enough to be cancelled after
    // its second request. Fewer than 6 feed requests and under 2 s show that it stopped promptly.
    set_delta({{"page_size", 100}});
    fake().set_delay_ms(100);
    auto future = start(Mode::quick, {"root"});
    while (count_paths("/v1.0/me/drive/root/delta") < 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cancel_->store(true);
    const auto asked = std::chrono::steady_clock::now();
    auto run = finish(std::move(future));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    EXPECT_LT(count_paths("/v1.0/me/drive/root/delta"), 6u);
    EXPECT_NE(std::find(run.messages.begin(), run.messages.end(), "Scan has been cancelled. Processing found files..."),
              run.messages.end());
    // The delay and index folder are reset so neither the next iteration nor the next test
    // inherits them.
    fake().set_delay_ms(0);
    index_folder.reset();
  }
}

// Feeds written by hand: a root "R", folders and files with a quickXorHash, served as pages.
js::object root_item() { return {{"id", "R"}, {"name", "root"}, {"folder", js::object{}}, {"root", js::object{}}}; }
js::object folder_item(std::string id, std::string parent) {
  return {{"id", id}, {"name", id}, {"folder", js::object{}}, {"parentReference", js::object{{"id", parent}}}};
}
js::object hashed_file(std::string id, std::string parent, std::string hash, std::uint64_t size = 5) {
  return {{"id", id},
          {"name", id + ".txt"},
          {"size", size},
          {"file", js::object{{"hashes", js::object{{"quickXorHash", hash}}}}},
          {"parentReference", js::object{{"id", parent}}}};
}
js::object deleted_item(std::string id, std::string parent) {
  return {{"id", id}, {"deleted", js::object{{"state", "deleted"}}}, {"parentReference", js::object{{"id", parent}}}};
}

// Serves `pages` as the feed: each links to the next, the last carries the delta link.
void serve_feed(FakeServices& fake, const std::vector<js::array>& pages) {
  for (std::size_t i = 0; i < pages.size(); ++i) {
    js::object page{{"value", pages[i]}};
    const std::string next = "/me/drive/root/delta?token=p" + std::to_string(i + 1);
    if (i + 1 < pages.size()) {
      page["@odata.nextLink"] = fake.graph_url() + next;
    } else {
      page["@odata.deltaLink"] = fake.graph_url() + "/me/drive/root/delta?token=end";
    }
    const std::string path =
        i == 0 ? std::string(kDeltaFirst) : "/v1.0/me/drive/root/delta?token=p" + std::to_string(i);
    fake.canned("GET", path, js::object{{"status", 200}, {"json", page}});
  }
}

// Ids per group, each group's ids sorted.
std::set<std::set<std::string>> group_ids(const js::object& result) {
  std::set<std::set<std::string>> out;
  for (const auto& g : result.at("duplicate_groups").as_array()) {
    std::set<std::string> ids;
    for (const auto& f : g.at("files").as_array()) ids.emplace(f.at("id").as_string());
    out.insert(std::move(ids));
  }
  return out;
}

// a first shares H1 with b, but its later occurrence carries H2. The group is therefore {a, c}, b
// stands alone, and all three files are counted.
TEST_F(DeltaScanTest, TheLastOccurrenceOfAFileIsItsState) {
  // a changes during the enumeration: its second occurrence carries its new content, that of c.
  serve_feed(fake(), {js::array{root_item(), folder_item("D", "R"), hashed_file("a", "D", "H1"),
                                hashed_file("b", "D", "H1"), hashed_file("c", "D", "H2")},
                      js::array{hashed_file("a", "D", "H2")}});
  auto run = scan(Mode::deep, {"root"});
  EXPECT_EQ(group_ids(run.result), (std::set<std::set<std::string>>{{"a", "c"}}));
  EXPECT_EQ(run.result.at("total_files_scanned"), 3);
  for (const auto& g : run.result.at("duplicate_groups").as_array()) {
    for (const auto& f : g.at("files").as_array()) EXPECT_EQ(f.at("hash"), "H2");
  }
}

// b is counted neither as scanned nor as skipped; c and a share H1.
TEST_F(DeltaScanTest, ALaterDeletedOccurrenceRemovesTheFile) {
  serve_feed(fake(),
             {js::array{root_item(), folder_item("D", "R"), hashed_file("a", "D", "H1"), hashed_file("b", "D", "H1"),
                        hashed_file("c", "D", "H1")},
              js::array{deleted_item("b", "D")}, js::array{deleted_item("c", "D"), hashed_file("c", "D", "H1")}});
  auto run = scan(Mode::deep, {"root"});
  // b is gone; c was deleted and then came back (a later occurrence again).
  EXPECT_EQ(group_ids(run.result), (std::set<std::set<std::string>>{{"a", "c"}}));
  EXPECT_EQ(run.result.at("total_files_scanned"), 2);
  EXPECT_EQ(run.result.at("skipped_folders"), 0);
}

// D's second occurrence gives it parent E, so a's path goes through /E/D even though a was listed
// while D was under R.
TEST_F(DeltaScanTest, AFolderMovedDuringTheEnumerationGivesItsFilesTheirNewPath) {
  serve_feed(fake(), {js::array{root_item(), folder_item("D", "R"), folder_item("E", "R"), hashed_file("a", "D", "H1"),
                                hashed_file("b", "E", "H1")},
                      js::array{folder_item("D", "E")}});
  auto run = scan(Mode::deep, {"root"});
  ASSERT_EQ(run.result.at("duplicate_groups").as_array().size(), 1u);
  std::set<std::string> found;
  for (const auto& f : run.result.at("duplicate_groups").at(0).at("files").as_array()) {
    found.insert(std::string(f.at("path").as_string()));
  }
  EXPECT_EQ(found, (std::set<std::string>{"/drive/root:/E/D/a.txt", "/drive/root:/E/b.txt"}));
}

TEST_F(DeltaScanTest, WhatLiesInAPackageIsLeftOutWithoutReadingIt) {
  // A OneNote notebook: its sections are files whose parent is the package, some listed before it,
  // one in a folder of the notebook; a package inside a folder of a package too.
  js::object package{{"id", "P"},
                     {"name", "Notebook"},
                     {"package", js::object{{"type", "oneNote"}}},
                     {"parentReference", js::object{{"id", "D"}}}};
  js::object inner{{"id", "Q"},
                   {"name", "Inner"},
                   {"package", js::object{{"type", "oneNote"}}},
                   {"parentReference", js::object{{"id", "S"}}}};
  // s1, s3 and s4 arrive before any package or folder they sit under, all sharing H1 with s2. None
  // may be counted, and no package or folder may be read by id.
  serve_feed(
      fake(),
      {js::array{root_item(), hashed_file("s1", "P", "H1"), hashed_file("s3", "S", "H1"), hashed_file("s4", "Q", "H1")},
       js::array{folder_item("D", "R"), package, folder_item("S", "P"), inner, hashed_file("s2", "P", "H1"),
                 hashed_file("a", "D", "H2"), hashed_file("b", "D", "H2")}});
  auto run = scan(Mode::deep, {"root"});
  EXPECT_EQ(group_ids(run.result), (std::set<std::set<std::string>>{{"a", "b"}}));
  EXPECT_EQ(run.result.at("total_files_scanned"), 2);
  EXPECT_EQ(run.result.at("skipped_folders"), 0);
  EXPECT_EQ(count_paths("/v1.0/me/drive/items/"), 0u) << "a package or its folder was read by id";
}

// base64url without padding, as the fake writes its delta tokens.
std::string base64url(std::string_view text) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (unsigned char c : text) {
    bits = (bits << 8) | c;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out.push_back(digits[(bits >> count) & 0x3F]);
    }
  }
  if (count > 0) out.push_back(digits[(bits << (6 - count)) & 0x3F]);
  return out;
}

TEST_F(DeltaScanTest, ARestartLateInTheFeedReadsItAllAgainWithoutGivingUp) {
  // 62 entries a page each (the root, d, 60 files); the last page answers 410 once, so the restart
  // reads 61 pages whose items the first enumeration had already given.
  js::array files;
  for (int i = 0; i < 60; ++i) files.push_back(file("f" + std::to_string(i), 1, "c" + std::to_string(i % 30)));
  fake().load_drive(js::array{folder("d", files)});
  set_delta({{"page_size", 1}, {"repeat_every", 0}, {"deleted", 0}});
  // The token text is encoded the way the fake encodes it, so this canned 410 replaces the answer
  // to one specific page request.
  fake().canned("GET", "/v1.0/me/drive/root/delta?$top=999&token=" + base64url("DLT:1:61"),
                js::object{{"status", 410}, {"json", js::object{{"error", js::object{{"code", "resyncRequired"}}}}}});
  auto run = scan(Mode::deep, {"root"});
  EXPECT_EQ(run.result.at("total_files_scanned"), 60);
  EXPECT_EQ(run.result.at("total_duplicates"), 30);
  std::size_t gone = 0;
  for (const auto& r : fake().requests()) gone += r.at("status") == 410;
  EXPECT_EQ(gone, 1u);
  // 62 requests for the first enumeration and 62 again after the restart. i % 30 gives 30 contents
  // twice each, so there are 30 duplicates.
  EXPECT_EQ(count_paths("/v1.0/me/drive/root/delta"), 62u + 62u);
  EXPECT_NE(std::find(run.messages.begin(), run.messages.end(), "Scanning... Found 50 files"), run.messages.end());
  EXPECT_EQ(count_paths("/v1.0/me/drive/items/"), 0u) << "fell back to the folder listing";
}

// A cancel while Graph holds an answer: the scan ends without it, whether it reads the feed or a
// folder. The held answer never comes, so only the cancel can end the scan (the wait below is a
// hang guard, not a speed goal).
TEST_F(DeltaScanTest, ACancelEndsTheScanWhileAnAnswerIsHeld) {
  fake().load_drive(js::array{folder("d", {file("a", 1, "a"), file("b", 1, "a")})});
  const std::string d = fake().item_id("/d");
  struct Case {
    std::vector<std::string> ids;
    std::string held;
  };
  // One case holds the first feed request; the other holds a folder listing of d, reached by
  // scanning d's id.
  for (const Case& c :
       {Case{{"root"}, std::string(kDeltaFirst)}, Case{{d}, "/v1.0/me/drive/items/" + d + "/children?$top=999"}}) {
    SCOPED_TRACE(c.held);
    fake().control("DELETE", "canned");
    fake().clear_requests();
    cancel_->store(false);
    fake().canned("GET", c.held, js::object{{"action", "stall"}});
    auto future = start(Mode::deep, c.ids);
    while (count_paths(c.held) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    cancel_->store(true);
    // The 60 s wait only guards against a hang; the held answer never arrives, so only the cancel
    // can end the scan.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto run = finish(std::move(future));
    EXPECT_EQ(run.result.at("total_files_scanned"), 0);
    EXPECT_NE(std::find(run.messages.begin(), run.messages.end(), "Scan has been cancelled. Processing found files..."),
              run.messages.end());
    // The held request is released so the fake does not keep it open into the next case or test.
    fake().release_stalled();
  }
}

// A token that runs out during a scan: the second page answers 401.
enum class Renewal { none, renewed, renewed_after_sign_out };
class ExpiringToken : public DeltaScanTest, public ::testing::WithParamInterface<Renewal> {};

TEST_P(ExpiringToken, A401GoesOnWithATokenIssuedSinceTheScanStartedForTheSameSignIn) {
  const bool renewed = GetParam() == Renewal::renewed;
  js::array files;
  for (int i = 0; i < 40; ++i) files.push_back(file("f" + std::to_string(i), 1, "c" + std::to_string(i)));
  fake().load_drive(js::array{folder("d", files)});
  // The fake accepts only the tokens "old" and "new". The canned 401 answers the first token page,
  // the second page of the feed.
  fake().set_tokens({"old", "new"});
  set_delta({{"page_size", 10}, {"repeat_every", 0}, {"deleted", 0}});
  fake().canned("GET", "/v1.0/me/drive/root/delta?$top=999&token=*",
                js::object{{"status", 401}, {"json", js::object{}}});
  // The 150 ms delay leaves time to change the issued tokens after the first request is seen and
  // before the 401 comes back.
  fake().set_delay_ms(150);
  auto issued = std::make_shared<graph::IssuedTokens>();
  issued->issue("issued-before-the-scan");  // not newer than the scan: never used
  auto future = start(Mode::quick, {"root"}, "old", issued);
  while (fake().requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (GetParam() == Renewal::renewed_after_sign_out) issued->clear();  // signed out: "new" is another sign-in's
  if (GetParam() != Renewal::none) issued->issue("new");
  auto run = finish(std::move(future));
  fake().set_delay_ms(0);

  std::vector<std::string> bearers;
  std::size_t unauthorized = 0;
  for (const auto& r : fake().requests()) {
    bearers.emplace_back(r.at("headers").at("Authorization").as_string());
    unauthorized += r.at("status") == 401;
  }
  EXPECT_EQ(unauthorized, 1u);
  if (renewed) {
    EXPECT_EQ(run.result.at("total_files_scanned"), 40);
    EXPECT_EQ(run.result.at("skipped_folders"), 0);
    // 40 files plus the root and d make 42 entries, or 5 pages at 10 a page. That gives page 1,
    // the 401, its resend, and pages 3 to 5: six requests.
    ASSERT_EQ(bearers.size(), 6u);  // page 1, the 401, its resend, pages 3 to 5
    EXPECT_EQ(bearers[0], "Bearer old");
    EXPECT_EQ(bearers[1], "Bearer old");
    for (std::size_t i = 2; i < bearers.size(); ++i) EXPECT_EQ(bearers[i], "Bearer new");
  } else {
    // The listing ends with "Unauthorized"; the feed's files are held until its end, so none is
    // given from an enumeration that did not end.
    EXPECT_EQ(run.result.at("total_files_scanned"), 0);
    EXPECT_EQ(run.result.at("skipped_folders"), 1);
    // Without a usable token there is no resend: only page 1 and the 401.
    EXPECT_EQ(bearers, (std::vector<std::string>{"Bearer old", "Bearer old"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Renewals, ExpiringToken,
                         ::testing::Values(Renewal::none, Renewal::renewed, Renewal::renewed_after_sign_out),
                         [](const auto& param_info) {
                           // Names shown in the test list, one for each Renewal value.
                           switch (param_info.param) {
                             case Renewal::none: return "NotRenewed";
                             case Renewal::renewed: return "Renewed";
                             case Renewal::renewed_after_sign_out: return "RenewedAfterSignOut";
                           }
                           return "";
                         });

}  // namespace
}  // namespace dupewise::scan

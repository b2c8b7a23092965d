// The content check and the removal's proof, through the application's command table against the
// fake services, whose files carry real bytes: a deep scan, verify_content, then a removal.
// Different contents that share size and quickXorHash are split and never removed; true copies are
// proven by downloads (each file once) or by Graph's SHA-256, and only proven copies go.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "application/application.hpp"
#include "bridge/events.hpp"
#include "cleanup/proof.hpp"
#include "cleanup/remove.hpp"
#include "content/hashes.hpp"
#include "runtime/runtime.hpp"
#include "runtime/settings.hpp"
#include "support/fake_services.hpp"
#include "support/temp_dir.hpp"
#include "support/test_platform.hpp"

namespace dupewise::content {
namespace {

namespace js = boost::json;
using namespace std::chrono_literals;
using test_support::FakeServices;
using test_support::TempDir;

class Recorder final : public shell::EventSink {
 public:
  void deliver(std::string_view name, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(name), js::parse(payload));
    changed_.notify_all();
  }
  std::vector<js::value> of(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<js::value> found;
    for (const auto& [event, payload] : events_) {
      if (event == name) found.push_back(payload);
    }
    return found;
  }
  std::map<std::string, std::string> failures() const {
    std::map<std::string, std::string> reasons;
    for (const auto& payload : of("removal-failed")) {
      reasons[std::string(payload.at("id").as_string())] = std::string(payload.at("reason").as_string());
    }
    return reasons;
  }
  // Waits until an event of `name` satisfies `test`.
  bool wait_for(std::string_view name, const std::function<bool(const js::value&)>& test,
                std::chrono::seconds limit = 30s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      for (const auto& [event, payload] : events_) {
        if (event == name && test(payload)) return true;
      }
      return false;
    });
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, js::value>> events_;
};

// Contents given to the fake's files.
js::object seeded(int seed, std::uint64_t size) { return js::object{{"seed", seed}, {"size", size}}; }
js::object bmp(bool flip) {
  return js::object{{"bmp", js::object{{"width", 1920}, {"height", 12}, {"seed", 5}, {"flip", flip}}}};
}
js::object bytes(std::string_view data) {
  return js::object{{"base64", base64_encode(reinterpret_cast<const std::uint8_t*>(data.data()), data.size())}};
}
// Three fixed-size records of 160 bytes, and the same records with the first two swapped.
std::pair<std::string, std::string> swapped_records() {
  std::mt19937 random(11);
  std::string records(480, '\0');
  for (auto& c : records) c = static_cast<char>(random());
  return {records, records.substr(160, 160) + records.substr(0, 160) + records.substr(320)};
}

js::object file(std::string id, js::object data, std::string hashes = "quickxor") {
  return js::object{{"name", id + ".bin"}, {"id", id}, {"data", std::move(data)}, {"hashes", std::move(hashes)}};
}

class ContentCheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = std::make_unique<FakeServices>(); }
  static void TearDownTestSuite() { fake_.reset(); }

  ContentCheckTest() {
    fake().reset();
    settings.graph_url = fake().graph_url();
    events.add_sink(recorder);
    platform.state = [this]() -> Result<std::filesystem::path> { return state.path() / "dupewise"; };
    platform.cache = [this]() -> Result<std::filesystem::path> { return cache.path(); };
  }
  ~ContentCheckTest() override { runtime.join(); }

  static FakeServices& fake() { return *fake_; }

  // A case of its own: the fake's drive, the events and the kept hashes start anew (the fake gives
  // the same ids and cTags again).
  void fresh() {
    fake().reset();
    recorder->clear();
    std::filesystem::remove_all(cache.path() / "drives");
  }

  // Loads the files into one folder and scans it deep; answers the groups' ids of files.
  std::vector<std::vector<std::string>> scan(const js::array& files) {
    fake().load_drive(js::array{js::object{{"name", "F"}, {"id", "F"}, {"children", files}}});
    auto answer = call("deep_scan", js::object{{"token", "test-token"}, {"folderIds", js::array{"F"}}});
    EXPECT_TRUE(answer) << answer.error();
    std::vector<std::vector<std::string>> groups;
    if (!answer) return groups;
    const auto result = js::parse(*answer);
    for (const auto& group : result.at("duplicate_groups").as_array()) {
      groups.emplace_back();
      for (const auto& member : group.at("files").as_array()) groups.back().emplace_back(member.at("id").as_string());
    }
    return groups;
  }

  shell::Answer call(std::string_view name, const js::object& args) {
    return test_support::call_and_wait(table, context, name, args);
  }

  static js::array list(const std::vector<std::string>& ids) {
    js::array out;
    for (const auto& id : ids) out.emplace_back(id);
    return out;
  }

  js::object verify(const std::vector<std::string>& ids) {
    auto answer = call("verify_content", js::object{{"token", "test-token"}, {"fileIds", list(ids)}});
    EXPECT_TRUE(answer) << answer.error();
    return answer ? js::parse(*answer).as_object() : js::object{};
  }

  std::vector<std::string> trash(const std::vector<std::string>& ids) {
    auto answer = call("move_to_trash", js::object{{"token", "test-token"}, {"fileIds", list(ids)}});
    EXPECT_TRUE(answer) << answer.error();
    std::vector<std::string> removed;
    if (answer) {
      const auto parsed = js::parse(*answer);
      for (const auto& id : parsed.as_array()) removed.emplace_back(id.as_string());
    }
    std::sort(removed.begin(), removed.end());
    return removed;
  }

  static bool live(std::string_view id) {
    return !fake().control_json("GET", "item?id=" + std::string(id)).at("deleted").as_bool();
  }
  static void rule(std::string_view id, const js::object& what) {
    fake().control_json("POST", "content?id=" + std::string(id), what);
  }

  // Requests to the download host (for one id, or all), and those that brought bytes.
  static std::vector<js::object> downloads(std::string_view id = {}) {
    std::vector<js::object> found;
    for (const auto& request : fake().requests()) {
      const auto& r = request.as_object();
      if (!r.contains("host")) continue;
      if (!id.empty() && r.at("path").as_string() != "/download/" + std::string(id)) continue;
      found.push_back(r);
    }
    return found;
  }
  static std::size_t served(std::string_view id) {
    std::size_t n = 0;
    for (const auto& r : downloads(id)) n += (r.at("status") == 200 || r.at("status") == 206) ? 1 : 0;
    return n;
  }
  static std::size_t removals_sent(std::string_view id) {
    std::size_t n = 0;
    for (const auto& request : fake().requests()) {
      const auto& r = request.as_object();
      n += r.at("method") == "DELETE" && r.at("path").as_string() == "/v1.0/me/drive/items/" + std::string(id) ? 1 : 0;
    }
    return n;
  }
  static std::size_t item_reads(std::string_view id) {
    std::size_t n = 0;
    for (const auto& request : fake().requests()) {
      const auto& r = request.as_object();
      n += r.at("method") == "GET" && r.at("path").as_string() == "/v1.0/me/drive/items/" + std::string(id) ? 1 : 0;
    }
    return n;
  }

  static js::value group(std::string id, const std::vector<std::vector<std::string>>& same,
                         const std::vector<std::string>& unproven = {}) {
    js::array sets;
    for (const auto& set : same) sets.push_back(list(set));
    return js::object{{"group_id", std::move(id)}, {"same", std::move(sets)}, {"unproven", list(unproven)}};
  }

  TempDir state;
  TempDir cache;
  runtime::Runtime runtime{2};
  Settings settings = Settings::defaults();
  shell::Events events;
  test_support::TestPlatform platform;
  shell::Context context{settings, events, platform, runtime.executor()};
  shell::CommandTable table = shell::build_command_table();
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();

 private:
  static std::unique_ptr<FakeServices> fake_;
};

std::unique_ptr<FakeServices> ContentCheckTest::fake_;

// Two contents of the same size and quickXorHash: a deep scan groups them, the check splits the
// group, and neither is removed as a copy of the other.
TEST_F(ContentCheckTest, DifferentContentsWithTheSameQuickXorAreSplitAndKept) {
  const auto [records, reordered] = swapped_records();
  const std::pair<js::object, js::object> cases[] = {{bmp(false), bmp(true)}, {bytes(records), bytes(reordered)}};
  for (const auto& [first, second] : cases) {
    SCOPED_TRACE(js::serialize(first).substr(0, 40));
    fresh();
    ASSERT_EQ(scan(js::array{file("a", first), file("b", second)}),
              (std::vector<std::vector<std::string>>{{"a", "b"}}));
    // Without a check, nothing is proven: the removal downloads nothing and removes nothing.
    EXPECT_TRUE(trash({"b"}).empty());
    EXPECT_EQ(recorder->failures()["b"], cleanup::kContentNotChecked);
    EXPECT_TRUE(downloads().empty());

    const auto answer = verify({"a", "b"});
    const auto expected = group("group-1", {{"a"}, {"b"}});
    EXPECT_EQ(answer, (js::object{{"cancelled", false}, {"groups", js::array{expected}}}));
    EXPECT_EQ(recorder->of("content-checked"), std::vector<js::value>{expected});
    EXPECT_EQ(served("a"), 1u);
    EXPECT_EQ(served("b"), 1u);

    EXPECT_TRUE(trash({"b"}).empty());
    EXPECT_TRUE(trash({"a"}).empty());
    EXPECT_EQ(recorder->failures()["b"], cleanup::kNotSameContent);
    EXPECT_EQ(recorder->failures()["a"], cleanup::kNotSameContent);
    EXPECT_TRUE(live("a") && live("b"));
    EXPECT_EQ(removals_sent("a") + removals_sent("b"), 0u);
  }
}

// Three copies of one file, Graph reporting only quickXorHash: each file is downloaded once (the
// kept copy once for all three), the hashes are kept, and the copies go without a download more.
TEST_F(ContentCheckTest, TrueCopiesAreProvenOnceAndRemoved) {
  js::array files;
  for (const char* id : {"k", "c1", "c2", "c3"}) files.push_back(file(id, seeded(1, 200'000)));
  ASSERT_EQ(scan(files).size(), 1u);
  const auto answer = verify({"k", "c1", "c2", "c3"});
  EXPECT_EQ(answer.at("groups"), js::array{group("group-1", {{"k", "c1", "c2", "c3"}})});
  for (const char* id : {"k", "c1", "c2", "c3"}) EXPECT_EQ(served(id), 1u) << id;
  const auto progress = recorder->of("content-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(),
            (js::object{{"files_done", 4}, {"files_total", 4}, {"bytes_done", 800'000}, {"bytes_total", 800'000}}));
  // Checked again: the kept hashes serve, nothing is downloaded.
  EXPECT_EQ(verify({"k", "c1", "c2", "c3"}).at("groups"), answer.at("groups"));
  EXPECT_EQ(downloads().size(), 4u);
  EXPECT_EQ(trash({"c1", "c2", "c3"}), (std::vector<std::string>{"c1", "c2", "c3"}));
  EXPECT_TRUE(live("k"));
  EXPECT_EQ(downloads().size(), 4u);
  // Every removal carried the eTag of the scan.
  for (const auto& request : fake().requests()) {
    if (request.at("method") == "DELETE") {
      EXPECT_TRUE(request.at("headers").as_object().contains("If-Match"));
    }
  }
}

// Graph's sha256Hash on both proves the copy: no download, and the removal goes.
TEST_F(ContentCheckTest, Sha256OnBothNeedsNoDownload) {
  scan(js::array{file("a", seeded(2, 5000), "sha256"), file("b", seeded(2, 5000), "sha256")});
  EXPECT_EQ(verify({"a", "b"}).at("groups"), js::array{group("group-1", {{"a", "b"}})});
  EXPECT_TRUE(downloads().empty());
  EXPECT_EQ(trash({"b"}), std::vector<std::string>{"b"});
}

// The bearer token goes to Graph only: no request of the download host carries it (the fake's host
// would refuse it), and the Graph requests all do.
TEST_F(ContentCheckTest, TheBearerNeverReachesTheDownloadHost) {
  scan(js::array{file("a", seeded(3, 9000)), file("b", seeded(3, 9000))});
  verify({"a", "b"});
  ASSERT_EQ(downloads().size(), 2u);
  for (const auto& request : fake().requests()) {
    const auto& r = request.as_object();
    const bool has_bearer = r.at("headers").as_object().contains("Authorization");
    EXPECT_EQ(has_bearer, !r.contains("host")) << js::serialize(r.at("path"));
  }
}

// A download cut short goes on with a range; a host that ignores the range sends the whole file,
// and the hashes start over. Either way the copy is proven and its bytes counted once.
TEST_F(ContentCheckTest, ADownloadCutShortResumes) {
  for (const bool ignore_range : {false, true}) {
    SCOPED_TRACE(ignore_range ? "range ignored" : "range honoured");
    fresh();
    scan(js::array{file("a", seeded(4, 600'000)), file("b", seeded(4, 600'000))});
    rule("b", js::object{{"cut_after", 200'000}, {"ignore_range", ignore_range}});
    EXPECT_EQ(verify({"a", "b"}).at("groups"), js::array{group("group-1", {{"a", "b"}})});
    const auto requests = downloads("b");
    ASSERT_EQ(requests.size(), 2u);
    const auto& again = requests[1].at("headers").as_object();
    ASSERT_TRUE(again.contains("Range"));
    const std::string range(again.at("Range").as_string());
    EXPECT_TRUE(range.starts_with("bytes=") && range != "bytes=0-") << range;
    EXPECT_EQ(requests[1].at("status"), ignore_range ? 200 : 206);
    EXPECT_EQ(recorder->of("content-progress").back().at("bytes_done"), 1'200'000);
    EXPECT_EQ(trash({"b"}), std::vector<std::string>{"b"});
  }
}

// Bytes that are not the version listed (another size or quickXorHash) prove nothing: the file
// stays unproven, not "different", and is not removed.
TEST_F(ContentCheckTest, BytesNotMatchingTheirListingStayUnproven) {
  const js::object served_instead[] = {seeded(99, 50'000), seeded(5, 49'999), seeded(5, 50'001)};
  for (const auto& other : served_instead) {
    SCOPED_TRACE(js::serialize(other));
    fresh();
    scan(js::array{file("a", seeded(5, 50'000)), file("b", seeded(5, 50'000))});
    rule("b", js::object{{"serve", other}});
    EXPECT_EQ(verify({"a", "b"}).at("groups"), js::array{group("group-1", {{"a"}}, {"b"})});
    EXPECT_TRUE(trash({"b"}).empty());
    EXPECT_EQ(recorder->failures()["b"], cleanup::kContentNotChecked);
    EXPECT_TRUE(live("b"));
    EXPECT_EQ(removals_sent("b"), 0u);
    // Nothing of the wrong bytes was kept: served right, the check proves the copy.
    rule("b", js::object{});
    EXPECT_EQ(verify({"a", "b"}).at("groups"), js::array{group("group-1", {{"a", "b"}})});
  }
}

// A file edited after the check: the kept copy fails the guard's read, the removed one its
// If-Match.
TEST_F(ContentCheckTest, AnEditAfterTheCheckStopsTheRemoval) {
  for (const char* edited : {"a", "b"}) {
    SCOPED_TRACE(edited);
    fresh();
    scan(js::array{file("a", seeded(6, 7000)), file("b", seeded(6, 7000))});
    EXPECT_EQ(verify({"a", "b"}).at("groups"), js::array{group("group-1", {{"a", "b"}})});
    fake().control_json("POST", "change?id=" + std::string(edited), js::object{{"data", seeded(7, 7000)}});
    EXPECT_TRUE(trash({"b"}).empty());
    EXPECT_TRUE(live("b"));
    EXPECT_EQ(recorder->failures()["b"],
              std::string_view(edited) == "a" ? cleanup::kKeeperChanged : cleanup::kChangedSinceScan);
  }
}

// An address that expired is read again once; a throttled download waits and goes on.
TEST_F(ContentCheckTest, RefusedAndThrottledDownloads) {
  struct Case {
    const char* label;
    js::array statuses;
    bool proven;
    std::size_t reads_of_b;
  };
  const Case cases[] = {
      {"expired once", {403}, true, 2}, {"expired twice", {404, 401}, false, 2}, {"throttled", {429, 503}, true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fresh();
    scan(js::array{file("a", seeded(8, 3000)), file("b", seeded(8, 3000))});
    rule("b", js::object{{"statuses", c.statuses}, {"retry_after", 0}});
    fake().clear_requests();
    const auto expected = c.proven ? group("group-1", {{"a", "b"}}) : group("group-1", {{"a"}}, {"b"});
    EXPECT_EQ(verify({"a", "b"}).at("groups"), js::array{expected});
    EXPECT_EQ(item_reads("b"), c.reads_of_b);
  }
}

// The download address: the item's own, else the Location of /content's redirect (not followed
// by the client itself); never one that is neither https nor http to a loopback host.
TEST_F(ContentCheckTest, TheDownloadAddressIsTheItemsOrTheRedirectsAndSafe) {
  auto b = file("b", seeded(12, 2000));
  b["omit"] = js::array{"@microsoft.graph.downloadUrl"};
  scan(js::array{file("a", seeded(12, 2000)), b});
  EXPECT_EQ(verify({"a", "b"}).at("groups"), js::array{group("group-1", {{"a", "b"}})});
  std::size_t redirects = 0;
  for (const auto& request : fake().requests()) {
    redirects += request.at("path") == "/v1.0/me/drive/items/b/content" ? 1 : 0;
    EXPECT_NE(request.at("path"), "/v1.0/me/drive/items/a/content");
  }
  EXPECT_EQ(redirects, 1u);
  EXPECT_EQ(served("b"), 1u);

  fresh();
  auto plain = file("b", seeded(12, 2000));
  plain["raw"] = js::object{{"@microsoft.graph.downloadUrl", "http://192.0.2.1:9/download/b"}};
  scan(js::array{file("a", seeded(12, 2000)), plain});
  EXPECT_EQ(verify({"a", "b"}).at("groups"), js::array{group("group-1", {{"a"}}, {"b"})});
  EXPECT_EQ(served("a"), 1u);
}

// Cancel ends a check at once; what was half downloaded proves nothing.
TEST_F(ContentCheckTest, CancelEndsTheCheckAndKeepsNothing) {
  scan(js::array{file("a", seeded(9, 4'000'000)), file("b", seeded(9, 4'000'000))});
  rule("a", js::object{{"rate", 400'000}});
  rule("b", js::object{{"rate", 400'000}});
  std::promise<shell::Answer> answered;
  table.dispatch(context, "verify_content", js::object{{"token", "test-token"}, {"fileIds", js::array{"a", "b"}}},
                 [&](shell::Answer answer) { answered.set_value(std::move(answer)); });
  ASSERT_TRUE(recorder->wait_for("content-progress", [](const js::value& p) { return p.at("bytes_done") != 0; }));
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(call("cancel_content_check", js::object{}));
  auto future = answered.get_future();
  ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
  // Far less than the 10 s the downloads would take.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  auto answer = future.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(js::parse(*answer), (js::object{{"cancelled", true}, {"groups", js::array{}}}));
  EXPECT_TRUE(recorder->of("content-checked").empty());
  EXPECT_TRUE(trash({"b"}).empty());
  EXPECT_EQ(recorder->failures()["b"], cleanup::kContentNotChecked);
}

// A group of three sets: the first keeps the group's id, a further set of two becomes a group of
// its own, a set of one leaves; the new group is checked and cleaned under its own id.
TEST_F(ContentCheckTest, FurtherSetsBecomeGroupsOfTheirOwn) {
  const auto [records, reordered] = swapped_records();
  scan(js::array{file("a", bytes(records)), file("b", bytes(reordered)), file("b2", bytes(reordered)),
                 file("a2", bytes(records))});
  EXPECT_EQ(verify({"a", "b", "b2", "a2"}).at("groups"), js::array{group("group-1", {{"a", "a2"}, {"b", "b2"}})});
  recorder->clear();
  EXPECT_EQ(verify({"b", "b2"}).at("groups"), js::array{group("group-1-2", {{"b", "b2"}})});
  EXPECT_EQ(downloads().size(), 4u);
  EXPECT_EQ(trash({"b2"}), std::vector<std::string>{"b2"});
  EXPECT_EQ(trash({"a2"}), std::vector<std::string>{"a2"});
  EXPECT_TRUE(live("a") && live("b"));
}

// Trusting quickXorHash (the user's choice, kept by the core): copies go without a download.
TEST_F(ContentCheckTest, TrustingQuickXorRemovesWithoutDownloads) {
  EXPECT_EQ(*call("get_content_settings", js::object{}), R"({"trust_quick_xor":false})");
  EXPECT_EQ(*call("set_content_settings", js::object{{"trustQuickXor", true}}), R"({"trust_quick_xor":true})");
  EXPECT_EQ(*call("get_content_settings", js::object{}), R"({"trust_quick_xor":true})");
  EXPECT_FALSE(call("set_content_settings", js::object{{"trustQuickXor", "yes"}}));
  scan(js::array{file("a", seeded(10, 4000)), file("b", seeded(10, 4000))});
  EXPECT_EQ(trash({"b"}), std::vector<std::string>{"b"});
  EXPECT_TRUE(downloads().empty());
  EXPECT_EQ(*call("set_content_settings", js::object{{"trustQuickXor", false}}), R"({"trust_quick_xor":false})");
}

}  // namespace
}  // namespace dupewise::content

// The removal's guard, through the application's own command table: a scan, then the drive changes
// as another device would change it, then a removal. Every group keeps a copy of its content, and
// nothing that changed since the scan is removed.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "application/application.hpp"
#include "bridge/events.hpp"
#include "cleanup/journal.hpp"
#include "cleanup/remove.hpp"
#include "command_harness.hpp"
#include "runtime/runtime.hpp"
#include "runtime/settings.hpp"
#include "support/fake_services.hpp"
#include "support/test_platform.hpp"

namespace dupewise::cleanup {
namespace {

namespace js = boost::json;
using test_support::FakeServices;

class FailureRecorder final : public shell::EventSink {
 public:
  void deliver(std::string_view name, std::string_view payload) override {
    if (name != "removal-failed") return;
    const auto parsed = js::parse(payload).as_object();
    std::lock_guard lock(mutex_);
    reasons_[std::string(parsed.at("id").as_string())] = std::string(parsed.at("reason").as_string());
  }
  std::map<std::string, std::string> reasons() const {
    std::lock_guard lock(mutex_);
    return reasons_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> reasons_;
};

// A drive where every file has a copy: /A/x and /B/x (same content), and so on.
js::value copy(std::string name, std::string id, std::string content, std::uint64_t size = 10) {
  return js::object{{"name", name}, {"id", id}, {"size", size}, {"content", content}};
}

class GuardTest : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() { fake_ = std::make_unique<FakeServices>(); }
  static void TearDownTestSuite() { fake_.reset(); }

  GuardTest() {
    fake().reset();
    settings.graph_url = fake().graph_url();
    events.add_sink(failures);
    platform.state = [this]() -> Result<std::filesystem::path> { return state.path() / "dupewise"; };
  }

  std::vector<JournalEntry> journal() {
    auto all = Journal(state.path() / "dupewise").read_all();
    EXPECT_TRUE(all) << all.error();
    return all ? *all : std::vector<JournalEntry>{};
  }
  ~GuardTest() override { runtime.join(); }

  static FakeServices& fake() { return *fake_; }
  bool permanent() const { return std::string_view(GetParam()) == "delete_files"; }

  // Loads the drive and scans its top folders (deep: size and hashes).
  js::object scan(const js::array& tree, const char* mode = "deep_scan") {
    fake().load_drive(tree);
    js::array folders;
    for (const auto& item : tree) folders.emplace_back(fake().item_id("/" + std::string(item.at("name").as_string())));
    auto answer = call(mode, js::object{{"token", "test-token"}, {"folderIds", folders}});
    EXPECT_TRUE(answer) << answer.error();
    return answer ? js::parse(answer.value()).as_object() : js::object{};
  }

  shell::Answer call(std::string_view name, const js::object& args) {
    return test_support::call_and_wait(table, context, name, args);
  }

  std::vector<std::string> remove(const std::vector<std::string>& ids) {
    js::array list;
    for (const auto& id : ids) list.emplace_back(id);
    auto answer = call(GetParam(), js::object{{"token", "test-token"}, {"fileIds", list}});
    EXPECT_TRUE(answer) << answer.error();
    std::vector<std::string> removed;
    if (!answer) return removed;
    const auto parsed = js::parse(answer.value());
    for (const auto& id : parsed.as_array()) removed.emplace_back(id.as_string());
    std::sort(removed.begin(), removed.end());
    return removed;
  }

  static void change(std::string_view id, const js::object& changes) {
    fake().control_json("POST", "change?id=" + std::string(id), changes);
  }

  static bool live(std::string_view id) {
    return !fake().control_json("GET", "item?id=" + std::string(id)).at("deleted").as_bool();
  }

  // The removal requests sent for `id` (not the reads).
  std::size_t removals_sent(std::string_view id) const {
    const std::string path = "/v1.0/me/drive/items/" + std::string(id) + (permanent() ? "/permanentDelete" : "");
    std::size_t n = 0;
    for (const auto& request : fake().requests()) n += request.at("path").as_string() == path ? 1 : 0;
    return n;
  }

  testing::TempDir state;
  runtime::Runtime runtime{2};
  Settings settings = Settings::defaults();
  shell::Events events;
  test_support::TestPlatform platform;
  shell::Context context{settings, events, platform, runtime.executor()};
  shell::CommandTable table = shell::build_command_table();
  std::shared_ptr<FailureRecorder> failures = std::make_shared<FailureRecorder>();

 private:
  static std::unique_ptr<FakeServices> fake_;
};

std::unique_ptr<FakeServices> GuardTest::fake_;

const js::array kPair{js::object{{"name", "A"}, {"id", "A"}, {"children", js::array{copy("x.jpg", "a", "photo")}}},
                      js::object{{"name", "B"}, {"id", "B"}, {"children", js::array{copy("x.jpg", "b", "photo")}}}};

// The copy the page keeps (the group's first file) changes on another device after the scan:
// removing its duplicate would leave the old content nowhere.
struct KeeperChange {
  const char* label;
  js::object change;
  bool removed;
};

TEST_P(GuardTest, TheKeptCopyMustStillHoldTheContent) {
  const KeeperChange cases[] = {
      {"edited", {{"content", "another photo"}}, false},
      {"resized", {{"size", 11}}, false},
      {"moved_to_the_bin", {{"remove", "bin"}}, false},
      {"deleted_for_good", {{"remove", "permanent"}}, false},
      {"renamed", {{"name", "y.jpg"}}, true},  // same content, another name: still a copy
      {"moved", {{"parent", "B"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fake().reset();
    auto result = scan(kPair);
    ASSERT_EQ(result.at("duplicate_groups").as_array().size(), 1u);
    change("a", c.change);
    auto removed = remove({"b"});
    if (c.removed) {
      EXPECT_EQ(removed, std::vector<std::string>{"b"});
      EXPECT_FALSE(live("b"));
    } else {
      EXPECT_TRUE(removed.empty());
      EXPECT_TRUE(live("b"));
      EXPECT_EQ(removals_sent("b"), 0u);
      EXPECT_EQ(failures->reasons()["b"], kKeeperChanged);
    }
  }
}

// The ticked copy itself changed after the scan: its new content is not lost.
TEST_P(GuardTest, AFileChangedSinceTheScanIsNotRemoved) {
  scan(kPair);
  change("b", {{"content", "edited later"}});
  EXPECT_TRUE(remove({"b"}).empty());
  EXPECT_TRUE(live("b"));
  EXPECT_EQ(failures->reasons()["b"], kChangedSinceScan);
  if (permanent()) {
    // Read again just before: the permanent removal is never sent.
    EXPECT_EQ(removals_sent("b"), 0u);
  } else {
    // Sent with the eTag of the scan, and refused by Graph.
    ASSERT_EQ(removals_sent("b"), 1u);
    for (const auto& request : fake().requests()) {
      if (request.at("path").as_string() == "/v1.0/me/drive/items/b") {
        EXPECT_EQ(request.at("headers").at("If-Match"), "ab.0");
        EXPECT_EQ(request.at("status"), 412);
      }
    }
  }
}

TEST_P(GuardTest, EveryCopyAskedForKeepsTheFirst) {
  scan(js::array{
      js::object{{"name", "A"}, {"children", js::array{copy("r.pdf", "r1", "same"), copy("r (1).pdf", "r2", "same")}}},
      js::object{{"name", "B"}, {"children", js::array{copy("r.pdf", "r3", "same")}}}});
  EXPECT_EQ(remove({"r3", "r2", "r1"}), (std::vector<std::string>{"r2", "r3"}));
  EXPECT_TRUE(live("r1"));
  EXPECT_EQ(failures->reasons(), (std::map<std::string, std::string>{{"r1", std::string(kKeptAsLastCopy)}}));
}

TEST_P(GuardTest, ALaterCopyStandsInWhenTheFirstChanged) {
  scan(js::array{
      js::object{{"name", "A"}, {"children", js::array{copy("r.pdf", "r1", "same")}}},
      js::object{{"name", "B"}, {"children", js::array{copy("r.pdf", "r2", "same"), copy("s.pdf", "r3", "same")}}}});
  change("r1", {{"content", "rewritten"}});
  EXPECT_EQ(remove({"r3"}), std::vector<std::string>{"r3"});
  EXPECT_TRUE(live("r1"));
  EXPECT_TRUE(live("r2"));
}

// Ids the scan never listed: only a file is removed, never a folder or a package.
TEST_P(GuardTest, IdsTheScanDoesNotKnowMustBeFiles) {
  fake().load_drive(
      js::array{js::object{{"name", "F"}, {"id", "F"}, {"children", js::array{copy("in.txt", "in", "i")}}},
                js::object{{"name", "Notebook"}, {"id", "N"}, {"package", "oneNote"}}, copy("loose.txt", "L", "l")});
  EXPECT_EQ(remove({"F", "N", "L", "gone"}), std::vector<std::string>{"L"});
  EXPECT_TRUE(live("F"));
  EXPECT_TRUE(live("in"));
  EXPECT_TRUE(live("N"));
  auto reasons = failures->reasons();
  EXPECT_EQ(reasons["F"], kNotAFile);
  EXPECT_EQ(reasons["N"], kNotAFile);
  EXPECT_EQ(reasons["gone"], "Item not found");
}

// Two removals at once, each asking for a different copy of one pair: one copy stays.
TEST_P(GuardTest, TwoRemovalsAtOnceStillKeepACopy) {
  scan(kPair);
  fake().set_delay_ms(50);
  std::vector<std::string> first;
  std::vector<std::string> second;
  std::thread one([&] { first = remove({"a"}); });
  std::thread two([&] { second = remove({"b"}); });
  one.join();
  two.join();
  EXPECT_EQ(first.size() + second.size(), 1u);
  EXPECT_NE(live("a"), live("b"));
}

// The copies that stay are read twenty to a batch; a batch Graph refuses, or a read it throttles
// inside one, is read on its own.
TEST_P(GuardTest, ReadsGoInBatchesAndWhatABatchCannotAnswerIsReadAlone) {
  struct Case {
    const char* label;
    const char* method;
    const char* path;
    js::object answer;
    std::size_t single_reads;
  };
  const Case cases[] = {
      {"batch_refused", "POST", "/v1.0/$batch",
       js::object{{"status", 400}, {"json", js::object{{"error", js::object{{"code", "BadRequest"}}}}}}, 20},
      {"one_read_throttled", "GET", "/v1.0/me/drive/items/a7?*",
       js::object{{"status", 429}, {"headers", js::object{{"Retry-After", "0"}}}, {"json", js::object{}}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fake().reset();
    js::array a;
    js::array b;
    std::vector<std::string> asked;
    for (int i = 0; i < 20; ++i) {
      const std::string n = std::to_string(i);
      a.push_back(copy("f" + n, "a" + n, "c" + n));
      b.push_back(copy("f" + n, "b" + n, "c" + n));
      asked.push_back("b" + n);
    }
    scan(js::array{js::object{{"name", "A"}, {"children", a}}, js::object{{"name", "B"}, {"children", b}}});
    fake().clear_requests();
    fake().canned(c.method, c.path, c.answer);
    EXPECT_EQ(remove(asked).size(), 20u);
    std::size_t batches = 0;
    std::size_t single_reads = 0;
    for (const auto& request : fake().requests()) {
      if (request.at("path").as_string() == "/v1.0/$batch") ++batches;
      if (request.at("method").as_string() == "GET" && !request.as_object().contains("batch") &&
          request.at("path").as_string().starts_with("/v1.0/me/drive/items/")) {
        ++single_reads;
      }
    }
    // A removal for good reads its files and their kept copies again just before: two more batches.
    EXPECT_EQ(batches, permanent() ? 3u : 1u);
    EXPECT_EQ(single_reads, c.single_reads);
  }
}

TEST_P(GuardTest, CancelRemovalSendsNothingMore) {
  js::array a;
  js::array b;
  for (int i = 0; i < 60; ++i) {
    const std::string n = std::to_string(i);
    a.push_back(copy("f" + n, "a" + n, "c" + n));
    b.push_back(copy("f" + n, "b" + n, "c" + n));
  }
  scan(js::array{js::object{{"name", "A"}, {"children", a}}, js::object{{"name", "B"}, {"children", b}}});
  fake().set_delay_ms(100);
  std::vector<std::string> asked;
  for (int i = 0; i < 60; ++i) asked.push_back("b" + std::to_string(i));
  std::vector<std::string> removed;
  std::thread removal([&] { removed = remove(asked); });
  // Wait for the first removals to be on the wire, then cancel.
  for (int i = 0;
       i < 200 && fake().recycle_bin().size() + fake().control_json("GET", "purged").at("items").as_array().size() == 0;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto cancelled = call("cancel_removal", js::object{});
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(cancelled.value(), "null");
  removal.join();
  EXPECT_LT(removed.size(), 60u);
  EXPECT_GT(removed.size(), 0u);
  std::size_t live_count = 0;
  for (const auto& id : asked) live_count += live(id) ? 1 : 0;
  // What the answer does not list was not removed.
  EXPECT_EQ(live_count, 60u - removed.size());
  EXPECT_EQ(failures->reasons().size(), 60u - removed.size());
}

// Every id a removal touched is in the journal: what it was, what stayed, and how it ended.
TEST_P(GuardTest, RemovalsAreJournaled) {
  scan(js::array{
      js::object{
          {"name", "A"}, {"id", "A"}, {"children", js::array{copy("x.jpg", "a", "photo"), copy("y.txt", "c", "text")}}},
      js::object{{"name", "B"},
                 {"id", "B"},
                 {"children", js::array{copy("x.jpg", "b", "photo"), copy("y.txt", "d", "text")}}}});
  change("c", {{"content", "rewritten"}});
  EXPECT_EQ(remove({"b", "d"}), std::vector<std::string>{"b"});
  auto lines = journal();
  ASSERT_EQ(lines.size(), 2u);
  std::map<std::string, JournalEntry> by_id;
  for (const auto& line : lines) by_id[line.id] = line;
  const auto& removed = by_id.at("b");
  EXPECT_EQ(removed.outcome, "removed");
  EXPECT_EQ(removed.mode, permanent() ? "permanent" : "bin");
  EXPECT_EQ(removed.drive_type, "personal");
  EXPECT_FALSE(removed.drive_id.empty());
  EXPECT_EQ(removed.name, "x.jpg");
  EXPECT_EQ(removed.path, "/drive/root:/B/x.jpg");
  EXPECT_EQ(removed.size, 10u);
  EXPECT_EQ(removed.etag, "ab.0");
  EXPECT_EQ(removed.kept_id, "a");
  EXPECT_TRUE(removed.quick_xor_hash.has_value());
  EXPECT_TRUE(removed.sha1_hash.has_value());
  EXPECT_FALSE(removed.reason.has_value());
  const auto& failed = by_id.at("d");
  // One command's lines share its session and the time it started.
  ASSERT_TRUE(removed.session.has_value());
  EXPECT_EQ(failed.session, removed.session);
  ASSERT_TRUE(removed.session_time.has_value());
  EXPECT_EQ(failed.session_time, removed.session_time);
  EXPECT_LE(*removed.session_time, removed.time);
  EXPECT_EQ(failed.outcome, "failed");
  EXPECT_EQ(failed.reason, kKeeperChanged);
  EXPECT_EQ(failed.name, "y.txt");
  // No token ever reaches the journal.
  for (const auto& file : std::filesystem::directory_iterator(state.path() / "dupewise")) {
    std::ifstream in(file.path());
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(text.find("test-token"), std::string::npos);
  }
  // The history: the latest outcome of each id, newest first.
  auto history = call("get_removal_history", js::object{{"limit", 1}});
  ASSERT_TRUE(history) << history.error();
  EXPECT_EQ(js::parse(history.value()).as_array().size(), 1u);
}

// Restoring brings back what went to the recycle bin, and only that.
TEST_P(GuardTest, RestoreBringsBackWhatWasBinnedAndSaysWhatCouldNot) {
  scan(js::array{
      js::object{
          {"name", "A"}, {"id", "A"}, {"children", js::array{copy("x.jpg", "a", "photo"), copy("y.txt", "c", "text")}}},
      js::object{{"name", "B"},
                 {"id", "B"},
                 {"children", js::array{copy("x.jpg", "b", "photo"), copy("y.txt", "d", "text")}}}});
  EXPECT_EQ(remove({"b", "d"}), (std::vector<std::string>{"b", "d"}));
  auto answer =
      call("restore_items", js::object{{"token", "test-token"}, {"fileIds", js::array{"b", "never-removed", "b"}}});
  ASSERT_TRUE(answer) << answer.error();
  if (permanent()) {
    // Removed for good: nothing to bring back.
    EXPECT_EQ(answer.value(), "[]");
    EXPECT_FALSE(live("b"));
    return;
  }
  EXPECT_EQ(answer.value(), R"(["b"])");
  EXPECT_TRUE(live("b"));
  EXPECT_FALSE(live("d"));
  auto lines = journal();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines.back().id, "b");
  EXPECT_EQ(lines.back().outcome, "restored");
  EXPECT_EQ(lines.back().path, "/drive/root:/B/x.jpg");
  // The restored line stays in the session of its removal.
  ASSERT_TRUE(lines.back().session.has_value());
  EXPECT_EQ(lines.back().session, lines.front().session);
  EXPECT_EQ(lines.back().session_time, lines.front().session_time);
  // Restored already: the second time fails; and the restored copy may be removed again.
  EXPECT_EQ(call("restore_items", js::object{{"token", "test-token"}, {"fileIds", js::array{"b"}}}).value(), "[]");
  EXPECT_EQ(remove({"b"}), std::vector<std::string>{"b"});
  // A second removal is a session of its own.
  lines = journal();
  EXPECT_NE(lines.back().session, lines.front().session);
}

TEST_P(GuardTest, AWorkDriveCannotRestore) {
  auto tree = js::object{{"drive_type", "business"}, {"children", kPair}};
  fake().load_drive(tree);
  auto scanned = call("quick_scan", js::object{{"token", "test-token"}, {"folderIds", js::array{"A", "B"}}});
  ASSERT_TRUE(scanned) << scanned.error();
  EXPECT_EQ(remove({"b"}), std::vector<std::string>{"b"});
  auto answer = call("restore_items", js::object{{"token", "test-token"}, {"fileIds", js::array{"b"}}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer.value(), "[]");
  EXPECT_EQ(journal().front().drive_type, "business");
}

INSTANTIATE_TEST_SUITE_P(Commands, GuardTest, ::testing::Values("delete_files", "move_to_trash"));

}  // namespace
}  // namespace dupewise::cleanup

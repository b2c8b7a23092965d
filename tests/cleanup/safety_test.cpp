// Removal safety across requests, processes and time, through the application's own command table
// (or two `dupewise-cli serve` processes where it takes two): a throttled answer is never asked
// again at once, an answer about another item never stands in for the kept copy, a damaged journal
// line hides no other, a killed removal leaves its journal, the journal loses no record another
// process writes or a recycle bin may still hold, and two processes never remove crossing copies.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "application/application.hpp"
#include "bridge/events.hpp"
#include "cleanup/journal.hpp"
#include "cleanup/remove.hpp"
#include "command_harness.hpp"
#include "runtime/runtime.hpp"
#include "runtime/settings.hpp"
#include "serve_process.hpp"
#include "support/fake_services.hpp"
#include "support/test_platform.hpp"

namespace dupewise::cleanup {
namespace {

namespace js = boost::json;
namespace fs = std::filesystem;
using test_support::FakeServices;

// Every event, by name, as its payload.
class EventLog final : public shell::EventSink {
 public:
  void deliver(std::string_view name, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(name), js::parse(payload));
  }
  std::vector<js::value> of(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<js::value> out;
    for (const auto& [event, payload] : events_) {
      if (event == name) out.push_back(payload);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, js::value>> events_;
};

js::value copy(std::string name, std::string id, std::string content, std::uint64_t size = 10) {
  return js::object{{"name", name}, {"id", id}, {"size", size}, {"content", content}};
}
js::value folder(std::string name, js::array children) {
  return js::object{{"name", name}, {"id", name}, {"children", std::move(children)}};
}

// A time `days` before now, as the journal writes times.
std::string days_ago(double days) {
  const auto then = std::chrono::system_clock::now() -
                    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::duration<double>(days * 86400));
  const std::time_t t = std::chrono::system_clock::to_time_t(then);
  std::tm parts{};
  ::gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

JournalEntry line(std::string id, std::string time, std::string drive_type = "personal") {
  JournalEntry e;
  e.time = std::move(time);
  e.session = "5e55";
  e.session_time = e.time;
  e.drive_id = "d4648f06c91d9d3d";
  e.drive_type = std::move(drive_type);
  e.mode = "bin";
  e.id = std::move(id);
  e.name = "x.jpg";
  e.path = "/drive/root:/A";
  e.size = 10;
  e.outcome = "removed";
  return e;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class SafetyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = std::make_unique<FakeServices>(); }
  static void TearDownTestSuite() { fake_.reset(); }

  SafetyTest() {
    fake().reset();
    settings.graph_url = fake().graph_url();
    events.add_sink(log);
    platform.state = [this]() -> Result<fs::path> { return state_folder(); };
  }
  ~SafetyTest() override { runtime.join(); }

  static FakeServices& fake() { return *fake_; }
  fs::path state_folder() const { return state.path() / "dupewise"; }

  std::future<shell::Answer> start(std::string_view name, const js::object& args) {
    auto promise = std::make_shared<std::promise<shell::Answer>>();
    auto future = promise->get_future();
    table.dispatch(context, name, args, [promise](shell::Answer answer) { promise->set_value(std::move(answer)); });
    return future;
  }
  shell::Answer call(std::string_view name, const js::object& args) { return start(name, args).get(); }

  js::object scan(const js::array& tree) {
    fake().load_drive(tree);
    js::array folders;
    for (const auto& item : tree) folders.emplace_back(fake().item_id("/" + std::string(item.at("name").as_string())));
    auto answer = call("deep_scan", js::object{{"token", "test-token"}, {"folderIds", folders}});
    EXPECT_TRUE(answer) << answer.error();
    return answer ? js::parse(answer.value()).as_object() : js::object{};
  }

  std::vector<std::string> remove(std::string_view command, const std::vector<std::string>& ids) {
    js::array list;
    for (const auto& id : ids) list.emplace_back(id);
    auto answer = call(command, js::object{{"token", "test-token"}, {"fileIds", list}});
    EXPECT_TRUE(answer) << answer.error();
    std::vector<std::string> removed;
    if (!answer) return removed;
    const auto parsed = js::parse(answer.value());
    for (const auto& id : parsed.as_array()) removed.emplace_back(id.as_string());
    std::sort(removed.begin(), removed.end());
    return removed;
  }

  std::map<std::string, std::string> failures() const {
    std::map<std::string, std::string> out;
    for (const auto& payload : log->of("removal-failed")) {
      out[std::string(payload.at("id").as_string())] = std::string(payload.at("reason").as_string());
    }
    return out;
  }

  static bool live(std::string_view id) {
    return !fake().control_json("GET", "item?id=" + std::string(id)).at("deleted").as_bool();
  }

  static std::size_t requests_to(std::string_view prefix) {
    std::size_t n = 0;
    for (const auto& r : fake().requests()) n += r.at("path").as_string().starts_with(prefix) ? 1 : 0;
    return n;
  }

  testing::TempDir state;
  runtime::Runtime runtime{2};
  Settings settings = Settings::defaults();
  shell::Events events;
  test_support::TestPlatform platform;
  shell::Context context{settings, events, platform, runtime.executor()};
  shell::CommandTable table = shell::build_command_table();
  std::shared_ptr<EventLog> log = std::make_shared<EventLog>();

 private:
  static std::unique_ptr<FakeServices> fake_;
};

std::unique_ptr<FakeServices> SafetyTest::fake_;

// A feed that answers 429 with a Retry-After of nothing useful, again and again: it is asked at
// most once a second (the session's pause), not thousands of times.
TEST_F(SafetyTest, AThrottledFeedIsAskedAgainAtMostOnceASecond) {
  for (const char* retry_after : {"0", "-3"}) {
    SCOPED_TRACE(retry_after);
    fake().reset();
    fake().load_drive(js::array{folder("d", js::array{copy("a", "a", "a")})});
    fake().canned("GET", "/v1.0/me/drive/root/delta*",
                  js::object{{"status", 429},
                             {"headers", js::object{{"Retry-After", retry_after}}},
                             {"json", js::object{{"error", js::object{{"code", "activityLimitReached"}}}}},
                             {"repeat", 1000000}});
    auto scan = start("quick_scan", js::object{{"token", "test-token"}, {"folderIds", js::array{"root"}}});
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ASSERT_TRUE(call("cancel_scan", js::object{}));
    ASSERT_EQ(scan.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // At 0, 1 and 2 s (and one more for a late timer).
    EXPECT_LE(requests_to("/v1.0/me/drive/root/delta"), 4u);
    EXPECT_GE(requests_to("/v1.0/me/drive/root/delta"), 2u);
  }
}

// The kept copy is gone, and its read is answered with another item of the same content (a batch
// answer naming another id, a confused server): that is no read of the kept copy.
TEST_F(SafetyTest, AnAnswerAboutAnotherItemNeverStandsInForTheKeptCopy) {
  struct Case {
    const char* label;
    js::array tree;
    std::vector<std::string> asked;
    std::vector<std::string> removed;
  };
  const Case cases[] = {
      {"read_alone",
       js::array{folder("A", js::array{copy("x.jpg", "a", "photo")}),
                 folder("B", js::array{copy("x.jpg", "b", "photo")})},
       {"b"},
       {}},
      {"read_in_a_batch",
       js::array{folder("A", js::array{copy("x.jpg", "a", "photo"), copy("y.jpg", "c", "other")}),
                 folder("B", js::array{copy("x.jpg", "b", "photo"), copy("y.jpg", "d", "other")})},
       {"b", "d"},
       {"d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fake().reset();
    scan(c.tree);
    const js::value other = fake().control_json("GET", "item?id=b").at("item");
    fake().control_json("POST", "change?id=a", js::object{{"remove", "permanent"}});
    fake().canned("GET", "/v1.0/me/drive/items/a?*", js::object{{"status", 200}, {"json", other}, {"repeat", 10}});
    EXPECT_EQ(remove("move_to_trash", c.asked), c.removed);
    EXPECT_TRUE(live("b"));
    EXPECT_EQ(failures()["b"], kKeeperChanged);
  }
}

// One damaged line of the journal: every other line still shows and can be restored, the damaged
// one is set aside, and the count of lines set aside is said.
TEST_F(SafetyTest, ADamagedJournalLineHidesNoOtherLine) {
  fake().load_drive(js::array{folder("A", js::array{copy("x.jpg", "kept", "k"), copy("y.jpg", "gone", "g")})});
  fake().control_json("POST", "change?id=gone", js::object{{"remove", "bin"}});
  ASSERT_TRUE(Journal(state_folder()).append({line("first", days_ago(1)), line("gone", days_ago(0))}));
  std::string text = read_text(state_folder() / kJournalName);
  text[text.find("first") + 1] = '\x01';  // a byte of line 1 changed: not JSON any more
  {
    std::ofstream out(state_folder() / kJournalName, std::ios::binary | std::ios::trunc);
    out << text;
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto history = call("get_removal_history", js::object{});
    ASSERT_TRUE(history) << history.error();
    const auto entries = js::parse(history.value()).as_array();
    ASSERT_EQ(entries.size(), 1u) << history.value();
    EXPECT_EQ(entries[0].at("id"), "gone");
  }
  // Said once, when it was set aside.
  const auto said = log->of("removal-journal-repaired");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].at("skipped"), 1);
  std::vector<fs::path> aside;
  for (const auto& file : fs::directory_iterator(state_folder())) {
    if (file.path().filename().string().starts_with("removals.jsonl.corrupt-")) aside.push_back(file.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  const std::string set_aside = read_text(aside[0]);
  EXPECT_NE(set_aside.find("f\x01rst"), std::string::npos);
  EXPECT_EQ(set_aside.find("\"gone\""), std::string::npos);
  auto restored = call("restore_items", js::object{{"token", "test-token"}, {"fileIds", js::array{"gone"}}});
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored.value(), R"(["gone"])");
}

// Past its size the journal sets aside only records whose files can no longer be in a recycle bin
// (30 days on a personal drive, 93 on a work drive); nothing is dropped for its size alone.
TEST(JournalRecords, TheJournalKeepsEveryRecordARecycleBinMayStillHold) {
  testing::TempDir state;
  Journal journal(state.path(), 4000);
  std::set<std::string> kept;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(journal.append({line("old-personal-" + std::to_string(i), days_ago(31))}));
  for (int i = 0; i < 10; ++i) {
    const std::string id = "old-work-" + std::to_string(i);
    ASSERT_TRUE(journal.append({line(id, days_ago(60), "business")}));
    kept.insert(id);
  }
  for (int i = 0; i < 60; ++i) {
    const std::string id = "recent-" + std::to_string(i);
    ASSERT_TRUE(journal.append({line(id, days_ago(29))}));
    kept.insert(id);
  }
  auto all = journal.read_all();
  ASSERT_TRUE(all) << all.error();
  std::set<std::string> read;
  for (const auto& entry : *all) read.insert(entry.id);
  for (const auto& id : kept) EXPECT_TRUE(read.contains(id)) << id;
}

// Two processes write the journal at once, each rotating it: no line of either is lost or cut.
TEST(JournalRecords, TwoProcessesWritingTheJournalLoseNoLine) {
  testing::TempDir state;
  const auto state_folder = [&state] { return state.path(); };
  constexpr int kLines = 150;
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Journal journal(state_folder(), 6000);
      bool ok = true;
      for (int i = 0; i < kLines; ++i) {
        JournalEntry entry = line("p" + std::to_string(p) + "-" + std::to_string(i), days_ago(1));
        entry.name.assign(static_cast<std::size_t>(200 + (i % 7) * 300), 'n');  // lines of several sizes
        ok = ok && journal.append({entry, line("expired", days_ago(40))});
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto all = Journal(state_folder()).read_all();
  ASSERT_TRUE(all) << all.error();
  std::set<std::string> read;
  for (const auto& entry : *all) read.insert(entry.id);
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < kLines; ++i) {
      const std::string id = "p" + std::to_string(p) + "-" + std::to_string(i);
      EXPECT_TRUE(read.contains(id)) << id;
    }
  }
  for (const auto& file : fs::directory_iterator(state_folder())) {
    EXPECT_FALSE(file.path().filename().string().starts_with("removals.jsonl.corrupt-")) << file.path();
  }
}

// A removal for good reads the kept copy again before each run of 100: a keeper edited while the
// first run was being removed keeps the rest.
TEST_F(SafetyTest, APermanentRemovalChecksTheKeptCopyBeforeEveryRun) {
  js::array copies{copy("keep.bin", "keep", "same")};
  std::vector<std::string> asked;
  for (int i = 0; i < 101; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "x%03d", i);
    copies.push_back(copy(std::string(id) + ".bin", id, "same"));
    asked.emplace_back(id);
  }
  scan(js::array{folder("F", copies)});
  fake().canned("POST", "/v1.0/me/drive/items/x050/permanentDelete",
                js::object{{"action", "serve"}, {"delay_ms", 1000}});
  fake().clear_requests();
  js::array list;
  for (const auto& id : asked) list.emplace_back(id);
  auto removal = start("delete_files", js::object{{"token", "test-token"}, {"fileIds", list}});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (requests_to("/v1.0/me/drive/items/x050/permanentDelete") == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  fake().control_json("POST", "change?id=keep", js::object{{"content", "edited elsewhere"}});
  auto answer = removal.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(js::parse(answer.value()).as_array().size(), 100u);
  EXPECT_TRUE(live("x100"));
  EXPECT_EQ(failures()["x100"], kKeeperChanged);
  EXPECT_TRUE(live("keep"));
}

// A second removal from the drive waits for the first, saying so, and gives up after a while.
TEST(RemovalLock, ARemovalWaitsForAnotherOfTheSameDriveThenGivesUp) {
  FakeServices fake;
  fake.load_drive(js::array{folder("A", js::array{copy("x", "x", "x"), copy("y", "y", "y")})});
  graph::RetryPolicy retry;
  retry.second = std::chrono::milliseconds(20);  // the 30 s wait is 600 ms here
  testing::CommandHarness harness(fake.graph_url(), retry);
  testing::TempDir state;
  harness.platform.state = [&state]() -> Result<fs::path> { return state.path() / "dupewise"; };
  auto log = std::make_shared<EventLog>();
  harness.events.add_sink(log);
  ASSERT_TRUE(harness.call("move_to_trash", R"({"token":"test-token","fileIds":["x"]})"));
  // Another process holds the drive's removal lock.
  std::vector<fs::path> locks;
  for (const auto& file : fs::directory_iterator(state.path() / "dupewise")) {
    const std::string name = file.path().filename().string();
    if (name.starts_with("removal-") && name.ends_with(".lock")) locks.push_back(file.path());
  }
  ASSERT_EQ(locks.size(), 1u);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = ::open(locks[0].c_str(), O_RDWR);
    ::flock(fd, LOCK_EX);
    (void)!::write(ready[1], "x", 1);
    ::sleep(30);
    ::_exit(0);
  }
  char got = 0;
  ASSERT_EQ(::read(ready[0], &got, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  const auto started = std::chrono::steady_clock::now();
  auto answer = harness.call("move_to_trash", R"({"token":"test-token","fileIds":["y"]})");
  const auto waited = std::chrono::steady_clock::now() - started;
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Another removal from this drive is running.");
  EXPECT_GE(waited, std::chrono::milliseconds(550));
  EXPECT_FALSE(log->of("removal-waiting").empty());
  EXPECT_FALSE(fake.control_json("GET", "item?id=y").at("deleted").as_bool());
}

std::map<std::string, std::string> serve_environment(const FakeServices& fake) { return fake.environment(); }

// Two processes scanned one drive; one removes A for good, the other B, of the pair {A, B}: the
// second waits for the first and finds its kept copy gone.
TEST(RemovalLock, TwoProcessesNeverRemoveCrossingCopies) {
  FakeServices fake;
  fake.load_drive(js::array{folder("A", js::array{copy("x.jpg", "a", "photo")}),
                            folder("B", js::array{copy("x.jpg", "b", "photo")})});
  testing::ServeProcess one(serve_environment(fake));
  testing::ServeProcess two(serve_environment(fake));
  const js::object scan_args{{"token", "test-token"}, {"folderIds", js::array{"A", "B"}}};
  for (auto* process : {&one, &two}) {
    auto scanned = process->answer(process->send("deep_scan", scan_args));
    ASSERT_TRUE(scanned && scanned->contains("ok"));
    ASSERT_EQ(scanned->at("ok").at("duplicate_groups").as_array().size(), 1u);
  }
  // The first one's removal is slow to be carried out.
  fake.canned("POST", "/v1.0/me/drive/items/a/permanentDelete", js::object{{"action", "serve"}, {"delay_ms", 1500}});
  const int first = one.send("delete_files", js::object{{"token", "test-token"}, {"fileIds", js::array{"a"}}});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto sent = [&fake] {
    for (const auto& r : fake.requests()) {
      if (r.at("path").as_string() == "/v1.0/me/drive/items/a/permanentDelete") return true;
    }
    return false;
  };
  while (!sent() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const int second = two.send("delete_files", js::object{{"token", "test-token"}, {"fileIds", js::array{"b"}}});
  auto answer_one = one.answer(first);
  auto answer_two = two.answer(second);
  ASSERT_TRUE(answer_one && answer_two);
  EXPECT_EQ(js::serialize(answer_one->at("ok")), R"(["a"])");
  EXPECT_EQ(js::serialize(answer_two->at("ok")), "[]");
  EXPECT_FALSE(fake.control_json("GET", "item?id=b").at("deleted").as_bool());
  EXPECT_TRUE(two.event("removal-waiting", std::chrono::milliseconds(1)).has_value());
  auto failed = two.event("removal-failed", std::chrono::milliseconds(1));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->at("payload").at("reason").as_string(), kKeeperChanged);
}

// A removal killed halfway leaves a journal of what it removed, from which History shows and
// restores.
TEST(KilledRemoval, LeavesAJournalHistoryShowsAndRestoresFrom) {
  FakeServices fake;
  js::array files;
  std::vector<std::string> ids;
  for (int i = 0; i < 150; ++i) {
    ids.push_back("f" + std::to_string(i));
    files.push_back(copy(ids.back() + ".txt", ids.back(), ids.back()));
  }
  fake.load_drive(js::array{folder("F", files)});
  fake.canned("DELETE", "/v1.0/me/drive/items/*", js::object{{"action", "serve"}, {"delay_ms", 300}, {"repeat", 1000}});
  js::array list;
  for (const auto& id : ids) list.emplace_back(id);
  {
    testing::ServeProcess removing(serve_environment(fake));
    removing.send("move_to_trash", js::object{{"token", "test-token"}, {"fileIds", list}});
    std::this_thread::sleep_for(std::chrono::seconds(2));
    removing.kill(SIGTERM);
  }
  const auto bin = fake.recycle_bin();
  ASSERT_GE(bin.size(), 10u);
  ASSERT_LT(bin.size(), ids.size());
  const std::set<std::string> in_bin(bin.begin(), bin.end());

  testing::ServeProcess after(serve_environment(fake));
  auto history = after.answer(after.send("get_removal_history", js::object{}));
  ASSERT_TRUE(history && history->contains("ok")) << (history ? js::serialize(*history) : "no answer");
  std::vector<std::string> removed;
  for (const auto& entry : history->at("ok").as_array()) {
    if (entry.at("outcome") != "removed") continue;
    removed.emplace_back(entry.at("id").as_string());
    EXPECT_TRUE(in_bin.contains(removed.back())) << removed.back();
  }
  // Only the requests in flight when it was killed may be in the bin without their line.
  EXPECT_GE(removed.size() + kMaxRemovalsInFlight, bin.size());
  ASSERT_FALSE(removed.empty());
  js::array restore;
  for (const auto& id : removed) restore.emplace_back(id);
  auto restored = after.answer(after.send("restore_items", js::object{{"token", "test-token"}, {"fileIds", restore}}));
  ASSERT_TRUE(restored && restored->contains("ok"));
  EXPECT_EQ(restored->at("ok").as_array().size(), removed.size());
}

}  // namespace
}  // namespace dupewise::cleanup

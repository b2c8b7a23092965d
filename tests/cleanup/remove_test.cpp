#include "cleanup/remove.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <memory>
#include <thread>

#include "command_harness.hpp"
#include "support/fake_services.hpp"

namespace dupewise::cleanup {
namespace {

using test_support::FakeServices;
using testing::CommandHarness;

// The length of "one second" of the throttled retry in these tests, and in the test of its waits.
constexpr std::chrono::milliseconds kSecond{100};
constexpr std::chrono::milliseconds kThrottleSecond{200};

graph::RetryPolicy quick_retry() {
  graph::RetryPolicy policy;
  policy.second = kSecond;
  return policy;
}

// Both removal commands, against one fake Graph shared by the suite and reset before every test.
class RemovalTest : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() { fake_ = std::make_unique<FakeServices>(); }
  static void TearDownTestSuite() { fake_.reset(); }

  RemovalTest() : core(fake().graph_url(), quick_retry()) { fake().reset(); }

  static FakeServices& fake() { return *fake_; }
  const char* command() const { return GetParam(); }
  bool permanent() const { return std::string_view(command()) == "delete_files"; }
  // delete_files removes for good (POST .../permanentDelete), move_to_trash into the recycle bin.
  std::string method() const { return permanent() ? "POST" : "DELETE"; }
  std::string item_path(std::string_view id) const {
    return "/v1.0/me/drive/items/" + std::string(id) + (permanent() ? "/permanentDelete" : "");
  }
  std::string removal_request(std::string_view id) const { return method() + " " + item_path(id); }
  // Ids the command took off the drive: into the recycle bin, or for good.
  std::vector<std::string> removed_from_drive() const {
    const auto listed = fake().control_json("GET", permanent() ? "purged" : "recycle_bin");
    std::vector<std::string> ids;
    for (const auto& item : listed.at("items").as_array()) {
      ids.emplace_back(item.is_string() ? item.as_string() : item.at("id").as_string());
    }
    return ids;
  }

  // A drive of `count` files at the root with the ids "id00", "id01", ...
  static std::vector<std::string> load_files(int count) {
    boost::json::array files;
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "id%02d", i);
      ids.emplace_back(id);
      files.push_back(boost::json::object{{"name", std::string(id) + ".txt"}, {"id", id}, {"size", 10}});
    }
    fake().load_drive(files);
    return ids;
  }

  shell::Answer remove(const std::vector<std::string>& ids, std::string token = "test-token") {
    boost::json::array list;
    for (const auto& id : ids) list.emplace_back(id);
    return core.call(command(), boost::json::object{{"token", token}, {"fileIds", list}});
  }

  static std::vector<std::string> ids_of(const shell::Answer& answer) {
    EXPECT_TRUE(answer) << answer.error();
    std::vector<std::string> ids;
    if (!answer) return ids;
    const auto parsed = boost::json::parse(answer.value());
    for (const auto& id : parsed.as_array()) ids.emplace_back(id.as_string());
    return ids;
  }

  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  // Ids in the fake's recycle bin, in deletion order.
  static std::vector<std::string> recycled() {
    const auto bin = fake().control_json("GET", "recycle_bin");
    std::vector<std::string> ids;
    for (const auto& item : bin.at("items").as_array()) ids.emplace_back(item.at("id").as_string());
    return ids;
  }

  // The removal requests the fake has seen (not the reads before them): method and path.
  std::vector<std::string> deletes() const {
    std::vector<std::string> seen;
    for (const auto& request : fake().requests()) {
      const std::string path(request.at("path").as_string());
      if (request.at("method").as_string() != method() || path == "/v1.0/$batch") continue;
      seen.push_back(method() + " " + path);
    }
    return seen;
  }

  // The paths of the reads of items, single or in a batch (not the drive's, for the journal).
  static std::vector<std::string> reads() {
    std::vector<std::string> seen;
    for (const auto& request : fake().requests()) {
      const std::string path(request.at("path").as_string());
      if (request.at("method").as_string() == "GET" && path.starts_with("/v1.0/me/drive/items/")) {
        seen.push_back(path.substr(0, path.find('?')));
      }
    }
    return seen;
  }

  // Start times (ms) of the requests to one path.
  static std::vector<double> starts_of(std::string_view path) {
    std::vector<double> starts;
    for (const auto& request : fake().requests()) {
      if (request.at("path").as_string() == path) starts.push_back(request.at("start_ms").to_number<double>());
    }
    return starts;
  }

  CommandHarness core;

 private:
  static std::unique_ptr<FakeServices> fake_;
};

std::unique_ptr<FakeServices> RemovalTest::fake_;

TEST_P(RemovalTest, RemovesEveryIdWithOneDeleteEach) {
  auto ids = load_files(25);
  auto removed = ids_of(remove(ids));
  EXPECT_EQ(sorted(removed), ids);
  EXPECT_EQ(sorted(removed_from_drive()), ids);
  // Only move_to_trash fills the recycle bin.
  EXPECT_EQ(recycled().size(), permanent() ? 0u : ids.size());
  std::vector<std::string> expected;
  for (const auto& id : ids) expected.push_back(removal_request(id));
  EXPECT_EQ(sorted(deletes()), expected);
  for (const auto& request : fake().requests()) {
    EXPECT_EQ(request.at("headers").at("Authorization").as_string(), "Bearer test-token");
    // Each removal is sent only if the item is still as it was read.
    const std::string path(request.at("path").as_string());
    if (request.at("method").as_string() != method() || path == "/v1.0/$batch") continue;
    const std::string id = path.substr(std::string_view("/v1.0/me/drive/items/").size(), 4);
    EXPECT_EQ(request.at("headers").at("If-Match").as_string(), "a" + id + ".0") << path;
  }
  // The 25 ids the command knows nothing of were read first, twenty to a batch.
  EXPECT_EQ(sorted(reads()).size(), 25u);
}

TEST_P(RemovalTest, NeverMoreThanTenInFlight) {
  auto ids = load_files(25);
  fake().set_delay_ms(60);
  auto removed = ids_of(remove(ids));
  EXPECT_EQ(removed.size(), ids.size());
  EXPECT_EQ(fake().stats().at("peak_in_flight").to_number<int>(), 10);
}

TEST_P(RemovalTest, StartsTheNextIdWhenOneFinishes) {
  auto ids = load_files(11);
  // The first id is slow: the eleventh starts as soon as a fast one has finished, not after it.
  boost::json::object slow{{"status", 204}, {"delay_ms", 800}};
  fake().canned(method(), item_path("id00"), slow);
  fake().set_delay_ms(20);
  auto removed = ids_of(remove(ids));
  ASSERT_EQ(removed.size(), 11u);
  EXPECT_EQ(removed.back(), "id00");  // completion order
  auto first = starts_of(item_path("id00"));
  auto eleventh = starts_of(item_path("id10"));
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(eleventh.size(), 1u);
  EXPECT_LT(eleventh[0] - first[0], 400.0);
}

TEST_P(RemovalTest, AnswersInCompletionOrder) {
  auto ids = load_files(3);
  fake().canned(method(), item_path("id00"), boost::json::object{{"status", 204}, {"delay_ms", 300}});
  fake().canned(method(), item_path("id01"), boost::json::object{{"status", 204}, {"delay_ms", 150}});
  EXPECT_EQ(ids_of(remove(ids)), (std::vector<std::string>{"id02", "id01", "id00"}));
}

TEST_P(RemovalTest, FailedIdsAreLeftOut) {
  auto ids = load_files(4);
  std::vector<std::string> asked = ids;
  asked.push_back("missing");  // 404 from the fake
  fake().canned(method(), item_path("id01"), boost::json::object{{"status", 423}, {"body", "{}"}});
  // A dropped connection: libcurl itself sends again when a reused connection dies before
  // answering, more than once when the next connection it takes is reused too (seen: three
  // attempts), so every attempt of this test is dropped.
  fake().canned(method(), item_path("id02"), boost::json::object{{"action", "close"}, {"repeat", 7}});
  auto removed = ids_of(remove(asked));
  EXPECT_EQ(sorted(removed), (std::vector<std::string>{"id00", "id03"}));
  // Nothing but 429 and 503 is retried; an item that cannot be read is not removed.
  EXPECT_EQ(starts_of(item_path("id01")).size(), 1u);
  EXPECT_EQ(starts_of(item_path("missing")).size(), 0u);
  EXPECT_LE(starts_of(item_path("id02")).size(), 6u);
}

TEST_P(RemovalTest, ARepeatedIdIsRemovedOnce) {
  load_files(2);
  auto removed = ids_of(remove({"id00", "id01", "id00"}));
  EXPECT_EQ(sorted(removed), (std::vector<std::string>{"id00", "id01"}));
  EXPECT_EQ(starts_of(item_path("id00")).size(), 1u);
}

TEST_P(RemovalTest, EmptySelectionSendsNothing) {
  load_files(1);
  auto answer = remove({});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer.value(), "[]");
  EXPECT_TRUE(deletes().empty());
}

TEST_P(RemovalTest, ARefusedTokenRemovesNothingWithoutFailing) {
  auto ids = load_files(3);
  auto answer = remove(ids, "expired");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer.value(), "[]");
  EXPECT_TRUE(deletes().empty());  // the reads before them were refused already
  EXPECT_TRUE(recycled().empty());
}

TEST_P(RemovalTest, IdsTravelAsOnePathSegment) {
  fake().load_drive(boost::json::parse(R"([{"name":"a","id":"A!1 b/c?d"}])"));
  EXPECT_EQ(ids_of(remove({"A!1 b/c?d"})), std::vector<std::string>{"A!1 b/c?d"});
  EXPECT_EQ(deletes(), std::vector<std::string>{removal_request("A!1%20b%2Fc%3Fd")});
}

TEST_P(RemovalTest, DotIdsStayInTheirSegmentAndEmptyIdsSendNothing) {
  fake().load_drive(boost::json::parse(R"([{"name":"a","id":"x"},{"name":"b","id":"..."}])"));
  auto removed = ids_of(remove({"..", ".", "", "...", "x"}));
  EXPECT_EQ(sorted(removed), (std::vector<std::string>{"...", "x"}));
  // "." and ".." are read in their own segment (and found nowhere); the empty id is never sent.
  EXPECT_EQ(sorted(reads()), sorted({"/v1.0/me/drive/items/%2E", "/v1.0/me/drive/items/%2E%2E",
                                     "/v1.0/me/drive/items/%2E%2E%2E", "/v1.0/me/drive/items/x"}));
  EXPECT_EQ(sorted(deletes()), sorted({removal_request("%2E%2E%2E"), removal_request("x")}));
  EXPECT_EQ(sorted(removed_from_drive()), (std::vector<std::string>{"...", "x"}));
}

// Beyond ten minutes too, Retry-After is the pause of the whole command, after which the item is
// sent again (1 ms "seconds" here: 601 of them).
TEST_P(RemovalTest, ARetryAfterBeyondTenMinutesIsWaitedOutAsThePauseOfTheCommand) {
  auto ids = load_files(2);
  boost::json::object throttled{{"status", 429},
                                {"headers", boost::json::object{{"Retry-After", "601"}}},
                                {"body", R"({"error":{"code":"activityLimitReached"}})"}};
  fake().canned(method(), item_path("id00"), throttled);
  graph::RetryPolicy retry;
  retry.second = std::chrono::milliseconds(1);
  CommandHarness short_seconds(fake().graph_url(), retry);
  boost::json::array list{"id00", "id01"};
  EXPECT_EQ(
      sorted(ids_of(short_seconds.call(command(), boost::json::object{{"token", "test-token"}, {"fileIds", list}}))),
      ids);
  const auto starts = starts_of(item_path("id00"));
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_GE(starts[1] - starts[0], 600.0);
}

struct ThrottleCase {
  const char* name;
  int status;
  std::vector<const char*> retry_after;  // one throttled answer each; "" for no header
  bool removed;
  std::vector<int> waits;  // expected waits between attempts, in retry "seconds"
};

class ThrottleTest : public RemovalTest {};

TEST_P(ThrottleTest, WaitsAsToldOrBacksOff) {
  const ThrottleCase cases[] = {
      {"RetryAfterHeader", 429, {"3"}, true, {3}},
      {"NoHeaderBacksOff", 429, {"", "", ""}, true, {1, 2, 4}},
      {"HeaderDoesNotResetTheBackoff", 429, {"", "1", ""}, true, {1, 1, 4}},
      {"DateAndFractionCountAsAbsent", 429, {"Wed, 21 Oct 2015 07:28:00 GMT", "2.128"}, true, {1, 2}},
      {"ServiceUnavailable", 503, {"0", "", "2"}, true, {1, 2, 2}},
      // Never sooner than a second, whatever Retry-After says.
      {"RetryAfterZeroOrNegativeWaitsASecond", 429, {"0", "-5", "0"}, true, {1, 2, 1}},
      {"SixthThrottleFails", 429, {"", "", "", "", "", ""}, false, {1, 2, 4, 8, 16}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake().reset();
    auto ids = load_files(2);
    boost::json::array answers;
    for (const char* header : c.retry_after) {
      boost::json::object throttled{{"status", c.status}, {"body", R"({"error":{"code":"tooManyRequests"}})"}};
      if (*header != '\0') throttled["headers"] = boost::json::object{{"Retry-After", header}};
      answers.push_back(throttled);
    }
    fake().canned(method(), item_path("id00"), answers);

    // A "second" long enough that a loaded machine's lateness (up to some 130 ms seen under the
    // sanitizers) cannot be mistaken for a wait of another length.
    graph::RetryPolicy policy;
    policy.second = kThrottleSecond;
    CommandHarness slow(fake().graph_url(), policy);
    boost::json::array list;
    for (const auto& id : ids) list.emplace_back(id);
    auto removed = ids_of(slow.call(command(), boost::json::object{{"token", "test-token"}, {"fileIds", list}}));
    const std::vector<std::string> expected =
        c.removed ? std::vector<std::string>{"id00", "id01"} : std::vector<std::string>{"id01"};
    EXPECT_EQ(sorted(removed), expected);

    auto starts = starts_of(item_path("id00"));
    ASSERT_EQ(starts.size(), c.waits.size() + 1);
    // The other id does not wait for the throttled one's retries to end. The pause is shared, so
    // when the first 429 comes back before the other id was sent, that id waits out the first
    // pause (and may then race the retry): only a wait beyond the first tells a serial removal.
    std::vector<double> other;
    for (const auto& request : fake().requests()) {
      if (request.at("method").as_string() == method() && request.at("path").as_string() == item_path("id01")) {
        other.push_back(request.at("start_ms").to_number<double>());
      }
    }
    ASSERT_EQ(other.size(), 1u);
    if (c.waits.size() >= 2) {
      EXPECT_LT(other[0], starts[2]);
    }
    for (std::size_t i = 0; i < c.waits.size(); ++i) {
      const double gap = starts[i + 1] - starts[i];
      const double wanted = static_cast<double>(c.waits[i] * kThrottleSecond.count());
      EXPECT_GE(gap, wanted - 5) << "wait " << i;
      EXPECT_LT(gap, wanted + 0.75 * static_cast<double>(kThrottleSecond.count())) << "wait " << i;
    }
  }
}

TEST_P(RemovalTest, MoveToTrashAndDeleteFilesGiveTheSameAnswer) {
  load_files(6);
  std::vector<std::string> asked{"id03", "id00", "nope", "id05", "id03"};
  auto first = ids_of(remove(asked));
  std::vector<std::string> first_targets;
  for (const auto& request : fake().requests()) first_targets.emplace_back(request.at("path").as_string());

  fake().reset();
  load_files(6);
  CommandHarness other(fake().graph_url(), quick_retry());
  boost::json::array list;
  for (const auto& id : asked) list.emplace_back(id);
  const char* other_command = std::string_view(command()) == "delete_files" ? "move_to_trash" : "delete_files";
  auto second = ids_of(other.call(other_command, boost::json::object{{"token", "test-token"}, {"fileIds", list}}));

  EXPECT_EQ(sorted(first), sorted(second));
  // The same items are asked for, each through its own command's request.
  std::vector<std::string> second_targets;
  for (const auto& request : fake().requests()) {
    std::string path(request.at("path").as_string());
    if (path.ends_with("/permanentDelete")) path.resize(path.size() - std::string_view("/permanentDelete").size());
    second_targets.push_back(path);
  }
  for (auto& path : first_targets) {
    if (path.ends_with("/permanentDelete")) path.resize(path.size() - std::string_view("/permanentDelete").size());
  }
  EXPECT_EQ(sorted(first_targets), sorted(second_targets));
}

struct ArgumentCase {
  const char* args;
  const char* error;
};

TEST_P(RemovalTest, ArgumentErrorsSendNothing) {
  const ArgumentCase cases[] = {
      {R"({"fileIds":["id00"]})", "invalid args `token` for command `{c}`: command {c} missing required key token"},
      {R"({"token":"test-token"})",
       "invalid args `fileIds` for command `{c}`: command {c} missing required key fileIds"},
      {R"({"token":"test-token","fileIds":"id00"})",
       "invalid args `fileIds` for command `{c}`: invalid type: string \"id00\", expected a sequence"},
      {R"({"token":"test-token","fileIds":["id00",7]})",
       "invalid args `fileIds` for command `{c}`: invalid type: integer `7`, expected a string"},
  };
  load_files(1);
  for (const auto& c : cases) {
    std::string expected = c.error;
    for (auto pos = expected.find("{c}"); pos != std::string::npos; pos = expected.find("{c}")) {
      expected.replace(pos, 3, command());
    }
    auto answer = core.call(command(), c.args);
    ASSERT_FALSE(answer) << c.args;
    EXPECT_EQ(answer.error(), expected);
  }
  EXPECT_TRUE(deletes().empty());
}

// A removal that outlives its token: one item answers 401 after a newer token was issued.
TEST_P(RemovalTest, A401IsSentOnceMoreWithATokenIssuedSinceTheRemovalStarted) {
  for (bool renewed : {true, false}) {
    SCOPED_TRACE(renewed ? "renewed" : "not renewed");
    fake().reset();
    const auto ids = load_files(3);
    fake().set_tokens({"old", "new"});
    fake().canned(method(), item_path(ids[1]),
                  boost::json::object{{"status", 401}, {"json", boost::json::object{}}, {"delay_ms", 400}});
    auto issued = std::make_shared<graph::IssuedTokens>();
    CommandHarness harness(fake().graph_url(), quick_retry(), issued);
    std::thread renewal([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (renewed) issued->issue("new");
    });
    boost::json::array list;
    for (const auto& id : ids) list.emplace_back(id);
    auto answer = harness.call(command(), boost::json::object{{"token", "old"}, {"fileIds", list}});
    renewal.join();
    auto removed = ids_of(answer);
    std::sort(removed.begin(), removed.end());
    std::vector<std::string> bearers;
    for (const auto& r : fake().requests()) {
      if (r.at("path").as_string() == item_path(ids[1])) {
        bearers.emplace_back(r.at("headers").at("Authorization").as_string());
      }
    }
    if (renewed) {
      EXPECT_EQ(removed, ids);
      EXPECT_EQ(bearers, (std::vector<std::string>{"Bearer old", "Bearer new"}));
    } else {
      EXPECT_EQ(removed, (std::vector<std::string>{ids[0], ids[2]}));
      EXPECT_EQ(bearers, std::vector<std::string>{"Bearer old"});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, RemovalTest, ::testing::Values("delete_files", "move_to_trash"));
INSTANTIATE_TEST_SUITE_P(Commands, ThrottleTest, ::testing::Values("delete_files", "move_to_trash"));

}  // namespace
}  // namespace dupewise::cleanup

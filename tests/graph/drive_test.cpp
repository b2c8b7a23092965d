/*
 * Tests the drive commands get_drive_info and list_folders from end to end. Each test registers
 * them in its own CommandTable, dispatches through a Context as the bridge does, and waits for the
 * answer. A local fake Graph service records every request and serves canned answers or a loaded
 * drive tree. The fake lives for the whole suite, is reset in each fixture constructor, and the
 * fixture's settings point the commands at it. Cases compare the exact JSON answer or error text
 * together with the request paths seen. They cover decoding fallbacks, retries on throttling,
 * paging through next links, and argument checks.
 */
#include "graph/drive.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>

#include "bridge/bridge.hpp"
#include "bridge/events.hpp"
#include "bridge/platform.hpp"
#include "graph/commands.hpp"
#include "runtime/runtime.hpp"
#include "runtime/settings.hpp"
#include "support/fake_services.hpp"
#include "support/test_platform.hpp"

namespace dupewise::graph {
namespace {

using test_support::FakeServices;

// The drive commands in a table of their own, dispatched as the bridge does, against one fake
// Graph shared by the suite and reset before every test.
class DriveCommandsTest : public ::testing::Test {
 protected:
  // One fake serves the whole suite: it is created before the first test, destroyed after the
  // last, and reached through fake().
  static void SetUpTestSuite() { fake_ = std::make_unique<FakeServices>(); }
  static void TearDownTestSuite() { fake_.reset(); }

  // reset drops the canned answers and recorded requests left by the previous test. The commands
  // get a RetryPolicy whose second field is set to 20 milliseconds.
  DriveCommandsTest() {
    fake().reset();
    settings.graph_url = fake().graph_url();
    RetryPolicy quick;
    quick.second = std::chrono::milliseconds(20);
    register_drive_commands(table, quick);
  }
  // runtime.join() runs in the destructor body, before any member is destroyed, so settings,
  // context and table still exist while it waits.
  ~DriveCommandsTest() override { runtime.join(); }

  static FakeServices& fake() { return *fake_; }

  shell::Answer call(std::string_view name, const boost::json::object& args) {
    // call_and_wait dispatches through the table and blocks until the command answers.
    return test_support::call_and_wait(table, context, name, args);
  }
  shell::Answer call(std::string_view name, std::string_view args_json) {
    // boost::json's as_object throws for text that is not a JSON object, so a malformed args
    // literal fails loudly.
    return call(name, boost::json::parse(args_json).as_object());
  }

  // `expected` is the result (a JSON object or array), an exact error text, or an error prefix
  // ending in ": " that the client's or decoder's description follows.
  static void expect_answer(const shell::Answer& result, const std::string& expected) {
    // An expected text starting with { or [ is a successful answer compared byte for byte, so key
    // order and spacing of the serialised JSON matter.
    if (expected.starts_with("{") || expected.starts_with("[")) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result.value(), expected);
      return;
    }
    ASSERT_FALSE(result) << result.value();
    // A prefix ending in ": " matches any error that starts with it.
    if (expected.ends_with(": ")) {
      EXPECT_TRUE(result.error().starts_with(expected)) << result.error();
      // The error must be longer than the prefix, so the client's or decoder's description is
      // really present.
      EXPECT_GT(result.error().size(), expected.size()) << "the description follows the prefix";
    } else {
      EXPECT_EQ(result.error(), expected);
    }
  }

  // Paths (with their queries) of the Graph requests the fake has seen, in arrival order.
  static std::vector<std::string> request_paths() {
    // Each path includes its query as sent, for example /v1.0/me/drive/root/children?%24top=100.
    std::vector<std::string> paths;
    for (const auto& request : fake().requests()) paths.emplace_back(request.at("path").as_string());
    return paths;
  }

  // A canned reply with a status and a raw body; the body is sent as given, so it may be invalid
  // JSON.
  static boost::json::object answer(int status, std::string_view body) {
    return boost::json::object{{"status", status}, {"body", body}};
  }

  runtime::Runtime runtime{2};
  Settings settings = Settings::defaults();
  shell::Events events;
  test_support::TestPlatform platform;
  // Declared after runtime, settings, events and platform, so the context is built after them and
  // destroyed before them.
  shell::Context context{settings, events, platform, runtime.executor()};
  shell::CommandTable table;

 private:
  static std::unique_ptr<FakeServices> fake_;
};

// Out-of-class definition of the static pointer; it stays empty until SetUpTestSuite runs.
std::unique_ptr<FakeServices> DriveCommandsTest::fake_;

// A Graph-style error object, used as the body of failing responses.
constexpr std::string_view kGraphError =
    R"({"error":{"code":"accessDenied","message":"Access denied","innerError":{"request-id":"x"}}})";

// ---- get_drive_info ------------------------------------------------------------------------

struct DriveInfoCase {
  // One get_drive_info row: the canned /me and /me/drive replies, the expected answer or error,
  // and the number of requests expected.
  const char* name;
  int me_status;
  const char* me_body;
  int drive_status;
  const char* drive_body;
  const char* expected;  // the answer, or the error (or its prefix, ending in ": ")
  // 1 when the account step fails and the drive is never asked for, otherwise 2.
  std::size_t requests;
};

class GetDriveInfoTest : public DriveCommandsTest, public ::testing::WithParamInterface<DriveInfoCase> {};

TEST_P(GetDriveInfoTest, FoldsTheAccountAndTheDrive) {
  const auto& c = GetParam();
  // Both endpoints are canned in every row, so the request count alone shows whether the drive
  // step ran.
  fake().canned("GET", "/v1.0/me", answer(c.me_status, c.me_body));
  fake().canned("GET", "/v1.0/me/drive", answer(c.drive_status, c.drive_body));

  auto result = call("get_drive_info", R"({"token":"test-token"})");

  ASSERT_NO_FATAL_FAILURE(expect_answer(result, c.expected));
  auto paths = request_paths();
  // The size is asserted before paths[0] is read; every row expects at least the /me request.
  ASSERT_EQ(paths.size(), c.requests);
  EXPECT_EQ(paths[0], "/v1.0/me");
  if (c.requests == 2) {
    EXPECT_EQ(paths[1], "/v1.0/me/drive");
  }
}

const char* const kUser = R"({"displayName":"Ada Lovelace","mail":"ada@example.com","userPrincipalName":"ada@x.org"})";
const char* const kDrive =
    R"({"id":"b!x","driveType":"business","webUrl":"https://contoso-my.sharepoint.com/personal/ada/Documents",)"
    R"("quota":{"deleted":5,"remaining":600,"state":"normal","total":1000,"used":400}})";

// Complete shows keys renamed to snake_case, with quota.deleted and state not passed on. Null mail
// falls back to userPrincipalName; with neither, the placeholder address is used. A /me error
// object gives Unknown. A drive missing fields gives zeros, personal, an empty drive_id and null
// web_url. With total 1000 and used 400 but no remaining, remaining stays 0, not 600. A 401 on /me
// gives Unauthorized after one request. Bodies that are not JSON, are empty, have a wrong type, a
// negative quota or a repeated key fail as parse errors.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetDriveInfoTest,
    ::testing::Values(
        DriveInfoCase{"Complete", 200, kUser, 200, kDrive,
                      R"({"user":{"display_name":"Ada Lovelace","email":"ada@example.com"},"total":1000,"used":400,)"
                      R"("remaining":600,"drive_type":"business",)"
                      R"("drive_id":"b!x","web_url":"https://contoso-my.sharepoint.com/personal/ada/Documents"})",
                      2},
        DriveInfoCase{"MailNullFallsBackToPrincipalName", 200,
                      R"({"displayName":"Ada","mail":null,"userPrincipalName":"ada@x.org"})", 200, kDrive,
                      R"({"user":{"display_name":"Ada","email":"ada@x.org"},"total":1000,"used":400,)"
                      R"("remaining":600,"drive_type":"business",)"
                      R"("drive_id":"b!x","web_url":"https://contoso-my.sharepoint.com/personal/ada/Documents"})",
                      2},
        DriveInfoCase{"NeitherAddressGivesThePlaceholder", 200, R"({"displayName":"Ada"})", 200, kDrive,
                      R"({"user":{"display_name":"Ada","email":"unknown@dupewise.invalid"},"total":1000,"used":400,)"
                      R"("remaining":600,"drive_type":"business",)"
                      R"("drive_id":"b!x","web_url":"https://contoso-my.sharepoint.com/personal/ada/Documents"})",
                      2},
        DriveInfoCase{"AccountErrorObjectUsesFallbacks", 403, kGraphError.data(), 200, kDrive,
                      R"({"user":{"display_name":"Unknown","email":"unknown@dupewise.invalid"},"total":1000,)"
                      R"("used":400,"remaining":600,"drive_type":"business",)"
                      R"("drive_id":"b!x","web_url":"https://contoso-my.sharepoint.com/personal/ada/Documents"})",
                      2},
        DriveInfoCase{"DriveWithoutQuotaOrType", 200, kUser, 200, R"({"id":"b!x"})",
                      R"({"user":{"display_name":"Ada Lovelace","email":"ada@example.com"},"total":0,"used":0,)"
                      R"("remaining":0,"drive_type":"personal","drive_id":"b!x","web_url":null})",
                      2},
        DriveInfoCase{"QuotaUsedOnlyIsNotCompleted", 200, kUser, 200, R"({"quota":{"total":1000,"used":400}})",
                      R"({"user":{"display_name":"Ada Lovelace","email":"ada@example.com"},"total":1000,"used":400,)"
                      R"("remaining":0,"drive_type":"personal","drive_id":"","web_url":null})",
                      2},
        DriveInfoCase{"DriveErrorObjectUsesFallbacks", 200, kUser, 404, kGraphError.data(),
                      R"({"user":{"display_name":"Ada Lovelace","email":"ada@example.com"},"total":0,"used":0,)"
                      R"("remaining":0,"drive_type":"personal","drive_id":"","web_url":null})",
                      2},
        DriveInfoCase{"AccountUnauthorized", 401, kGraphError.data(), 200, kDrive, "Unauthorized", 1},
        DriveInfoCase{"DriveUnauthorized", 200, kUser, 401, kGraphError.data(), "Unauthorized", 2},
        DriveInfoCase{"AccountBodyNotJson", 404, "<html>Not Found</html>", 200, kDrive, "Failed to parse user: ", 1},
        DriveInfoCase{"AccountBodyEmpty", 403, "", 200, kDrive, "Failed to parse user: ", 1},
        DriveInfoCase{"AccountWrongType", 200, R"({"displayName":5})", 200, kDrive, "Failed to parse user: ", 1},
        DriveInfoCase{"DriveBodyNotJson", 200, kUser, 404, "<html>Not Found</html>", "Failed to parse drive: ", 2},
        DriveInfoCase{"DriveNegativeQuota", 200, kUser, 200, R"({"quota":{"total":-1}})", "Failed to parse drive: ", 2},
        DriveInfoCase{"DriveRepeatedKey", 200, kUser, 200, R"({"driveType":"personal","driveType":"business"})",
                      "Failed to parse drive: ", 2}),
    [](const auto& test) { return std::string(test.param.name); });

// A Graph path that keeps failing with one status, the error text expected, and the total request
// count.
struct ServiceFailureCase {
  const char* path;  // the request that keeps failing
  int status;
  const char* error;
  std::size_t requests;  // all of them, retries included
};

// A throttled or failing service is no account without a name and no empty drive: after the
// retries (429 and 503 only) the command fails with the request's send-failure text.
TEST_F(DriveCommandsTest, DriveInfoFailsWhenTheServiceKeepsFailing) {
  // 429 and 503 are retried up to six attempts in all; 500, 502 and 504 are tried once. Drive
  // counts include the single /me request before them: 7 is 1 plus 6 drive attempts, and 2 is 1
  // plus 1. Each failure is canned to repeat 6 times, so it lasts through every attempt.
  const ServiceFailureCase cases[] = {
      {"/v1.0/me", 429, "User request failed: 429 Too Many Requests", 6},
      {"/v1.0/me", 500, "User request failed: 500 Internal Server Error", 1},
      {"/v1.0/me", 503, "User request failed: 503 Service Unavailable", 6},
      {"/v1.0/me", 504, "User request failed: 504 Gateway Timeout", 1},
      {"/v1.0/me/drive", 429, "Drive request failed: 429 Too Many Requests", 7},
      {"/v1.0/me/drive", 500, "Drive request failed: 500 Internal Server Error", 2},
      {"/v1.0/me/drive", 502, "Drive request failed: 502 Bad Gateway", 2},
      {"/v1.0/me/drive", 503, "Drive request failed: 503 Service Unavailable", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.status));
    // All cases run in one fixture, so the fake is reset between them to clear the previous canned
    // answer and requests.
    fake().reset();
    boost::json::object failing{{"status", c.status}, {"body", kGraphError}, {"repeat", 6}};
    failing["headers"] = boost::json::object{{"Retry-After", "0"}};
    fake().canned("GET", c.path, failing);
    auto result = call("get_drive_info", R"({"token":"test-token"})");
    ASSERT_FALSE(result) << result.value();
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(request_paths().size(), c.requests);
  }
}

TEST_F(DriveCommandsTest, DriveInfoOutlastsAPassingThrottle) {
  // Two 429 answers on /me, then the fake's own reply, make 3 requests. The single canned 503 on
  // the drive, then a normal reply, makes 2 more: 5 in all, and the command succeeds.
  boost::json::object throttled{{"status", 429}, {"body", kGraphError}, {"repeat", 2}};
  throttled["headers"] = boost::json::object{{"Retry-After", "1"}};
  fake().canned("GET", "/v1.0/me", throttled);
  fake().canned("GET", "/v1.0/me/drive", answer(503, kGraphError.data()));
  auto result = call("get_drive_info", R"({"token":"test-token"})");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(request_paths().size(), 5u);
}

TEST_F(DriveCommandsTest, DriveInfoAsksTheAccountThenTheDriveWithTheBearerToken) {
  // The token holds a space, +, / and =, and the Authorization header must carry it verbatim after
  // "Bearer ".
  fake().set_tokens({"tok en+/="});
  auto result = call("get_drive_info", R"({"token":"tok en+/="})");
  ASSERT_TRUE(result) << result.error();
  auto requests = fake().requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.at("method").as_string(), "GET");
    EXPECT_EQ(request.at("headers").at("Authorization").as_string(), "Bearer tok en+/=");
  }
  // One after the other: the drive request starts only once the account answer has arrived.
  EXPECT_GE(requests[1].at("start_ms").to_number<double>(), requests[0].at("end_ms").to_number<double>());
}

TEST_F(DriveCommandsTest, DriveInfoOfARefusedTokenIsUnauthorizedAfterOneRequest) {
  // The refused token ends the command at /me with the text Unauthorized, so the drive is never
  // requested.
  auto result = call("get_drive_info", R"({"token":"expired"})");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Unauthorized");
  EXPECT_EQ(request_paths().size(), 1u);
}

TEST_F(DriveCommandsTest, DriveInfoSendFailuresNameTheStep) {
  // Dropped twice: the client may retry once on a fresh connection when a reused one dies.
  fake().canned("GET", "/v1.0/me/drive", boost::json::object{{"action", "close"}, {"repeat", 2}});
  // The canned drive close is used up by this call, so the next call starts with an unbroken drive
  // path.
  auto drive_failed = call("get_drive_info", R"({"token":"test-token"})");
  ASSERT_FALSE(drive_failed);
  EXPECT_TRUE(drive_failed.error().starts_with("Drive request failed: ")) << drive_failed.error();

  // Now /me itself is dropped; its error names the user step, and /me is the last path the fake
  // saw.
  fake().canned("GET", "/v1.0/me", boost::json::object{{"action", "close"}});
  auto user_failed = call("get_drive_info", R"({"token":"test-token"})");
  ASSERT_FALSE(user_failed);
  EXPECT_TRUE(user_failed.error().starts_with("User request failed: ")) << user_failed.error();
  EXPECT_EQ(request_paths().back(), "/v1.0/me");
}

TEST_F(DriveCommandsTest, DriveInfoOfTheFakeDrive) {
  // load_drive builds answers from a tree. used comes out as the file sizes summed across folders,
  // 1200 + 300 = 1500, while total is taken from the tree.
  fake().load_drive(boost::json::parse(
      R"({"user":{"displayName":"Grace","mail":"grace@example.com"},"drive_type":"personal","total":5000,
          "children":[{"name":"a.bin","size":1200},{"name":"Docs","children":[{"name":"b.bin","size":300}]}]})"));
  auto result = call("get_drive_info", R"({"token":"test-token"})");
  ASSERT_TRUE(result) << result.error();
  auto info = boost::json::parse(result.value()).as_object();
  EXPECT_EQ(info.at("user").at("display_name").as_string(), "Grace");
  EXPECT_EQ(info.at("user").at("email").as_string(), "grace@example.com");
  EXPECT_EQ(info.at("drive_type").as_string(), "personal");
  EXPECT_EQ(info.at("total").to_number<std::uint64_t>(), 5000u);
  EXPECT_EQ(info.at("used").to_number<std::uint64_t>(), 1500u);
}

TEST_F(DriveCommandsTest, DriveInfoNeedsAToken) {
  // The missing key is reported before any request goes out, so the fake records nothing.
  auto result = call("get_drive_info", "{}");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "invalid args `token` for command `get_drive_info`: command get_drive_info missing required key token");
  EXPECT_TRUE(request_paths().empty());
}

// The page shows the placeholder address as a sign-in that needs renewing, so both sides must
// hold the same text.
TEST(PlaceholderEmail, ThePageHoldsTheCoresAddress) {
  // Reads the page's source under DUPEWISE_SOURCE_DIR. The regex needs that exact export line, so
  // reformatting the declaration fails this test even if the value matches.
  std::ifstream in(std::filesystem::path(DUPEWISE_SOURCE_DIR) / "ui/src/shared/placeholderEmail.ts");
  ASSERT_TRUE(in) << "ui/src/shared/placeholderEmail.ts is missing";
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::smatch match;
  ASSERT_TRUE(std::regex_search(text, match, std::regex(R"re(export const PLACEHOLDER_EMAIL = "([^"]*)";)re")));
  EXPECT_EQ(match[1].str(), Settings::defaults().placeholder_email);
  EXPECT_NE(Settings::defaults().placeholder_email.find('@'), std::string::npos);
}

// ---- list_folders --------------------------------------------------------------------------

std::vector<std::string> names_of(const shell::Answer& answer) {
  // A failed answer yields no names, so comparing against expected names also fails when the
  // command errors.
  std::vector<std::string> names;
  if (!answer) return names;
  const auto parsed = boost::json::parse(answer.value());
  for (const auto& item : parsed.as_array()) {
    names.emplace_back(item.at("name").as_string());
  }
  return names;
}

// Files f000.txt, f001.txt and so on, with size i. The zero padding makes name order match index
// order up to 999.
boost::json::value numbered_files(int count) {
  boost::json::array files;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%03d.txt", i);
    files.push_back(boost::json::object{{"name", name}, {"size", i}});
  }
  return files;
}

TEST_F(DriveCommandsTest, ListsTheRootThroughItsOwnAddress) {
  fake().load_drive(boost::json::parse(
      R"([{"name":"Photos","children":[{"name":"p.jpg","size":1}]},{"name":"notes.txt","size":12}])"));
  // An absent folderId and an explicit null both list the root. Each listing is one request with
  // $top=100, its $ encoded as %24.
  for (const char* args : {R"({"token":"test-token"})", R"({"token":"test-token","folderId":null})"}) {
    fake().clear_requests();
    auto result = call("list_folders", args);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(names_of(result), (std::vector<std::string>{"Photos", "notes.txt"}));
    EXPECT_EQ(request_paths(), std::vector<std::string>{"/v1.0/me/drive/root/children?%24top=100"});
    EXPECT_EQ(fake().requests()[0].at("headers").at("Authorization").as_string(), "Bearer test-token");
  }
}

TEST_F(DriveCommandsTest, ListsAFolderByItsIdAsOnePathSegment) {
  fake().load_drive(boost::json::parse(
      R"([{"name":"A","id":"AB12!104","children":[{"name":"x.txt","size":1}]},
          {"name":"B","id":"odd id/with?#%","children":[{"name":"y.txt","size":2},{"name":"z.txt","size":3}]}])"));
  // The id is percent-encoded as a single path segment: space becomes %20, / %2F, ? %3F, # %23 and
  // % %25, while ! is kept.
  auto plain = call("list_folders", R"({"token":"test-token","folderId":"AB12!104"})");
  EXPECT_EQ(names_of(plain), std::vector<std::string>{"x.txt"});
  auto odd = call("list_folders", R"({"token":"test-token","folderId":"odd id/with?#%"})");
  EXPECT_EQ(names_of(odd), (std::vector<std::string>{"y.txt", "z.txt"}));
  EXPECT_EQ(request_paths(),
            (std::vector<std::string>{"/v1.0/me/drive/items/AB12!104/children?%24top=100",
                                      "/v1.0/me/drive/items/odd%20id%2Fwith%3F%23%25/children?%24top=100"}));
}

TEST_F(DriveCommandsTest, FollowsNextLinksToEveryChildInGraphsOrder) {
  auto ids = fake().load_drive(boost::json::object{
      {"children", boost::json::array{boost::json::object{{"name", "Big"}, {"children", numbered_files(150)}}}}});
  const std::string big = std::string(ids.at("ids").at("/Big").as_string());
  // 150 children in pages of 100 take two requests, the second carrying a skip token, and the
  // names keep Graph's order.
  auto result = call("list_folders", boost::json::object{{"token", "test-token"}, {"folderId", big}});
  ASSERT_TRUE(result) << result.error();
  std::vector<std::string> expected;
  const auto files = numbered_files(150);
  for (const auto& file : files.as_array()) expected.emplace_back(file.at("name").as_string());
  EXPECT_EQ(names_of(result), expected);
  auto paths = request_paths();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_TRUE(paths[1].find("skiptoken") != std::string::npos) << paths[1];
}

TEST_F(DriveCommandsTest, FollowsPagesThatAreEmptyButLinkOn) {
  fake().load_drive(numbered_files(5));
  // The continuation is canned with the literal $ as it appears in the link, while the first page
  // is canned with %24 as the command encodes it.
  const std::string next = fake().graph_url() + "/me/drive/root/children?$top=100&$skiptoken=second";
  boost::json::object first{{"status", 200},
                            {"json", boost::json::object{{"value", boost::json::array{}}, {"@odata.nextLink", next}}}};
  fake().canned("GET", "/v1.0/me/drive/root/children?%24top=100", first);
  fake().canned("GET", "/v1.0/me/drive/root/children?$top=100&$skiptoken=second",
                answer(200, R"({"value":[{"id":"1","name":"late.txt","file":{}}]})"));
  // An empty first page that still links on is followed, so the only name is the one on page two.
  auto result = call("list_folders", R"({"token":"test-token"})");
  EXPECT_EQ(names_of(result), std::vector<std::string>{"late.txt"});
}

TEST_F(DriveCommandsTest, ALaterPageThatFailsEndsTheListingWithTheFirst) {
  auto ids = fake().load_drive(boost::json::object{
      {"children", boost::json::array{boost::json::object{{"name", "Big"}, {"children", numbered_files(150)}}}}});
  const std::string big = std::string(ids.at("ids").at("/Big").as_string());
  // Only the continuation carries a skip token.
  fake().canned("GET", "/v1.0/me/drive/items/*/children?*skiptoken*",
                answer(500, R"({"error":{"code":"generalException","message":"boom"}})"));
  // Page two fails with 500, so the listing ends with page one: 100 names, f000.txt to f099.txt,
  // after two requests.
  auto result = call("list_folders", boost::json::object{{"token", "test-token"}, {"folderId", big}});
  ASSERT_TRUE(result) << result.error();
  auto names = names_of(result);
  ASSERT_EQ(names.size(), 100u);
  EXPECT_EQ(names.front(), "f000.txt");
  EXPECT_EQ(names.back(), "f099.txt");
  EXPECT_EQ(request_paths().size(), 2u);
}

TEST_F(DriveCommandsTest, ANextLinkOffTheGraphOriginIsNeverRequested) {
  FakeServices elsewhere;
  // A second fake on its own port stands for another origin. Its request count of 0 shows the link
  // was rejected before any request was sent.
  const std::string outside = elsewhere.graph_url() + "/me/drive/root/children?$top=100&$skiptoken=x";
  boost::json::object first{
      {"status", 200},
      {"json", boost::json::object{{"value", boost::json::array{boost::json::object{{"id", "1"}, {"name", "a"}}}},
                                   {"@odata.nextLink", outside}}}};
  fake().canned("GET", "/v1.0/me/drive/root/children", first);
  auto result = call("list_folders", R"({"token":"test-token"})");
  ASSERT_FALSE(result) << result.value();
  EXPECT_EQ(result.error(), "Folder request failed: next page address is outside the Graph service");
  EXPECT_EQ(elsewhere.stats().at("count").to_number<int>(), 0);
  EXPECT_EQ(request_paths().size(), 1u);
}

// One list_folders row: the first page, an optional second page reached through a next link, and
// the expected answer or error.
struct FolderPageCase {
  const char* name;
  int first_status;
  const char* first_body;
  int second_status;  // 0: the first page has no next link
  const char* second_body;
  std::string expected;  // the answer, or the error (or its prefix, ending in ": ")
};

class ListFoldersPagesTest : public DriveCommandsTest, public ::testing::WithParamInterface<FolderPageCase> {};

TEST_P(ListFoldersPagesTest, AnswersOrFailsWithOneText) {
  const auto& c = GetParam();
  std::string first = c.first_body;
  if (c.second_status != 0) {
    const std::string link = fake().graph_url() + "/me/drive/items/F/children?$top=100&$skiptoken=2";
    // rfind('}') finds the brace closing the outer object, so the next link is spliced in as its
    // last key.
    first.insert(first.rfind('}'), R"(,"@odata.nextLink":")" + link + "\"");
    fake().canned("GET", "/v1.0/me/drive/items/F/children?$top=100&$skiptoken=2",
                  answer(c.second_status, c.second_body));
  }
  fake().canned("GET", "/v1.0/me/drive/items/F/children?%24top=100", answer(c.first_status, first));

  auto result = call("list_folders", R"({"token":"test-token","folderId":"F"})");

  ASSERT_NO_FATAL_FAILURE(expect_answer(result, c.expected));
  // A second request happens only when a next link was spliced in.
  EXPECT_EQ(request_paths().size(), c.second_status != 0 ? 2u : 1u);
}

// path is parentReference.path, a slash and the name, giving /drive/root:/F/a.txt. The download
// URL and the MIME type are copied across.
constexpr const char* kOneFile =
    R"({"value":[{"id":"f1","name":"a.txt","size":3,"file":{"mimeType":"text/plain"},"parentReference":{"path":"/drive/root:/F"},"lastModifiedDateTime":"2025-01-31T09:05:07Z","@microsoft.graph.downloadUrl":"https://dl/x"}]})";
constexpr const char* kOneFileItem =
    R"({"id":"f1","name":"a.txt","size":3,"child_count":0,"is_folder":false,"path":"/drive/root:/F/a.txt",)"
    R"("last_modified":"2025-01-31T09:05:07Z","mime_type":"text/plain","download_url":"https://dl/x"})";

// A 404 on the first page is an empty list. Without parentReference, path is "/" and the name. A
// folder facet gives mime folder unless a file MIME type is present. A package counts as a file. A
// null id and a missing name become empty strings. Later-page errors keep page one, but a 401 on
// any page gives Unauthorized, and an undecodable later page fails the whole listing. Negative,
// fractional and 2^32 values are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListFoldersPagesTest,
    ::testing::Values(
        FolderPageCase{"EmptyFolder", 200, R"({"value":[]})", 0, "", "[]"},
        FolderPageCase{"NoValue", 200, R"({"@odata.context":"x"})", 0, "", "[]"},
        FolderPageCase{"FolderGoneIsAnEmptyList", 404,
                       R"({"error":{"code":"itemNotFound","message":"Item not found"}})", 0, "", "[]"},
        FolderPageCase{"EveryKindOfChild", 200,
                       R"({"value":[{"id":"p","name":"Notebook","size":7,"package":{"type":"oneNote"}},)"
                       R"({"id":"d","name":"Sub","folder":{},"parentReference":{"path":"/drive/root:"}},)"
                       R"({"id":"c","name":"Counted","folder":{"childCount":4}},)"
                       R"({"id":"b","name":"Both","folder":{"childCount":1},"file":{"mimeType":"text/x"}},)"
                       R"({"id":null,"file":{}}]})",
                       0, "",
                       R"([{"id":"p","name":"Notebook","size":7,"child_count":0,"is_folder":false,"path":"/Notebook",)"
                       R"("last_modified":"","mime_type":"application/octet-stream","download_url":null},)"
                       R"({"id":"d","name":"Sub","size":0,"child_count":0,"is_folder":true,"path":"/drive/root:/Sub",)"
                       R"("last_modified":"","mime_type":"folder","download_url":null},)"
                       R"({"id":"c","name":"Counted","size":0,"child_count":4,"is_folder":true,"path":"/Counted",)"
                       R"("last_modified":"","mime_type":"folder","download_url":null},)"
                       R"({"id":"b","name":"Both","size":0,"child_count":1,"is_folder":true,"path":"/Both",)"
                       R"("last_modified":"","mime_type":"text/x","download_url":null},)"
                       R"({"id":"","name":"","size":0,"child_count":0,"is_folder":false,"path":"/",)"
                       R"("last_modified":"","mime_type":"application/octet-stream","download_url":null}])"},
        FolderPageCase{"TwoPages", 200, kOneFile, 200, R"({"value":[{"id":"g","name":"b.txt"}]})",
                       R"([)" + std::string(kOneFileItem) +
                           R"(,{"id":"g","name":"b.txt","size":0,"child_count":0,"is_folder":false,"path":"/b.txt",)"
                           R"("last_modified":"","mime_type":"application/octet-stream","download_url":null}])"},
        FolderPageCase{"LaterPageErrorObject", 200, kOneFile, 403, kGraphError.data(),
                       "[" + std::string(kOneFileItem) + "]"},
        FolderPageCase{"LaterPageHtml500", 200, kOneFile, 500, "<html>oops</html>",
                       "[" + std::string(kOneFileItem) + "]"},
        FolderPageCase{"Unauthorized", 401, kGraphError.data(), 0, "", "Unauthorized"},
        FolderPageCase{"LaterPageUnauthorized", 200, kOneFile, 401, kGraphError.data(), "Unauthorized"},
        FolderPageCase{"FirstPageHtml500", 500, "<html>oops</html>", 0, "", "Failed to parse folders: "},
        FolderPageCase{"FirstPageEmptyBody", 200, "", 0, "", "Failed to parse folders: "},
        FolderPageCase{"NegativeSize", 200, R"({"value":[{"id":"x","size":-1}]})", 0, "", "Failed to parse folders: "},
        FolderPageCase{"FractionalSize", 200, R"({"value":[{"id":"x","size":1.5}]})", 0, "",
                       "Failed to parse folders: "},
        FolderPageCase{"ChildCountTooWide", 200, R"({"value":[{"id":"x","folder":{"childCount":4294967296}}]})", 0, "",
                       "Failed to parse folders: "},
        FolderPageCase{"LaterPageUndecodable", 200, kOneFile, 200, R"({"value":[{"name":"a","name":"b"}]})",
                       "Failed to parse folders: "}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(DriveCommandsTest, FolderSendFailureNamesTheStep) {
  // A dropped connection on the first page gives the send-failure text, with a description after
  // the step prefix.
  fake().canned("GET", "/v1.0/me/drive/root/children", boost::json::object{{"action", "close"}});
  auto result = call("list_folders", R"({"token":"test-token"})");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Folder request failed: ")) << result.error();
  EXPECT_GT(result.error().size(), std::string_view("Folder request failed: ").size());
}

TEST_F(DriveCommandsTest, FolderRequestToAClosedPortNamesTheStep) {
  int port = 0;
  {
    // This fake is destroyed when the block ends, so its port is closed by the time both commands
    // send to it.
    FakeServices gone;
    port = gone.port();
  }
  settings.graph_url = "http://127.0.0.1:" + std::to_string(port) + "/v1.0";
  auto folders = call("list_folders", R"({"token":"test-token"})");
  ASSERT_FALSE(folders);
  EXPECT_TRUE(folders.error().starts_with("Folder request failed: ")) << folders.error();
  auto info = call("get_drive_info", R"({"token":"test-token"})");
  ASSERT_FALSE(info);
  // With the service unreachable, get_drive_info fails at its first step, the user request.
  EXPECT_TRUE(info.error().starts_with("User request failed: ")) << info.error();
}

TEST_F(DriveCommandsTest, ThrottledBrowsingIsRetriedAfterRetryAfter) {
  fake().load_drive(numbered_files(2));
  boost::json::object throttled{{"status", 429},
                                {"headers", boost::json::object{{"Retry-After", "1"}}},
                                {"body", R"({"error":{"code":"activityLimitReached","message":"slow down"}})"}};
  // One 429 with Retry-After 1 is answered first; the retry then gets the drive listing, so 2
  // requests in all.
  fake().canned("GET", "/v1.0/me/drive/root/children", throttled);
  auto result = call("list_folders", R"({"token":"test-token"})");
  EXPECT_EQ(names_of(result), (std::vector<std::string>{"f000.txt", "f001.txt"}));
  EXPECT_EQ(request_paths().size(), 2u);
}

TEST_F(DriveCommandsTest, ListFoldersArgumentErrors) {
  auto no_token = call("list_folders", R"({"folderId":"x"})");
  ASSERT_FALSE(no_token);
  EXPECT_EQ(no_token.error(),
            "invalid args `token` for command `list_folders`: command list_folders missing required key token");
  // A non-string folderId is refused with a type error in the same argument format, and neither
  // call sends a request.
  auto bad_folder = call("list_folders", R"({"token":"test-token","folderId":12})");
  ASSERT_FALSE(bad_folder);
  EXPECT_EQ(bad_folder.error(),
            "invalid args `folderId` for command `list_folders`: invalid type: integer `12`, expected a string");
  EXPECT_TRUE(request_paths().empty());
}

}  // namespace
}  // namespace dupewise::graph

// The Graph requests of long commands as dupewise-cli runs them against the fake services: which
// renewed token a running scan takes, what the whole drive's delta feed gives, and the headers
// every request carries.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_services.hpp"

namespace dupewise {
namespace {

using test_support::CliResult;
using test_support::FakeServices;
using test_support::run_cli;
namespace js = boost::json;

// The first page of the whole-drive delta feed. The first test cans this exact path and query, so
// it must match what the scan sends before any nextLink is followed.
constexpr std::string_view kDeltaFirst = "/v1.0/me/drive/root/delta?$top=999";

// Each run starts from the fake's own environment and adds the client settings. exchange_code
// needs them in both tests to reach the fake token endpoint.
std::map<std::string, std::string> cli_environment(const FakeServices& fake) {
  auto env = fake.environment();
  env["DUPEWISE_CLIENT_ID"] = "6731de76-14a6-49ae-97bc-6eba6914391e";
  env["DUPEWISE_CLIENT_SECRET"] = "Zq7~Lm.2_Np+Rs/Tu=Vw9Xy8Ab7Cd6Ef5Gh4Ij3K";
  env["DUPEWISE_REDIRECT_URI"] = "https://corvane.com/auth/app/callback.php";
  return env;
}

// The answer lines of `serve` by request id, and its events.
struct Served {
  // Keyed by request id, so a repeated id keeps only its last answer. A line with neither "event"
  // nor an integer "id" is dropped.
  std::map<std::int64_t, js::object> answers;
  std::vector<js::object> events;
};
// Every output line must be a JSON object, or js::parse or as_object throws and the test fails.
Served parse_served(const std::string& out) {
  Served served;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    auto object = js::parse(line).as_object();
    if (object.contains("event")) {
      served.events.push_back(object);
    } else if (const auto* id = object.if_contains("id"); id != nullptr && id->is_int64()) {
      served.answers[id->as_int64()] = object;
    }
  }
  return served;
}

// Gives the Authorization value of each request whose path starts with the prefix, in the order
// received. A request without the header gives an empty string, so the count still equals the
// number of matching requests.
std::vector<std::string> bearers_of(const FakeServices& fake, std::string_view path_prefix) {
  std::vector<std::string> out;
  for (const auto& r : fake.requests()) {
    if (!r.at("path").as_string().starts_with(path_prefix)) continue;
    const auto& headers = r.at("headers").as_object();
    out.emplace_back(headers.contains("Authorization") ? headers.at("Authorization").as_string() : "");
  }
  return out;
}

// A new sign-in while a scan runs (maybe of another account): the scan never takes its token.
TEST(CliSession, AScanNeverTakesATokenOfANewSignIn) {
  FakeServices fake;
  fake.add_code("cli-code");
  // The first page is held long enough for the sign-in to answer; the second answers 401.
  js::object first{{"value", js::array{}}, {"@odata.nextLink", fake.graph_url() + "/me/drive/root/delta?token=p1"}};
  fake.canned("GET", std::string(kDeltaFirst), js::object{{"status", 200}, {"json", first}, {"delay_ms", 1500}});
  // The 401 on the second page ends the root folder's listing. The scan counts that as a skipped
  // folder, and the command still answers ok.
  fake.canned("GET", "/v1.0/me/drive/root/delta?token=p1", js::object{{"status", 401}, {"json", js::object{}}});
  const std::string input = R"({"id":1,"cmd":"quick_scan","args":{"token":"old","folderIds":["root"]}})"
                            "\n"
                            R"({"id":2,"cmd":"exchange_code","args":{"code":"cli-code","accountType":"personal"}})"
                            "\n";
  CliResult run = run_cli({"serve"}, input, cli_environment(fake));
  ASSERT_EQ(run.status, 0) << run.err;
  auto served = parse_served(run.out);
  ASSERT_TRUE(served.answers[2].contains("ok")) << js::serialize(served.answers[2]);
  // The token the concurrent sign-in issued, used below to show that no Graph request ever carried
  // it.
  const std::string issued(served.answers[2].at("ok").at("access_token").as_string());
  ASSERT_TRUE(served.answers[1].contains("ok")) << js::serialize(served.answers[1]);
  // "Unauthorized" is the scan's own reason for the 401; the answer only shows it as one skipped
  // folder.
  EXPECT_EQ(served.answers[1].at("ok").at("skipped_folders"), 1);  // ended "Unauthorized"
  for (const auto& bearer : bearers_of(fake, "/v1.0/")) EXPECT_EQ(bearer, "Bearer old");
  // Exactly one request reached the second page, so the 401 was not retried with a renewed token.
  EXPECT_EQ(bearers_of(fake, "/v1.0/me/drive/root/delta?token=p1").size(), 1u);
  for (const auto& bearer : bearers_of(fake, "/v1.0/")) EXPECT_NE(bearer, "Bearer " + issued);
}

// Graph, the identity platform and the geolocation service all see the app and its version.
TEST(CliSession, EveryRequestCarriesTheAppsUserAgent) {
  FakeServices fake;
  fake.add_code("cli-code");
  fake.load_drive(
      js::array{js::object{{"name", "d"}, {"children", js::array{js::object{{"name", "a"}, {"size", 1}}}}}});
  const std::string input = R"({"id":1,"cmd":"get_drive_info","args":{"token":"test-token"}})"
                            "\n"
                            R"({"id":2,"cmd":"quick_scan","args":{"token":"test-token","folderIds":["root"]}})"
                            "\n"
                            R"({"id":3,"cmd":"exchange_code","args":{"code":"cli-code","accountType":"personal"}})"
                            "\n"
                            R"({"id":4,"cmd":"get_region"})"
                            "\n";
  CliResult run = run_cli({"serve"}, input, cli_environment(fake));
  ASSERT_EQ(run.status, 0) << run.err;
  auto served = parse_served(run.out);
  // operator[] inserts an empty object for a missing id, so an absent answer fails contains("ok")
  // instead of throwing.
  for (std::int64_t id = 1; id <= 4; ++id) EXPECT_TRUE(served.answers[id].contains("ok")) << id;
  const std::regex expected(R"(ISV\|Corvane\|Dupewise/[0-9]+\.[0-9]+\.[0-9]+)");
  std::set<std::string> services;
  for (const auto& r : fake.requests()) {
    const std::string path(r.at("path").as_string());
    // Keeps the path's first segment. For "/v1.0/me/drive", find('/', 1) returns 5, giving
    // "/v1.0".
    services.insert(path.substr(0, path.find('/', 1)));
    std::vector<std::string> agents;
    // header_list holds [name, value] pairs, and each User-Agent pair is counted separately, so
    // the size check below rejects a request carrying two of them.
    for (const auto& header : r.at("header_list").as_array()) {
      if (header.at(0).as_string() == "User-Agent") agents.emplace_back(header.at(1).as_string());
    }
    ASSERT_EQ(agents.size(), 1u) << path;
    // The whole value must match: the product token, then a version of three dot-separated
    // numbers.
    EXPECT_TRUE(std::regex_match(agents.front(), expected)) << agents.front();
  }
  // The exact set of services: Graph, the consumers token endpoint used for a personal account,
  // and the geolocation lookup. Any other prefix, or a missing one, fails.
  EXPECT_EQ(services, (std::set<std::string>{"/v1.0", "/consumers", "/json"}));
}

}  // namespace
}  // namespace dupewise

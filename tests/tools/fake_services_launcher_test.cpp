/*
 * Checks the test-support layer from start to finish: a fake-services child process that listens
 * on a loopback port only while its FakeServices object lives, a control client that throws on
 * transport failures and error statuses, drive loading with path lookups, canned answers that run
 * out and then give way to normal answers, and a CLI runner that captures the exit status and both
 * output streams. Each test starts its own fake, so no state carries over between tests. CLI tests
 * skip when the build has no dupewise-cli.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <sstream>
#include <stdexcept>

#include "support/fake_services.hpp"

namespace {

using dupewise::test_support::FakeServices;
using dupewise::test_support::run_cli;

bool accepts_connections(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

TEST(FakeServicesLauncher, StartsListensAndStopsWithItsOwner) {
  int port = 0;
  {
    // Kept inside the block so that its destructor stops the child before the last check, which
    // then expects the port to refuse connections.
    FakeServices fake;
    port = fake.port();
    ASSERT_GT(port, 0);
    EXPECT_EQ(fake.graph_url(), "http://127.0.0.1:" + std::to_string(port) + "/v1.0");
    EXPECT_EQ(fake.environment().at("DUPEWISE_LOGIN_URL"), fake.login_url());
    EXPECT_TRUE(accepts_connections(port));
  }
  EXPECT_FALSE(accepts_connections(port));
}

TEST(FakeServicesLauncher, ControlCallsReachTheFakeAndErrorsThrow) {
  FakeServices fake;
  // The path begins with "/", so it goes to the geolocation path as an ordinary request, not to a
  // control endpoint, and is therefore recorded.
  auto geo = boost::json::parse(fake.control("GET", "/json/"));
  EXPECT_EQ(geo.at("country_name").as_string(), "Demo Land");
  // Graph without a token answers 401, which the control client reports by throwing.
  EXPECT_THROW(fake.control("GET", "/v1.0/me"), std::runtime_error);
  EXPECT_THROW(fake.control("POST", "no_such_endpoint"), std::runtime_error);

  // Only the "/json/" and "/v1.0/me" requests are recorded; the call to the unknown control
  // endpoint is not.
  auto recorded = fake.requests();
  ASSERT_EQ(recorded.size(), 2u);  // control calls are not recorded
  EXPECT_EQ(recorded[1].at("path").as_string(), "/v1.0/me");
  EXPECT_EQ(recorded[1].at("status").as_int64(), 401);
  EXPECT_FALSE(recorded[1].at("headers").as_object().contains("Authorization"));
  EXPECT_EQ(fake.stats().at("count").as_int64(), 2);
  fake.clear_requests();
  EXPECT_TRUE(fake.requests().empty());
}

TEST(FakeServicesLauncher, DrivesCannedAnswersAndLookups) {
  FakeServices fake;
  auto tree = boost::json::parse(R"({"children": [{"name": "My Docs", "children": [
      {"name": "Résumé, final.docx", "size": 12}]}]})");
  auto loaded = fake.load_drive(tree);
  const std::string id = std::string(loaded.at("ids").at("/My Docs/Résumé, final.docx").as_string());
  EXPECT_EQ(fake.item_id("/My Docs/Résumé, final.docx"), id);
  EXPECT_THROW(fake.item_id("/nothing"), std::runtime_error);

  // With a repeat of 2, the next two matching requests get this answer, and the third gets the
  // normal demo answer again.
  boost::json::object teapot;
  teapot["status"] = 200;
  teapot["body"] = R"({"country_name":null})";
  teapot["repeat"] = 2;
  fake.canned("GET", "/json/", teapot);
  EXPECT_EQ(fake.control("GET", "/json/"), R"({"country_name":null})");
  EXPECT_EQ(fake.control("GET", "/json/"), R"({"country_name":null})");
  EXPECT_NE(fake.control("GET", "/json/").find("Demo Land"), std::string::npos);

  auto summary = fake.generate(3, 20, 0.5, 4);
  EXPECT_EQ(summary.at("files").as_int64(), 20);
  // A status of 429 is 400 or more, so control throws. reset() then brings back the default
  // geolocation answer.
  fake.set_geo(429, R"({"error":true})");
  EXPECT_THROW(fake.control("GET", "/json/"), std::runtime_error);
  fake.reset();
  EXPECT_NE(fake.control("GET", "/json/").find("Demo Land"), std::string::npos);
}

TEST(FakeServicesLauncher, SampleOptionLoadsTheDemoDrive) {
  dupewise::test_support::FakeOptions options;
  options.sample = true;
  FakeServices fake(options);
  EXPECT_FALSE(fake.item_id("/Backups/Scans").empty());
  EXPECT_FALSE(fake.item_id("/Photos/Family/photo.jpg").empty());
}

class CliRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    // cli_path() is empty when the build has no dupewise-cli, so these tests are skipped rather
    // than failed.
    if (dupewise::test_support::cli_path().empty()) GTEST_SKIP() << "dupewise-cli is not part of this build";
  }
};

TEST_F(CliRunner, CapturesStatusAndBothStreams) {
  auto usage = run_cli({});
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("usage:"), std::string::npos);
  EXPECT_TRUE(usage.out.empty());

  auto refused = run_cli({"invoke", "get_app_info"}, {}, {{"DUPEWISE_GRAPH_URL", "ftp://example.com"}});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("DUPEWISE_GRAPH_URL"), std::string::npos);
}

TEST_F(CliRunner, FeedsLargeInputWhileReadingOutput) {
  // More input and output than a pipe holds: both must flow at once.
  constexpr int kLines = 3000;
  std::string input;
  for (int n = 0; n < kLines; ++n) input += "not json " + std::to_string(n) + "\n";
  // Each input line should produce exactly one error line on standard output, so the line count
  // below must equal kLines.
  auto served = run_cli({"serve"}, input);
  EXPECT_EQ(served.status, 0) << served.err;
  std::istringstream lines(served.out);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_NE(line.find("\"error\":\"request is not valid JSON"), std::string::npos) << line;
  }
  EXPECT_EQ(count, kLines);
}

}  // namespace

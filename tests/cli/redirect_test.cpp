// No request of the core follows a redirect: token requests, Graph reads, removals and the
// geolocation lookup each take a 3xx as the answer it is. Every case points its Location at a
// second fake that would answer well, and checks that the second fake hears nothing.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_services.hpp"

namespace dupewise {
namespace {

using test_support::CliResult;
using test_support::FakeServices;
using test_support::run_cli;

constexpr int kRedirects[] = {301, 302, 303, 307, 308};

std::string reason(int status) {
  switch (status) {
    case 301: return "301 Moved Permanently";
    case 302: return "302 Found";
    case 303: return "303 See Other";
    case 307: return "307 Temporary Redirect";
    case 308: return "308 Permanent Redirect";
    default: return std::to_string(status);
  }
}

boost::json::object redirect(int status, const std::string& location, std::string_view body) {
  return {{"status", status}, {"headers", {{"Location", location}}}, {"body", body}};
}

// The answer line of one `invoke`: {"ok": ...} or {"error": "..."}.
boost::json::object invoke(const FakeServices& fake, const std::string& command, const boost::json::object& args) {
  auto env = fake.environment();
  env["DUPEWISE_CLIENT_ID"] = "6731de76-14a6-49ae-97bc-6eba6914391e";
  env["DUPEWISE_CLIENT_SECRET"] = "Zq7~Lm.2_Np+Rs/Tu=Vw9Xy8Ab7Cd6Ef5Gh4Ij3K";
  env["DUPEWISE_REDIRECT_URI"] = "https://corvane.com/auth/app/callback.php";
  CliResult run = run_cli({"invoke", command, boost::json::serialize(args)}, {}, env);
  EXPECT_TRUE(run.status == 0 || run.status == 1) << run.err;
  // Events (scans) come first; the answer is the last line.
  std::string out = run.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  const auto last = out.rfind('\n');
  return boost::json::parse(last == std::string::npos ? out : out.substr(last + 1)).as_object();
}

std::string error_of(const boost::json::object& answer) {
  const auto* error = answer.if_contains("error");
  return error != nullptr && error->is_string() ? std::string(error->get_string()) : boost::json::serialize(answer);
}

// A fake and a second one the redirects point at, shared by the suite and reset before each test.
class RedirectTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fake_ = std::make_unique<FakeServices>();
    elsewhere_ = std::make_unique<FakeServices>();
  }
  static void TearDownTestSuite() {
    fake_.reset();
    elsewhere_.reset();
  }
  void SetUp() override {
    fake().reset();
    elsewhere().reset();
  }
  void TearDown() override {
    EXPECT_EQ(elsewhere().stats().at("count").as_int64(), 0)
        << "the second fake received " << boost::json::serialize(elsewhere().requests());
  }

  static FakeServices& fake() { return *fake_; }
  static FakeServices& elsewhere() { return *elsewhere_; }

  // Requests the first fake received for `path`.
  static std::size_t received(std::string_view path) {
    std::size_t n = 0;
    for (const auto& request : fake().requests()) {
      if (std::string_view(request.at("path").as_string()).starts_with(path)) ++n;
    }
    return n;
  }

 private:
  static inline std::unique_ptr<FakeServices> fake_;
  static inline std::unique_ptr<FakeServices> elsewhere_;
};

TEST_F(RedirectTest, TokenRequestsAnswerTheStatusErrorAndPostNothingElsewhere) {
  struct Case {
    const char* command;
    boost::json::object args;
    const char* path;
    const char* prefix;
  };
  const Case cases[] = {
      {"exchange_code",
       {{"code", "M.C5+/x="}, {"accountType", "personal"}},
       "/consumers/oauth2/v2.0/token",
       "Token exchange failed ("},
      {"refresh_token",
       {{"refreshToken", "M.R3_BAY"}, {"accountType", "business"}},
       "/common/oauth2/v2.0/token",
       "Token refresh failed ("},
  };
  for (const auto& c : cases) {
    for (int status : kRedirects) {
      SCOPED_TRACE(std::string(c.command) + " " + std::to_string(status));
      fake().clear_requests();
      // A 307 or 308 asks the client to repeat the POST, form body and all, at the Location.
      fake().canned("POST", c.path, redirect(status, elsewhere().login_url() + c.path, "Moved"));
      const auto answer = invoke(fake(), c.command, c.args);
      EXPECT_EQ(error_of(answer), std::string(c.prefix) + reason(status) + "): Moved");
      EXPECT_EQ(received(c.path), 1u);
    }
  }
}

TEST_F(RedirectTest, RedirectedRemovalsFailTheirItemsAndNothingElsewhereIsRemoved) {
  // The same drive on both fakes, so that a removal sent on to the second one would succeed there.
  boost::json::array files;
  std::vector<std::string> ids;
  for (int status : kRedirects) {
    ids.push_back("r" + std::to_string(status));
    files.push_back(boost::json::object{{"name", ids.back() + ".txt"}, {"id", ids.back()}, {"size", 10}});
  }
  files.push_back(boost::json::object{{"name", "kept.txt"}, {"id", "plain"}, {"size", 10}});
  for (const char* command : {"move_to_trash", "delete_files"}) {
    SCOPED_TRACE(command);
    fake().load_drive(files);
    elsewhere().load_drive(files);
    fake().clear_requests();
    for (int status : kRedirects) {
      const std::string path = "/v1.0/me/drive/items/r" + std::to_string(status);
      // Any method: the removal's request is the item's address or an action below it.
      fake().canned("*", path + "*", redirect(status, elsewhere().graph_url() + path.substr(5), ""));
    }
    boost::json::array list;
    for (const auto& id : ids) list.emplace_back(id);
    list.emplace_back("plain");
    const auto answer = invoke(fake(), command, {{"token", "test-token"}, {"fileIds", list}});
    ASSERT_TRUE(answer.contains("ok")) << boost::json::serialize(answer);
    EXPECT_EQ(boost::json::serialize(answer.at("ok")), R"(["plain"])");
    // move_to_trash fills the recycle bin; delete_files removes for good.
    const char* removed = std::string_view(command) == "move_to_trash" ? "recycle_bin" : "purged";
    const auto ids_in = [removed](FakeServices& services) {
      std::vector<std::string> out;
      const boost::json::value listed = services.control_json("GET", removed);
      for (const auto& item : listed.at("items").as_array()) {
        out.emplace_back(item.is_string() ? item.as_string() : item.at("id").as_string());
      }
      return out;
    };
    EXPECT_EQ(ids_in(fake()), std::vector<std::string>{"plain"});
    EXPECT_TRUE(ids_in(elsewhere()).empty());
    // A redirect is not retried either: one request per item.
    for (const auto& id : ids) EXPECT_EQ(received("/v1.0/me/drive/items/" + id), 1u) << id;
  }
}

TEST_F(RedirectTest, RedirectedGraphReadsFailWithTheirBodyFailureText) {
  struct Case {
    const char* command;
    boost::json::object args;
    const char* path;
    const char* prefix;
  };
  const Case cases[] = {
      {"get_drive_info", {{"token", "test-token"}}, "/v1.0/me", "Failed to parse user: "},
      {"list_folders", {{"token", "test-token"}}, "/v1.0/me/drive/root/children", "Failed to parse folders: "},
  };
  for (const auto& c : cases) {
    for (int status : kRedirects) {
      SCOPED_TRACE(std::string(c.command) + " " + std::to_string(status));
      fake().clear_requests();
      fake().canned("GET", std::string(c.path) + "*",
                    redirect(status, elsewhere().base_url() + c.path, "<html><body>Moved</body></html>"));
      const auto answer = invoke(fake(), c.command, c.args);
      EXPECT_TRUE(error_of(answer).starts_with(c.prefix)) << error_of(answer);
    }
  }
}

TEST_F(RedirectTest, ARedirectedListingCountsItsFolderAsSkipped) {
  fake().load_drive(boost::json::array{boost::json::object{{"name", "a.txt"}, {"size", 3}}});
  elsewhere().load_drive(boost::json::array{boost::json::object{{"name", "a.txt"}, {"size", 3}}});
  for (int status : kRedirects) {
    SCOPED_TRACE(status);
    fake().canned("GET", "/v1.0/me/drive/items/*",
                  redirect(status, elsewhere().graph_url() + "/me/drive/root/children?$top=999", ""));
    // The whole drive is read through the delta feed first; redirected, it falls back to the listing.
    fake().canned("GET", "/v1.0/me/drive/root/delta*",
                  redirect(status, elsewhere().graph_url() + "/me/drive/root/delta?$top=999", ""));
    elsewhere().clear_requests();
    const auto answer =
        invoke(fake(), "quick_scan", {{"token", "test-token"}, {"folderIds", boost::json::array{"root"}}});
    ASSERT_TRUE(answer.contains("ok")) << boost::json::serialize(answer);
    const auto& result = answer.at("ok").as_object();
    EXPECT_EQ(result.at("total_files_scanned").as_int64(), 0);
    EXPECT_EQ(result.at("skipped_folders").as_int64(), 1);
    EXPECT_TRUE(elsewhere().requests().empty());
    fake().control("DELETE", "canned");
  }
}

TEST_F(RedirectTest, ARedirectedRegionLookupReadsOnlyTheRedirectsOwnBody) {
  elsewhere().set_geo(200, R"({"country_name":"Elsewhere"})");
  for (int status : kRedirects) {
    SCOPED_TRACE(status);
    fake().canned("GET", "/json/", redirect(status, elsewhere().geo_url() + "/json/", R"({"error":"moved"})"));
    EXPECT_EQ(boost::json::serialize(invoke(fake(), "get_region", {})), R"({"ok":"Global"})");
  }
}

}  // namespace
}  // namespace dupewise

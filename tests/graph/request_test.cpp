#include "graph/request.hpp"

#include <gtest/gtest.h>

#include "runtime/settings.hpp"

namespace dupewise::graph {
namespace {

TEST(RetryAfter, OnlyWholeSecondsCount) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> seconds;
  };
  for (const Case& c : std::vector<Case>{{"3", 3},
                                         {"+7", 7},
                                         {" 12\t", 12},
                                         {"0", 0},
                                         {"2.128", std::nullopt},
                                         {"-1", std::nullopt},
                                         {"++1", std::nullopt},
                                         {"", std::nullopt},
                                         {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
                                         {"1 2", std::nullopt},
                                         {"99999999999999999999999", std::nullopt},
                                         {"5\x01", std::nullopt}}) {
    EXPECT_EQ(parse_retry_after(c.value), c.seconds) << c.value;
  }
}

TEST(ItemIds, TravelAsOnePathSegment) {
  struct Case {
    const char* id;
    const char* segment;
  };
  for (const Case& c : std::vector<Case>{{"01BYE5RZ6QN3ZWBTUFOFD3GSPGOHDJD36K", "01BYE5RZ6QN3ZWBTUFOFD3GSPGOHDJD36K"},
                                         {"D4648F06C91D9D3D!54927", "D4648F06C91D9D3D!54927"},
                                         {"a$&'()*+,;=:@-._~z", "a$&'()*+,;=:@-._~z"},
                                         {"a/b?c#d e%", "a%2Fb%3Fc%23d%20e%25"},
                                         {"..", "%2E%2E"},
                                         {".", "%2E"},
                                         {"...", "%2E%2E%2E"},
                                         {"..a", "..a"},
                                         {"a.", "a."},
                                         {"é", "%C3%A9"},
                                         {"", ""}}) {
    EXPECT_EQ(encode_segment(c.id), c.segment) << c.id;
  }
}

TEST(NextLinks, AreFollowedOnlyOnTheGraphOrigin) {
  http::Client client;
  GraphSession graph("https://graph.microsoft.com/v1.0", client, "t");
  struct Case {
    const char* url;
    bool same;
  };
  for (const Case& c :
       std::vector<Case>{{"https://graph.microsoft.com/v1.0/me/drive/items/x/children?$skiptoken=1", true},
                         {"HTTPS://Graph.Microsoft.com:443/v1.0/next", true},
                         {"https://graph.microsoft.com:8443/v1.0/next", false},
                         {"http://graph.microsoft.com/v1.0/next", false},
                         {"https://graph.microsoft.com.evil.com/v1.0/next", false},
                         {"https://contoso.sharepoint.com/_api/v2.0/drive/items/x/children", false},
                         {"https://user@graph.microsoft.com/v1.0/next", true},
                         {"/v1.0/relative", false},
                         {"not a url", false}}) {
    EXPECT_EQ(graph.same_origin(c.url), c.same) << c.url;
  }
  GraphSession local("http://127.0.0.1:8080/v1.0", client, "t");
  EXPECT_TRUE(local.same_origin("http://127.0.0.1:8080/v1.0/next"));
  EXPECT_FALSE(local.same_origin("http://127.0.0.1.evil.com:8080/v1.0/next"));
  EXPECT_FALSE(local.same_origin("http://127.0.0.1:8081/v1.0/next"));
}

TEST(Settings, ServiceAddressesMustBeHttpsOrLoopbackHttp) {
  struct Case {
    const char* url;
    bool allowed;
  };
  for (const Case& c : std::vector<Case>{{"https://graph.microsoft.com/v1.0", true},
                                         {"https://graph.microsoft.us/v1.0", true},
                                         {"http://127.0.0.1:8080/v1.0", true},
                                         {"http://127.1.2.3", true},
                                         {"http://localhost:5000", true},
                                         {"http://[::1]:9/v1.0", true},
                                         {"http://graph.microsoft.com/v1.0", false},
                                         {"http://127.0.0.1.evil.com/v1.0", false},
                                         {"http://localhost.evil.com", false},
                                         {"https://user:pw@graph.microsoft.com", false},
                                         {"https://graph.microsoft.com/v1.0?x=1", false},
                                         {"ftp://127.0.0.1", false},
                                         {"graph.microsoft.com", false},
                                         {"", false}}) {
    EXPECT_EQ(dupewise::is_allowed_service_url(c.url), c.allowed) << c.url;
  }
}

}  // namespace
}  // namespace dupewise::graph

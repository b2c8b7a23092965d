/*
 * Checks the GTK shell's page policy with table-driven GoogleTest cases. It covers which
 * app-scheme URLs map to asset paths, the content type each extension gets, and what the content
 * security policy allows with and without loopback sources. It also covers how navigations are
 * decided, and how the bridge token, the injected bridge script and incoming bridge messages
 * behave. Each function is called directly with kAssetOrigin or a literal token, so no window or
 * web view is involved. In each parameterised suite, an empty optional in a row means refusal or
 * acceptance, as the field comments state.
 */
#include "desktop/common/page_policy.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace dupewise::shell::gtk {
namespace {

// One row of the asset-path table: the URL handed to asset_path_of, and the relative path expected
// back.
struct AssetCase {
  std::string url;
  std::optional<std::string> path;  // nothing: refused
};

class AssetPaths : public ::testing::TestWithParam<AssetCase> {};

TEST_P(AssetPaths, MapTheAppOriginOnly) {
  // asset_path_of returns a result: ok() with value() on success, error() otherwise. Each branch
  // prints the other side, so a failing case shows what actually came back.
  auto path = asset_path_of(GetParam().url, kAssetOrigin);
  if (GetParam().path) {
    // ASSERT_TRUE ends this case before value() is read from an error result.
    ASSERT_TRUE(path.ok()) << GetParam().url << ": " << path.error();
    EXPECT_EQ(path.value(), *GetParam().path);
  } else {
    // GoogleTest evaluates the streamed message only when the expectation fails, that is when path
    // is ok, so value() is read only when a value exists.
    EXPECT_FALSE(path.ok()) << GetParam().url << " gave " << path.value();
  }
}

// A root with or without a trailing slash is expected to give index.html. Query and fragment are
// dropped, an upper-case scheme and host still match, and %20 decodes to a space. Traversal in
// plain or %2e form, an encoded slash, another host and another scheme are all refused.
INSTANTIATE_TEST_SUITE_P(
    Urls, AssetPaths,
    ::testing::Values(AssetCase{"dupewise-app://app/index.html", "index.html"},
                      AssetCase{"dupewise-app://app/", "index.html"}, AssetCase{"dupewise-app://app", "index.html"},
                      AssetCase{"dupewise-app://app/assets/main-x1.js?v=2#top", "assets/main-x1.js"},
                      AssetCase{"DUPEWISE-APP://APP/splashscreen.html", "splashscreen.html"},
                      AssetCase{"dupewise-app://app/a%20b.svg", "a b.svg"},
                      AssetCase{"dupewise-app://app/../etc/passwd", std::nullopt},
                      AssetCase{"dupewise-app://app/assets/%2e%2e/x", std::nullopt},
                      AssetCase{"dupewise-app://app/a%2Fb", std::nullopt},
                      AssetCase{"dupewise-app://other/index.html", std::nullopt},
                      AssetCase{"https://app/index.html", std::nullopt}));

// The extension is matched without regard to case (.JS gives JavaScript). A dot in a directory
// name, with no extension on the file itself, falls back to application/octet-stream.
TEST(ContentTypes, FollowTheExtension) {
  EXPECT_EQ(content_type_for("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("assets/main.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("assets/main.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("mac-splash.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("logo.png"), "image/png");
  EXPECT_EQ(content_type_for("dir.v2/file"), "application/octet-stream");
}

TEST(ContentSecurityPolicy, FramesOnlyHttpsAndLoopbackOnlyWhenAsked) {
  const std::string strict = content_security_policy(false);
  const std::string loose = content_security_policy(true);
  // Each search includes the directive's trailing semicolon, so any extra source inside that
  // directive would break the match.
  EXPECT_NE(strict.find("frame-src https:;"), std::string::npos);
  EXPECT_NE(strict.find("script-src 'self';"), std::string::npos);
  EXPECT_EQ(strict.find("127.0.0.1"), std::string::npos);
  EXPECT_NE(loose.find("img-src 'self' data: blob: https: http://127.0.0.1:* http://localhost:*;"), std::string::npos);
  EXPECT_NE(loose.find("frame-src https:;"), std::string::npos);
  // Text previews read the download address.
  EXPECT_NE(strict.find("connect-src 'self' https:;"), std::string::npos);
  EXPECT_NE(loose.find("connect-src 'self' https: http://127.0.0.1:* http://localhost:*;"), std::string::npos);
}

// One navigation row: the target URL, the leaves_page flag passed to decide_navigation, and the
// expected decision.
struct NavigationCase {
  std::string url;
  bool leaves_page;
  NavigationDecision decision;
};

class Navigations : public ::testing::TestWithParam<NavigationCase> {};

TEST_P(Navigations, KeepThePageOnItsOrigin) {
  // Every case is judged against kAssetOrigin; the URL is printed so a failing row can be told
  // apart.
  EXPECT_EQ(decide_navigation(GetParam().url, kAssetOrigin, GetParam().leaves_page), GetParam().decision)
      << GetParam().url;
}

// The app origin is allowed with either flag. With leaves_page false, https and about:srcdoc are
// allowed in place while plain http is refused. With leaves_page true, https and mailto go to
// open_externally, while file:, javascript: and a foreign host on the app scheme are refused.
INSTANTIATE_TEST_SUITE_P(
    Urls, Navigations,
    ::testing::Values(NavigationCase{"dupewise-app://app/index.html", false, NavigationDecision::allow},
                      NavigationCase{"dupewise-app://app/index.html", true, NavigationDecision::allow},
                      NavigationCase{"https://view.officeapps.live.com/op/embed.aspx", false,
                                     NavigationDecision::allow},
                      NavigationCase{"about:srcdoc", false, NavigationDecision::allow},
                      NavigationCase{"http://example.com/frame", false, NavigationDecision::refuse},
                      NavigationCase{"https://corvane.com/", true, NavigationDecision::open_externally},
                      NavigationCase{"mailto:support@corvane.com", true, NavigationDecision::open_externally},
                      NavigationCase{"file:///etc/passwd", true, NavigationDecision::refuse},
                      NavigationCase{"javascript:alert(1)", true, NavigationDecision::refuse},
                      NavigationCase{"dupewise-app://evil/index.html", true, NavigationDecision::refuse}));

// Fifty draws must each be 32 lowercase hex characters. The set must end with 50 entries, so no
// two draws may repeat.
TEST(Tokens, AreFreshHexEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string token = random_token();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 50u);
}

// bridge_script writes the token and origin as double-quoted JavaScript string literals and demo
// as a bare boolean. The searches match each full declaration, semicolon included.
TEST(BridgeScript, CarriesTokenOriginAndDemoAsLiterals) {
  const std::string script = bridge_script("abc123", "dupewise-app://app", true);
  EXPECT_NE(script.find(R"(const token = "abc123";)"), std::string::npos);
  EXPECT_NE(script.find(R"(const appOrigin = "dupewise-app://app";)"), std::string::npos);
  EXPECT_NE(script.find("const demo = true;"), std::string::npos);
  EXPECT_NE(bridge_script("t", "o", false).find("const demo = false;"), std::string::npos);
  // A quote in a value cannot end the literal.
  EXPECT_NE(bridge_script("a\"b", "o", false).find(R"(const token = "a\"b";)"), std::string::npos);
}

// name labels the generated test through the lambda at the end of the instantiation; error holds
// the exact refusal text expected.
struct MessageCase {
  std::string name;
  std::string json;
  std::optional<std::string> error;  // nothing: accepted
};

class BridgeMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(BridgeMessages, NeedThisLaunchsToken) {
  // Every row is read against the token "tok", and every accepted row names get_drive_info.
  auto message = read_bridge_message(GetParam().json, "tok");
  if (GetParam().error) {
    ASSERT_FALSE(message.ok());
    EXPECT_EQ(message.error(), *GetParam().error);
  } else {
    ASSERT_TRUE(message.ok()) << message.error();
    EXPECT_EQ(message->command, "get_drive_info");
  }
}

// The same refusal text is expected for a missing token, a different token and a token that is not
// a string.
const std::string kForeign = "Refused: the message does not come from the application's page";
// In the Accepted row, a token inside args does not disturb the outer token check. Null args are
// accepted, and an array in args gets the argument error rather than a bridge refusal.
INSTANTIATE_TEST_SUITE_P(
    Messages, BridgeMessages,
    ::testing::Values(MessageCase{"Accepted", R"({"token":"tok","cmd":"get_drive_info","args":{"token":"t"}})", {}},
                      MessageCase{"NullArgs", R"({"token":"tok","cmd":"get_drive_info","args":null})", {}},
                      MessageCase{"NoToken", R"({"cmd":"get_drive_info","args":{}})", kForeign},
                      MessageCase{"WrongToken", R"({"token":"tok2","cmd":"get_drive_info"})", kForeign},
                      MessageCase{"TokenNotString", R"({"token":1,"cmd":"get_drive_info"})", kForeign},
                      MessageCase{"NotAnObject", R"("tok")", "Refused: the message is not a bridge request"},
                      MessageCase{"NoCommand", R"({"token":"tok"})", "Refused: the message names no command"},
                      MessageCase{"ArgsNotObject", R"({"token":"tok","cmd":"get_drive_info","args":[1]})",
                                  "Command arguments must be a JSON object"}),
    [](const auto& test) { return test.param.name; });

// origin_of lower-cases scheme and host, keeps an explicit port and drops the path. A URL without
// an authority, such as mailto:, or text that does not parse, gives nullopt.
TEST(Origins, AreLowerCasedWithPort) {
  EXPECT_EQ(origin_of("HTTP://LocalHost:5173/index.html"), "http://localhost:5173");
  EXPECT_EQ(origin_of("dupewise-app://app/x"), "dupewise-app://app");
  EXPECT_EQ(origin_of("mailto:a@b.test"), std::nullopt);
  EXPECT_EQ(origin_of("not a url"), std::nullopt);
}

}  // namespace
}  // namespace dupewise::shell::gtk

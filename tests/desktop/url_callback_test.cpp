/*
 * Tests how the desktop shell turns sign-in callback URLs into codes and events, and how window
 * commands reach the desktop. The pure parsers callback_code, codes_from_arguments and
 * codes_from_opened_urls are table-tested first. handle_second_launch and handle_opened_urls then
 * run against a strict GoogleMock Desktop and an Events hub whose only sink records each delivered
 * event. Last, the window commands registered in a CommandTable are dispatched through a Context
 * built over that mock. These checks confirm which Desktop call each command makes, on which
 * window and in what order.
 */
#include "desktop/common/url_callback.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "application/window_commands.hpp"
#include "bridge/bridge.hpp"
#include "desktop/common/desktop.hpp"
#include "runtime/runtime.hpp"
#include "runtime/settings.hpp"

namespace dupewise::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::InSequence;
using ::testing::IsEmpty;

// code is nullopt when no code can be read from the URL; an empty string means a code name was
// present without a value.
struct CodeCase {
  std::string name;
  std::string url;
  std::optional<std::string> code;
};

class CallbackCode : public ::testing::TestWithParam<CodeCase> {};

// The query is read as form data. Percent escapes are decoded and + becomes a space. Each pair
// splits at its first =, the last code wins, and the fragment is excluded. The name is compared
// after decoding and is case-sensitive.
TEST_P(CallbackCode, ReadsTheQueryTheFormWay) { EXPECT_EQ(callback_code(GetParam().url), GetParam().code); }

// A bad escape, an empty query before a fragment and a query holding only other names all give
// nullopt. Empty pairs are skipped, and decoded bytes need not be valid UTF-8, as %FF shows.
INSTANTIATE_TEST_SUITE_P(
    Urls, CallbackCode,
    ::testing::Values(CodeCase{"PercentEscapeDecoded", "corvane-dupewise://auth/callback?code=AbC%2B1&state=x",
                               "AbC+1"},
                      CodeCase{"PlusIsSpace", "corvane-dupewise:?code=a+b", "a b"},
                      CodeCase{"LastValueWins", "corvane-dupewise://auth?code=one&code=two", "two"},
                      CodeCase{"FragmentNotPartOfQuery", "corvane-dupewise://auth?code=abc#code=frag", "abc"},
                      CodeCase{"EncodedSpaceAndAmpersand", "corvane-dupewise://a?code=x%20y%26z", "x y&z"},
                      CodeCase{"ValueSplitAtFirstEquals", "corvane-dupewise://a?code=a=b", "a=b"},
                      CodeCase{"NameWithoutValueIsEmpty", "corvane-dupewise://a?code", ""},
                      CodeCase{"EncodedName", "corvane-dupewise://a?c%6Fde=z", "z"},
                      CodeCase{"NoQuery", "corvane-dupewise://auth", std::nullopt},
                      CodeCase{"OnlyAnError", "corvane-dupewise://auth?error=access_denied&state=s", std::nullopt},
                      CodeCase{"NameIsCaseSensitive", "corvane-dupewise://auth?CODE=x", std::nullopt},
                      CodeCase{"NotAUrl", "not a url", std::nullopt},
                      CodeCase{"BadEscape", "corvane-dupewise://a?code=%zz", std::nullopt},
                      // An empty query before a fragment once read past the end of the text.
                      CodeCase{"EmptyQueryBeforeFragment", "corvane-dupewise://auth?#code=x", std::nullopt},
                      CodeCase{"EmptyQueryBeforeFragmentNoSlashes", "corvane-dupewise:b?#ode=A", std::nullopt},
                      CodeCase{"EmptyPairsAround", "corvane-dupewise://a?&&code=q&#x", "q"},
                      CodeCase{"EscapeThatIsNotUtf8", "corvane-dupewise://a?code=%FFx", "\xFFx"}),
    [](const auto& test) { return test.param.name; });

// Command-line arguments of a second launch, and the codes expected from them in argument order.
struct ArgumentsCase {
  std::string name;
  std::vector<std::string> arguments;
  std::vector<std::string> codes;
};

class SecondLaunchArguments : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(SecondLaunchArguments, TakeEveryCallbackArgumentInOrder) {
  // Only arguments starting with the scheme in lower case, with or without //, are read. An
  // argument that gives no code, or a bad escape, is skipped without dropping the codes of later
  // arguments.
  EXPECT_EQ(codes_from_arguments(GetParam().arguments), GetParam().codes);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, SecondLaunchArguments,
    ::testing::Values(
        ArgumentsCase{"SchemeWithSlashes", {"corvane-dupewise://auth?code=AbC%2B1&state=x"}, {"AbC+1"}},
        ArgumentsCase{"SchemeWithoutSlashes", {"corvane-dupewise:?code=a+b"}, {"a b"}},
        ArgumentsCase{"OtherScheme", {"https://example.com/?code=x"}, {}},
        ArgumentsCase{"RawTextIsCaseSensitive", {"CORVANE-DUPEWISE://auth?code=x"}, {}},
        ArgumentsCase{"PlainArgumentsIgnored", {"--verbose", "/home/me"}, {}},
        ArgumentsCase{"BadOneSkippedOthersKept",
                      {"corvane-dupewise://a?code=%zz", "corvane-dupewise://b?code=2", "corvane-dupewise://c"},
                      {"2"}},
        ArgumentsCase{"SeveralInOrder", {"corvane-dupewise://a?code=1", "x", "corvane-dupewise:b?code=2"}, {"1", "2"}},
        ArgumentsCase{
            "EmptyQueryBeforeFragment", {"corvane-dupewise://auth?#x", "corvane-dupewise://b?code=2"}, {"2"}}),
    [](const auto& test) { return test.param.name; });

// codes is nullopt when the whole list is refused, and an empty vector when the list is valid but
// holds no code.
struct OpenedCase {
  std::string name;
  std::vector<std::string> urls;
  std::optional<std::vector<std::string>> codes;
};

class OpenedUrls : public ::testing::TestWithParam<OpenedCase> {};

// Unlike the argument path, opened URLs need // after the scheme, and the scheme matches in any
// case. Other schemes are skipped, but one element that does not parse as a URL turns the whole
// result into nullopt.
TEST_P(OpenedUrls, NeedSlashesAndAValidList) { EXPECT_EQ(codes_from_opened_urls(GetParam().urls), GetParam().codes); }

using Codes = std::vector<std::string>;
INSTANTIATE_TEST_SUITE_P(
    Lists, OpenedUrls,
    ::testing::Values(
        OpenedCase{"LastValueWins", {"corvane-dupewise://auth?code=one&code=two"}, Codes{"two"}},
        OpenedCase{"NoSlashesEmitsNothing", {"corvane-dupewise:?code=a"}, Codes{}},
        OpenedCase{"NoQueryEmitsNothing", {"corvane-dupewise://auth"}, Codes{}},
        OpenedCase{"OnlyErrorEmitsNothing", {"corvane-dupewise://auth?error=denied"}, Codes{}},
        OpenedCase{"TwoInListOrder", {"corvane-dupewise://a?code=1", "corvane-dupewise://b?code=2"}, Codes{"1", "2"}},
        OpenedCase{"SchemeNormalisedToLowerCase", {"Corvane-Dupewise://a?code=up"}, Codes{"up"}},
        OpenedCase{"OtherSchemesIgnored", {"https://x.test/?code=1", "mailto:a@b.test"}, Codes{}},
        OpenedCase{"InvalidElementRefusesAll", {"corvane-dupewise://a?code=1", "not a url"}, std::nullopt},
        OpenedCase{"EmptyList", {}, Codes{}}),
    [](const auto& test) { return test.param.name; });

// ---- The handlers over a recording desktop -------------------------------------------------

class RecordingSink final : public EventSink {
 public:
  // The mutex serialises deliveries into the vector. Each event is stored as its name, a space and
  // its payload, which is the form the expectations compare.
  void deliver(std::string_view name, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    events.push_back(std::string(name) + " " + std::string(payload));
  }
  std::mutex mutex_;
  std::vector<std::string> events;
};

// Mocks every Desktop operation. The fixture wraps it in StrictMock, so any call a test has not
// expected fails that test.
class MockDesktop : public Desktop {
 public:
  MOCK_METHOD(void, show, (std::string_view), (override));
  MOCK_METHOD(void, focus, (std::string_view), (override));
  MOCK_METHOD(void, close, (std::string_view), (override));
  MOCK_METHOD(void, minimize, (std::string_view), (override));
  MOCK_METHOD(void, toggle_maximize, (std::string_view), (override));
  MOCK_METHOD(void, start_dragging, (std::string_view), (override));
  MOCK_METHOD(Status, open_with_default_handler, (std::string_view), (override));
  MOCK_METHOD(bool, quit, (), (override));
  MOCK_METHOD((Result<std::filesystem::path>), desktop_dir, (), (override));
  MOCK_METHOD((Result<std::filesystem::path>), state_dir, (), (override));
  MOCK_METHOD((Result<std::filesystem::path>), cache_dir, (), (override));
  MOCK_METHOD(CredentialStore&, credential_store, (), (override));
};

class Handlers : public ::testing::Test {
 protected:
  // The constructor body runs after every member, sink included, is built, so add_sink receives
  // the live recorder before any test body emits.
  Handlers() { events.add_sink(sink); }
  ::testing::StrictMock<MockDesktop> desktop;
  Events events;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

// InSequence requires show before focus on the main window. Of the three arguments, the https one
// is ignored, and the two codes are emitted as JSON strings in argument order.
TEST_F(Handlers, SecondLaunchShowsThenFocusesThenEmitsDecodedCodes) {
  InSequence order;
  EXPECT_CALL(desktop, show(std::string_view("main")));
  EXPECT_CALL(desktop, focus(std::string_view("main")));
  handle_second_launch(
      desktop, events,
      {"corvane-dupewise://x/cb?code=AbC%2B1&state=x", "https://x.test/?code=no", "corvane-dupewise:?code=a+b"});
  EXPECT_THAT(sink->events, ElementsAre("auth-callback \"AbC+1\"", "auth-callback \"a b\""));
}

TEST_F(Handlers, SecondLaunchWithoutArgumentsStillBringsTheWindowForward) {
  InSequence order;
  EXPECT_CALL(desktop, show(std::string_view("main")));
  EXPECT_CALL(desktop, focus(std::string_view("main")));
  // Even with no arguments, the main window is shown and focused, and no event is sent.
  handle_second_launch(desktop, events, {});
  EXPECT_THAT(sink->events, IsEmpty());
}

// The opened-URL path only focuses; under StrictMock an unexpected show would fail. The second URL
// repeats code, so its last value, 2, is emitted.
TEST_F(Handlers, OpenedUrlsFocusWithoutShowing) {
  EXPECT_CALL(desktop, focus(std::string_view("main")));
  handle_opened_urls(desktop, events, {"corvane-dupewise://a?code=1", "corvane-dupewise://b?code=x&code=2"});
  EXPECT_THAT(sink->events, ElementsAre("auth-callback \"1\"", "auth-callback \"2\""));
}

// A sign-in the user cancelled in the browser comes back with an error instead of a code.
TEST_F(Handlers, CallbacksWithAnErrorAndNoCodeSayWhy) {
  EXPECT_CALL(desktop, focus(std::string_view("main")));
  handle_opened_urls(desktop, events,
                     {"corvane-dupewise://auth?error=access_denied&error_description=AADSTS65004%3A+User+declined",
                      "corvane-dupewise://auth?code=c&error=ignored", "corvane-dupewise://auth?state=only"});
  // The code event is expected before the error event even though the error URL comes first. A URL
  // holding both code and error counts only as a code, and one with neither sends nothing. The
  // description is form-decoded, so + becomes a space and %3A a colon.
  EXPECT_THAT(sink->events,
              ElementsAre("auth-callback \"c\"",
                          R"(auth-error {"error":"access_denied","description":"AADSTS65004: User declined"})"));
  // Clearing the recorder lets the second half check only what handle_second_launch sends. A
  // missing description is sent as an empty string, and the error on the https URL is ignored.
  sink->events.clear();
  EXPECT_CALL(desktop, show(std::string_view("main")));
  EXPECT_CALL(desktop, focus(std::string_view("main")));
  handle_second_launch(desktop, events, {"corvane-dupewise://auth?error=server_error", "https://x.test/?error=no"});
  EXPECT_THAT(sink->events, ElementsAre(R"(auth-error {"error":"server_error","description":""})"));
}

TEST_F(Handlers, AnInvalidOpenedListDoesNothingAtAll) {
  // No Desktop call is expected, so StrictMock also checks that an invalid list neither focuses
  // nor shows any window.
  handle_opened_urls(desktop, events, {"corvane-dupewise://a?code=1", "::"});
  EXPECT_THAT(sink->events, IsEmpty());
}

TEST_F(Handlers, CodesAreWrittenAsJsonStrings) {
  EXPECT_CALL(desktop, focus(std::string_view("main")));
  // %22 and %5C decode to a quote and a backslash, and both must be escaped inside the JSON string
  // payload.
  handle_opened_urls(desktop, events, {"corvane-dupewise://a?code=%22q%22%5C"});
  EXPECT_THAT(sink->events, ElementsAre(R"(auth-callback "\"q\"\\")"));
}

TEST_F(Handlers, CompleteSplashClosesSplashThenShowsAndFocusesMain) {
  DesktopPlatform platform(desktop);
  InSequence order;
  // Two full rounds are queued in one sequence, so the second complete_splash must repeat close,
  // show and focus in the same order rather than skip any of them.
  for (int call = 0; call < 2; ++call) {  // a second call closes nothing new and shows main again
    EXPECT_CALL(desktop, close(std::string_view("splashscreen")));
    EXPECT_CALL(desktop, show(std::string_view("main")));
    EXPECT_CALL(desktop, focus(std::string_view("main")));
  }
  platform.complete_splash();
  platform.complete_splash();
}

TEST_F(Handlers, RequestExitQueuesTheQuit) {
  DesktopPlatform platform(desktop);
  // quit is stubbed to return true; request_exit must call it exactly once.
  EXPECT_CALL(desktop, quit()).WillOnce(::testing::Return(true));
  platform.request_exit();
}

// ---- Window operations through the command table --------------------------------------------

class WindowCommands : public Handlers {
 protected:
  // Each test gets a fresh table holding only the window commands; dispatch finds a command by its
  // name.
  WindowCommands() { register_window_commands(table); }

  // Dispatches as the GTK transport does: a sync command answers before dispatch returns.
  Answer run(std::string_view name, const boost::json::object& args = {}, std::string_view window = "main") {
    // The reply callback writes into this local by reference, so only an answer given before
    // dispatch returns is seen. Otherwise run records a failure and returns a failed Answer with
    // the text "no answer".
    std::optional<Answer> answer;
    table.dispatch(
        context, name, args, [&](Answer a) { answer = std::move(a); }, window);
    EXPECT_TRUE(answer.has_value()) << name << " did not answer during dispatch";
    return answer ? std::move(*answer) : Answer(fail("no answer"));
  }

  Settings settings = Settings::defaults();
  DesktopPlatform platform{desktop};
  runtime::Runtime runtime{1};
  // context refers to settings, events, platform and the runtime's executor, so it is declared
  // after them to be constructed after them.
  Context context{settings, events, platform, runtime.executor()};
  CommandTable table;
};

// expect installs the mock expectation for the given window before the command is dispatched from
// that window.
struct OperationCase {
  std::string name;
  std::string operation;
  std::function<void(MockDesktop&, std::string_view)> expect;
};

class WindowOperations : public WindowCommands,
                         public ::testing::WithParamInterface<std::tuple<OperationCase, std::string>> {};

// The operation must reach the window that dispatched it, not always main, and answer with the
// JSON text null.
TEST_P(WindowOperations, RunOnTheCallingWindow) {
  const auto& [param, window] = GetParam();
  param.expect(desktop, window);
  auto answer = run(param.operation, {}, window);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value(), "null");
}

// Combine crosses four operations with two windows into eight cases, each named operation_window.
INSTANTIATE_TEST_SUITE_P(
    Operations, WindowOperations,
    ::testing::Combine(
        ::testing::Values(OperationCase{"Minimize", "shell:minimize",
                                        [](MockDesktop& d, std::string_view w) { EXPECT_CALL(d, minimize(w)); }},
                          OperationCase{"ToggleMaximize", "shell:toggle_maximize",
                                        [](MockDesktop& d, std::string_view w) { EXPECT_CALL(d, toggle_maximize(w)); }},
                          OperationCase{"StartDragging", "shell:start_dragging",
                                        [](MockDesktop& d, std::string_view w) { EXPECT_CALL(d, start_dragging(w)); }},
                          OperationCase{"Close", "shell:close",
                                        [](MockDesktop& d, std::string_view w) { EXPECT_CALL(d, close(w)); }}),
        ::testing::Values(std::string("main"), std::string("splashscreen"))),
    [](const auto& test) { return std::get<0>(test.param).name + "_" + std::get<1>(test.param); });

TEST_F(WindowCommands, UnknownShellOperationIsNotFound) {
  // An unregistered name under the shell: prefix gets the generic not-found text.
  auto answer = run("shell:fullscreen");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Command shell:fullscreen not found");
}

TEST_F(WindowCommands, OpenUrlNeedsItsArgument) {
  // With no args at all, the required url key is reported in the argument-error format shared with
  // the other commands.
  auto answer = run("shell:open_url");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(),
            "invalid args `url` for command `shell:open_url`: command shell:open_url missing required key url");
}

TEST_F(WindowCommands, OpenUrlHandsAnAllowedTargetToTheDesktop) {
  EXPECT_CALL(desktop, open_with_default_handler(std::string_view("https://corvane.com/guide")))
      .WillOnce(::testing::Return(success()));
  // A https target passes the check and goes unchanged to open_with_default_handler; success
  // answers null.
  auto answer = run("shell:open_url", {{"url", "https://corvane.com/guide"}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value(), "null");
}

TEST_F(WindowCommands, OpenUrlPassesTheDesktopsFailureOn) {
  EXPECT_CALL(desktop, open_with_default_handler(std::string_view("mailto:support@corvane.com")))
      .WillOnce(::testing::Return(Status(fail("no mail program"))));
  auto answer = run("shell:open_url", {{"url", "mailto:support@corvane.com"}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "no mail program");
}

TEST_F(WindowCommands, OpenUrlRefusesOtherSchemesWithoutTouchingTheDesktop) {
  // No open_with_default_handler expectation exists, so StrictMock fails the test if the refused
  // address reaches the desktop.
  auto answer = run("shell:open_url", {{"url", "file:///etc/passwd"}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Cannot open file:///etc/passwd: only http, https and mailto addresses may be opened");
}

TEST_F(WindowCommands, SplashAndExitGoToThePlatform) {
  {
    // The block limits InSequence to the splash calls, so the later quit expectation is not
    // ordered against them.
    InSequence order;
    EXPECT_CALL(desktop, close(std::string_view("splashscreen")));
    EXPECT_CALL(desktop, show(std::string_view("main")));
    EXPECT_CALL(desktop, focus(std::string_view("main")));
  }
  EXPECT_EQ(run("complete_splash").value(), "null");
  EXPECT_CALL(desktop, quit()).WillOnce(::testing::Return(true));
  EXPECT_EQ(run("exit_app").value(), "null");
}

struct TargetCase {
  std::string target;
  bool allowed;
};

class OpenTargets : public ::testing::TestWithParam<TargetCase> {};

TEST_P(OpenTargets, AllowOnlyWebMailAndExistingPaths) {
  // Only the ok() side is compared here, not the error text.
  EXPECT_EQ(checked_open_target(GetParam().target).ok(), GetParam().allowed) << GetParam().target;
}

// http and https are allowed in any case but need a host. mailto is allowed, and so are absolute
// paths that exist, such as /. A missing path, javascript:, file:, the callback scheme, https
// without a host and a relative path are refused.
INSTANTIATE_TEST_SUITE_P(
    Targets, OpenTargets,
    ::testing::Values(TargetCase{"https://corvane.com/", true}, TargetCase{"HTTP://corvane.com/x", true},
                      TargetCase{"mailto:support@corvane.com", true}, TargetCase{"/", true},
                      TargetCase{"/no/such/dupewise/path", false}, TargetCase{"javascript:alert(1)", false},
                      TargetCase{"file:///etc/passwd", false}, TargetCase{"corvane-dupewise://auth?code=1", false},
                      TargetCase{"https:no-host", false}, TargetCase{"relative/path", false}));

}  // namespace
}  // namespace dupewise::shell

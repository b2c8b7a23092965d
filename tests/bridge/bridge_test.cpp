/*
 * Tests the shell's command table by registering echo commands and sending them JSON argument
 * objects, one synchronous and one coroutine-based, plus two commands whose bodies fail or throw.
 * The echo commands read three named arguments and serialize them back. `call` routes each request
 * through `call_and_wait` and returns either the serialized result or the error text. The
 * parameterized cases run every argument case through both echo commands, so the sync and async
 * paths must give identical text. Further tests cover reply callbacks that throw, many concurrent
 * dispatches from worker threads, and event fan-out in `Events`.
 */
#include "bridge/bridge.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <future>
#include <thread>

#include "runtime/runtime.hpp"
#include "support/test_platform.hpp"

namespace dupewise::shell {
namespace {

// The echo commands' result; its fields take other names than the argument keys (`folderId`
// becomes `folder`, `fileIds` becomes `ids`).
struct Echo {
  std::string token;
  std::optional<std::string> folder;
  std::vector<std::string> ids;
};

// The key order token, folder, ids fixes the serialized text that every expected string in this
// file compares against; an empty `folder` becomes JSON null.
void write_json(json::Writer& out, const Echo& echo) {
  out.begin_object();
  out.key("token").string(echo.token);
  out.key("folder").string_or_null(echo.folder);
  out.key("ids").begin_array();
  for (const auto& id : echo.ids) out.string(id);
  out.end_array();
  out.end_object();
}

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    // The lambda's parameters follow the descriptor order, and the cases show arguments are read
    // in that order: `{"fileIds":5}` fails on the missing `token` before `fileIds` is ever
    // checked.
    table.add_sync(
        "echo_sync",
        [](Context&, std::string token, std::optional<std::string> folder,
           std::vector<std::string> ids) -> Result<Echo> {
          return Echo{std::move(token), std::move(folder), std::move(ids)};
        },
        Required<std::string>{"token"}, Optional<std::string>{"folderId"},
        Required<std::vector<std::string>>{"fileIds"});
    table.add_async(
        "echo_async",
        [](Context&, std::string token, std::optional<std::string> folder,
           std::vector<std::string> ids) -> runtime::Task<Result<Echo>> {
          // The sleep makes the task suspend, so its answer comes from the runtime's executor
          // rather than inline.
          co_await runtime::sleep_for(std::chrono::milliseconds(1));
          co_return Echo{std::move(token), std::move(folder), std::move(ids)};
        },
        Required<std::string>{"token"}, Optional<std::string>{"folderId"},
        Required<std::vector<std::string>>{"fileIds"});
    table.add_async(
        "fails", [](Context&) -> runtime::Task<Result<std::nullptr_t>> { co_return fail("Token refresh failed: x"); });
    // The throw comes before `co_return`, which is still needed to make the lambda a coroutine;
    // the exception reaches the caller as "Internal error: boom".
    table.add_async("throws", [](Context&) -> runtime::Task<Result<std::nullptr_t>> {
      throw std::runtime_error("boom");
      co_return nullptr;
    });
  }

  // `as_object` throws on a non-object, so every `args_json` passed here must be a JSON object.
  Answer call(std::string_view name, std::string_view args_json) {
    return test_support::call_and_wait(table, context, name, boost::json::parse(args_json).as_object());
  }

  // `context` takes `rt.executor()` and is declared after `rt`, so `rt` is built first and
  // destroyed last.
  runtime::Runtime rt{2};
  Settings settings = Settings::defaults();
  Events events;
  test_support::TestPlatform platform;
  Context context{settings, events, platform, rt.executor()};
  CommandTable table;
};

struct ArgCase {
  const char* args;
  const char* expected;  // error text, or the serialized result
};

class ArgumentTest : public BridgeTest, public ::testing::WithParamInterface<std::tuple<const char*, ArgCase>> {};

TEST_P(ArgumentTest, ReadsArgumentsInOrderWithExactErrors) {
  auto [command, c] = GetParam();
  auto answer = call(command, c.args);
  std::string expected = c.expected;
  // Error texts name the command up to twice, so the placeholder is replaced twice; 9 is the
  // length of "{command}". For example, "command {command} missing required key token" becomes
  // "command echo_sync missing required key token".
  auto pos = expected.find("{command}");
  if (pos != std::string::npos) expected.replace(pos, 9, command);
  pos = expected.find("{command}");
  if (pos != std::string::npos) expected.replace(pos, 9, command);
  // `expected` holds either a success value or an error text, and the answer's own state picks
  // which one it is compared with.
  if (answer) {
    EXPECT_EQ(answer.value(), expected);
  } else {
    EXPECT_EQ(answer.error(), expected);
  }
}

// Unknown keys such as `extra` are ignored, and a null `folderId` reads the same as an absent one.
// A null `token`, however, is a type error rather than a missing key.
const ArgCase kArgCases[] = {
    {R"({"token":"t","fileIds":["a","b"]})", R"({"token":"t","folder":null,"ids":["a","b"]})"},
    {R"({"token":"t","folderId":null,"fileIds":[]})", R"({"token":"t","folder":null,"ids":[]})"},
    {R"({"token":"t","folderId":"F!1","fileIds":[],"extra":5})", R"({"token":"t","folder":"F!1","ids":[]})"},
    {R"({})", "invalid args `token` for command `{command}`: command {command} missing required key token"},
    {R"({"fileIds":5})", "invalid args `token` for command `{command}`: command {command} missing required key token"},
    {R"({"token":5,"fileIds":[]})",
     "invalid args `token` for command `{command}`: invalid type: integer `5`, expected a string"},
    {R"({"token":null,"fileIds":[]})",
     "invalid args `token` for command `{command}`: invalid type: null, expected a string"},
    {R"({"token":"t","folderId":true,"fileIds":[]})",
     "invalid args `folderId` for command `{command}`: invalid type: boolean `true`, expected a string"},
    {R"({"token":"t","fileIds":"abc"})",
     "invalid args `fileIds` for command `{command}`: invalid type: string \"abc\", expected a sequence"},
    {R"({"token":"t","fileIds":["a",1.5]})",
     "invalid args `fileIds` for command `{command}`: invalid type: floating point `1.5`, expected a string"},
    {R"({"token":"t","fileIds":{}})",
     "invalid args `fileIds` for command `{command}`: invalid type: map, expected a sequence"},
    {R"({"token":"t"})",
     "invalid args `fileIds` for command `{command}`: command {command} missing required key fileIds"},
};

INSTANTIATE_TEST_SUITE_P(SyncAndAsync, ArgumentTest,
                         ::testing::Combine(::testing::Values("echo_sync", "echo_async"),
                                            ::testing::ValuesIn(kArgCases)));

// The lookup is case-sensitive, and the error repeats the name exactly as it was sent.
TEST_F(BridgeTest, UnknownCommandIsNamedAsSent) {
  auto answer = call("get_drive", "{}");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Command get_drive not found");
  EXPECT_EQ(call("Echo_Sync", "{}").error(), "Command Echo_Sync not found");
}

// A synchronous command calls the reply inline, so `answered` is already set when `dispatch`
// returns.
TEST_F(BridgeTest, SyncCommandAnswersBeforeDispatchReturns) {
  bool answered = false;
  table.dispatch(context, "echo_sync", boost::json::parse(R"({"token":"t","fileIds":[]})").as_object(),
                 [&](Answer) { answered = true; });
  EXPECT_TRUE(answered);
}

TEST_F(BridgeTest, BodyErrorsAndExceptionsReachTheCallerOnce) {
  EXPECT_EQ(call("fails", "{}").error(), "Token refresh failed: x");
  EXPECT_EQ(call("throws", "{}").error(), "Internal error: boom");
}

// A transport whose reply callback fails (a closed pipe, a gone window) still gets one call per
// request: the failure of the reply is not taken for a failure of the command.
TEST_F(BridgeTest, AReplyThatThrowsIsCalledOnce) {
  table.add_sync("throws_sync", [](Context&) -> Result<std::nullptr_t> { throw std::runtime_error("boom"); });
  struct Case {
    const char* name;
    const char* args;
    const char* expected;  // the answer the reply was given: a result, or an error text
  };
  for (const Case& c :
       {Case{"echo_sync", R"({"token":"t","fileIds":[]})", R"({"token":"t","folder":null,"ids":[]})"},
        Case{"throws_sync", "{}", "Internal error: boom"},
        Case{"echo_sync", "{}",
             "invalid args `token` for command `echo_sync`: command echo_sync missing required key token"},
        Case{"missing", "{}", "Command missing not found"}}) {
    SCOPED_TRACE(c.name);
    std::vector<Answer> answers;
    auto dispatch = [&] {
      table.dispatch(context, c.name, boost::json::parse(c.args).as_object(), [&](Answer answer) {
        answers.push_back(std::move(answer));
        throw std::runtime_error("the transport is gone");
      });
    };
    // On the synchronous path the reply's exception propagates out of `dispatch`. There is still
    // exactly one answer, which shows the failure was not reported again as a command error.
    EXPECT_THROW(dispatch(), std::runtime_error);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0] ? answers[0].value() : answers[0].error(), c.expected);
  }

  // The asynchronous path: the task ends after its one reply.
  std::atomic<int> calls{0};
  // On the asynchronous path the reply's exception stays inside the task. `rt.join` waits for both
  // tasks, and the count of 2 shows neither reply was repeated.
  for (const char* name : {"echo_async", "throws"}) {
    table.dispatch(context, name, boost::json::parse(R"({"token":"t","fileIds":[]})").as_object(), [&](Answer) {
      ++calls;
      throw std::runtime_error("the transport is gone");
    });
  }
  rt.join();
  EXPECT_EQ(calls.load(), 2);
}

TEST_F(BridgeTest, ManyAsyncCallsFromWorkerThreadsEachAnswerOnce) {
  constexpr int kCalls = 200;
  std::atomic<int> answers{0};
  std::promise<void> all;
  std::vector<std::thread> threads;
  // Four threads send 50 calls each, 200 in all; the token `t*1000+i` gives every call a distinct
  // expected answer.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls / 4; ++i) {
        std::string token = std::to_string(t * 1000 + i);
        auto args = boost::json::parse(R"({"fileIds":[]})").as_object();
        args["token"] = token;
        table.dispatch(context, "echo_async", args, [&, token](Answer answer) {
          EXPECT_EQ(answer.value(), R"({"token":")" + token + R"(","folder":null,"ids":[]})");
          // Only the call that brings the count to exactly 200 sets the promise, so `set_value`
          // runs once.
          if (++answers == kCalls) all.set_value();
        });
      }
    });
  }
  // The threads are joined first, but the answers can still arrive later on the runtime, hence the
  // wait on the future.
  for (auto& t : threads) t.join();
  all.get_future().wait();
  EXPECT_EQ(answers.load(), kCalls);
}

TEST(EventsTest, EveryListenerGetsEveryEventAndFailuresAreIgnored) {
  struct Recorder final : EventSink {
    std::vector<std::string> seen;
    void deliver(std::string_view name, std::string_view payload) override {
      seen.push_back(std::string(name) + " " + std::string(payload));
    }
  };
  struct Throws final : EventSink {
    void deliver(std::string_view, std::string_view) override { throw std::runtime_error("gone"); }
  };
  Events events;
  auto a = std::make_shared<Recorder>();
  auto b = std::make_shared<Recorder>();
  events.add_sink(a);
  // The throwing sink sits between the two recorders, so `b` receiving the event shows a failing
  // sink does not stop delivery to the sinks after it.
  events.add_sink(std::make_shared<Throws>());
  events.add_sink(b);
  events.emit("auth-callback", R"("abc")");
  EXPECT_EQ(a->seen, std::vector<std::string>{R"(auth-callback "abc")"});
  EXPECT_EQ(b->seen, a->seen);
}

}  // namespace
}  // namespace dupewise::shell

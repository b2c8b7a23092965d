/*
 * Tests http::Client against a loopback TestServer that records each request it receives,
 * including which connection carried it. The tests cover round trips with their headers and
 * bodies, error and redirect statuses returned as answers, concurrent sends on one client,
 * connection reuse, one-line failure texts, cancellation, client teardown, process exit, header
 * validation, body limits and streaming body sinks. Most tests reach the coroutine API through
 * run(), which spawns the task on a two-thread pool and returns the stored value only after the
 * pool has joined. This turns an asynchronous send into a blocking call for the test thread. The
 * suite fixture sets the proxy exclusions and calls global_init() once, before any client of the
 * suite is built.
 */
#include "http/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include "test_server.hpp"

namespace dupewise::http {
namespace {

namespace asio = boost::asio;
using testing::RecordedRequest;
using testing::Reply;
using testing::TestServer;
using namespace std::chrono_literals;

// A token-shaped secret. The failure tests check that no error text contains it, and they search
// for its Secret-Token part separately as well.
const std::string kToken = "eyJ0eXAiOiJKV1QiLCJub25jZSI6.Secret-Token_0123456789";

// Awaits the task and moves its value into out, which the caller must keep alive until the
// coroutine has finished.
template <class T>
runtime::Task<void> store(runtime::Task<T> task, std::optional<T>& out) {
  out.emplace(co_await std::move(task));
}

// Runs the coroutine on a thread pool and returns its value once the pool has joined: the pool
// must have waited for every request in flight.
template <class T>
T run(runtime::Task<T> task) {
  std::optional<T> out;
  asio::thread_pool pool(2);
  auto stored = store(std::move(task), out);
  asio::co_spawn(pool, std::move(stored), asio::detached);
  // join() returns only when the pool has no outstanding work, so it also waits for the
  // coroutine's pending send.
  pool.join();
  // An empty out means the pool ran out of work while the coroutine was still suspended on its
  // request.
  if (!out) throw std::runtime_error("the pool joined before the coroutine finished");
  return std::move(*out);
}

// Wraps Client::send in a Task so it can go through store() and run(). The request is taken by
// value, so the coroutine frame owns it for the whole send.
runtime::Task<Result<Response>> send(Client& client, Request request) {
  co_return co_await client.send(std::move(request));
}

Result<Response> send_one(Client& client, Request request) { return run(send(client, std::move(request))); }

// Builds a Request with only its URL set; every other field keeps its default.
Request get(std::string url) {
  Request request;
  request.url = std::move(url);
  return request;
}

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The loopback server must be reached directly, whatever proxy the environment names.
    setenv("no_proxy", "*", 1);
    setenv("NO_PROXY", "*", 1);
    // global_init() runs after the proxy variables are set and before any Client of the suite
    // exists.
    global_init();
  }
};

// ---- round trips ----

struct RoundTripCase {
  // One row of the round-trip table: the method to send, an optional bearer token, extra headers,
  // the request body, and the method name the server must record.
  std::string name;
  Method method;
  std::optional<std::string> token;
  Headers headers;
  std::string body;
  std::string expected_method;
};

// Lets gtest print the case name in failure messages instead of the raw bytes of the struct.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class RoundTripTest : public HttpClientTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTripTest, ServerReceivesTheRequestAndClientTheWholeAnswer) {
  const auto& param = GetParam();
  // The 100000 filler bytes make the whole-body check cover a large answer as well as a short one.
  const std::string answer_body = R"({"value":[1,2,3]})" + std::string(100'000, 'x');
  TestServer server([&](const RecordedRequest&) {
    Reply reply;
    reply.status = 201;
    // Two headers whose names differ only in case, used to check that both are kept and in order.
    reply.headers = {{"Content-Type", "application/json"}, {"X-Order", "first"}, {"x-order", "second"}};
    reply.body = answer_body;
    return reply;
  });
  Client client;
  Request request;
  request.method = param.method;
  // The ! in the item id and the $top query must reach the server untouched, as the target check
  // below confirms.
  request.url = server.url("/v1.0/me/drive/items/A!12/children?$top=999");
  request.bearer_token = param.token;
  request.headers = param.headers;
  request.body = param.body;
  auto response = send_one(client, std::move(request));

  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, answer_body);
  // Lookup ignores case: the server sent Content-Type, and the test asks for content-type.
  EXPECT_EQ(response->header("content-type"), "application/json");
  // Both headers of one name arrive, in order; lookup finds the first.
  std::vector<std::string> orders;
  for (const auto& [name, value] : response->headers) {
    if (name == "X-Order" || name == "x-order") orders.push_back(value);
  }
  EXPECT_EQ(orders, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(response->header("X-ORDER"), "first");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& received = requests[0];
  EXPECT_EQ(received.method, param.expected_method);
  EXPECT_EQ(received.target, "/v1.0/me/drive/items/A!12/children?$top=999");
  EXPECT_EQ(received.body, param.body);
  // Without a token no Authorization header is sent at all, rather than an empty one.
  if (param.token) {
    EXPECT_EQ(received.header("Authorization"), "Bearer " + *param.token);
  } else {
    EXPECT_FALSE(received.header("Authorization").has_value());
  }
  for (const auto& [name, value] : param.headers) {
    EXPECT_EQ(received.header(name), value) << name;
  }
  // Content-Length is checked only for POST, the one method here that sends a body.
  if (param.method == Method::post) {
    EXPECT_EQ(received.header("Content-Length"), std::to_string(param.body.size()));
  }
}

// The form values hold spaces, +, / and =. Whatever form_body makes of them, the server must
// receive exactly those bytes. The closing lambda turns each case's name into its test name.
INSTANTIATE_TEST_SUITE_P(Methods, RoundTripTest,
                         ::testing::Values(RoundTripCase{"GetWithToken", Method::get, kToken, {}, "", "GET"},
                                           RoundTripCase{"GetWithoutToken", Method::get, std::nullopt, {}, "", "GET"},
                                           RoundTripCase{
                                               "PostForm",
                                               Method::post,
                                               std::nullopt,
                                               {{"Content-Type", "application/x-www-form-urlencoded"}},
                                               form_body({{"client_id", "4b3c-11"},
                                                          {"scope", "Files.ReadWrite.All User.Read offline_access"},
                                                          {"code", "M.C5+/x="}}),
                                               "POST"},
                                           RoundTripCase{"PostWithTokenAndExtraHeader",
                                                         Method::post,
                                                         kToken,
                                                         {{"Content-Type", "application/json"}, {"X-Custom", "yes"}},
                                                         R"({"a":1})",
                                                         "POST"},
                                           RoundTripCase{"DeleteWithToken", Method::del, kToken, {}, "", "DELETE"}),
                         [](const auto& test) { return test.param.name; });

// Every status from 204 to 599 comes back as an ok Result carrying its status, body and headers; a
// failed Result is kept for transport problems.
TEST_F(HttpClientTest, ErrorStatusesAreAnswersNotFailures) {
  const std::vector<int> statuses = {204, 400, 401, 403, 404, 429, 500, 503, 599};
  TestServer server([](const RecordedRequest& request) {
    Reply reply;
    // The path names the status to answer with; for example, /429 yields 429 with a Retry-After of
    // 3.
    reply.status = std::stoi(request.target.substr(1));
    if (reply.status != 204) reply.body = "status " + request.target.substr(1);
    if (reply.status == 429) reply.headers = {{"Retry-After", "3"}};
    return reply;
  });
  Client client;
  for (int status : statuses) {
    auto response = send_one(client, get(server.url("/" + std::to_string(status))));
    ASSERT_TRUE(response.ok()) << status << ": " << response.error();
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(response->body, status == 204 ? "" : "status " + std::to_string(status));
    if (status == 429) {
      EXPECT_EQ(response->header("retry-after"), "3");
    }
  }
}

// ---- redirects ----

// A 3xx is the answer: nothing is sent to the Location, whatever the method, the status or where it
// points (the same server, another port, another name for the loopback host).
TEST_F(HttpClientTest, RedirectsAreAnswersAndAreNeverFollowed) {
  // A second server on another port, standing in for a redirect target; it must receive nothing.
  TestServer other([](const RecordedRequest&) {
    Reply reply;
    reply.body = "elsewhere";
    return reply;
  });
  // Three targets: a path on the same server, the other server by address, and the other server by
  // the localhost name.
  const std::vector<std::string> locations = {
      "/final",
      "http://127.0.0.1:" + std::to_string(other.port()) + "/collect",
      "http://localhost:" + std::to_string(other.port()) + "/collect",
  };
  for (const auto& location : locations) {
    TestServer server([&](const RecordedRequest& request) {
      Reply reply;
      reply.status = std::stoi(request.target.substr(1));
      reply.headers = {{"Location", location}, {"X-Hop", "1"}};
      reply.body = "moved";
      return reply;
    });
    Client client;
    for (Method method : {Method::get, Method::post, Method::del}) {
      for (int status : {301, 302, 303, 307, 308}) {
        // The method is printed as its enum number.
        SCOPED_TRACE(location + " " + std::to_string(static_cast<int>(method)) + " " + std::to_string(status));
        Request request;
        request.method = method;
        request.url = server.url("/" + std::to_string(status));
        request.bearer_token = kToken;
        if (method == Method::post) {
          request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
          // A POST carrying secrets in its body, the kind of request a followed redirect would
          // resend elsewhere.
          request.body = form_body({{"client_secret", "s3cr3t"}, {"refresh_token", "M.R3_BAY"}});
        }
        auto response = send_one(client, std::move(request));
        ASSERT_TRUE(response.ok()) << response.error();
        EXPECT_EQ(response->status, status);
        EXPECT_EQ(response->body, "moved");
        EXPECT_EQ(response->header("Location"), location);
        EXPECT_EQ(response->header("X-Hop"), "1");
      }
    }
    // One request per case, none of them to the Location.
    const auto requests = server.requests();
    // Three methods times five statuses gives exactly fifteen requests, one per send and none
    // repeated.
    EXPECT_EQ(requests.size(), 15u);
    for (const auto& request : requests) EXPECT_NE(request.target, "/final");
  }
  EXPECT_TRUE(other.requests().empty());
}

// ---- concurrency ----

Reply echo_after_delay(const RecordedRequest& request) {
  // The last path segment is the request number. The delay of (number*37)%60 ms puts answers out
  // of order: request 1 waits 37 ms and request 2 waits 14 ms. Echoing the Authorization header
  // exposes any mix-up of answers or tokens.
  Reply reply;
  const int number = std::stoi(request.target.substr(request.target.rfind('/') + 1));
  reply.delay = std::chrono::milliseconds((number * 37) % 60);  // answers finish out of order
  reply.body = "answer " + std::to_string(number) + " " + request.header("Authorization").value_or("none");
  return reply;
}

std::string expected_answer(int number) {
  return "answer " + std::to_string(number) + " Bearer token-" + std::to_string(number);
}

Request numbered(const TestServer& server, int number) {
  Request request = get(server.url("/item/" + std::to_string(number)));
  request.bearer_token = "token-" + std::to_string(number);
  return request;
}

TEST_F(HttpClientTest, ManyRequestsFromOneCoroutineArePairedWithTheirAnswers) {
  constexpr int kRequests = 50;
  TestServer server(echo_after_delay);
  Client client;
  auto all = [&]() -> runtime::Task<std::vector<Result<Response>>> {
    using Op = decltype(client.async_send(Request{}, asio::deferred));
    std::vector<Op> ops;
    for (int i = 0; i < kRequests; ++i) ops.push_back(client.async_send(numbered(server, i), asio::deferred));
    // wait_for_all keeps results in launch order, so results[i] belongs to request i; order holds
    // the completion order, which is unused here.
    auto group = asio::experimental::make_parallel_group(std::move(ops));
    auto [order, results] = co_await group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    co_return std::move(results);
  };
  auto results = run(all());
  ASSERT_EQ(results.size(), static_cast<std::size_t>(kRequests));
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_TRUE(results[i].ok()) << i << ": " << results[i].error();
    EXPECT_EQ(results[i]->body, expected_answer(i));
  }
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kRequests));
}

TEST_F(HttpClientTest, ManyCoroutinesOnManyThreadsShareOneClient) {
  constexpr int kRequests = 50;
  TestServer server(echo_after_delay);
  Client client;
  std::vector<std::optional<Result<Response>>> results(kRequests);
  {
    // Four threads run fifty coroutines at once on one client, each storing into its own slot of
    // results.
    asio::thread_pool pool(4);
    for (int i = 0; i < kRequests; ++i) {
      auto task = store(send(client, numbered(server, i)), results[i]);
      asio::co_spawn(pool, std::move(task), asio::detached);
    }
    pool.join();  // waits for the answers: each request is outstanding work of the pool
  }
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_TRUE(results[i].has_value()) << i;
    ASSERT_TRUE(results[i]->ok()) << i << ": " << results[i]->error();
    EXPECT_EQ((*results[i])->body, expected_answer(i));
  }
}

TEST_F(HttpClientTest, CompletionRunsOnTheAwaitingExecutor) {
  TestServer server([](const RecordedRequest&) {
    Reply reply;
    reply.delay = 50ms;
    return reply;
  });
  Client client;
  // The io_context runs on the test thread itself, so its thread id marks where the coroutine
  // resumed.
  asio::io_context io;
  std::thread::id resumed_on;
  std::optional<Result<Response>> result;
  auto task = [&]() -> runtime::Task<void> {
    result.emplace(co_await client.send(get(server.url("/"))));
    resumed_on = std::this_thread::get_id();
  };
  asio::co_spawn(io, task(), asio::detached);
  io.run();  // returns only once the answer has been handled: the request kept the context busy
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->ok());
  // The coroutine resumed on the thread running io.run(), the awaiting executor, rather than on
  // the thread that drives transfers.
  EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

TEST_F(HttpClientTest, CallbackWithoutExecutorIsNotRunOnTheTransferThread) {
  TestServer server([](const RecordedRequest&) { return Reply{}; });
  Client client;
  std::promise<bool> done;
  // Blocking inside this callback would stall every other transfer if it ran on the engine thread.
  client.async_send(get(server.url("/")), [&](Result<Response> result) {
    Client inner;
    std::promise<bool> nested;
    // A nested send made from inside the callback; it can finish only if the callback is not
    // holding up transfers.
    inner.async_send(get(server.url("/nested")), [&](Result<Response> r) { nested.set_value(r.ok()); });
    // The 5 s bound turns a stall into a failed check rather than a hung test.
    const bool nested_ok = nested.get_future().wait_for(5s) == std::future_status::ready;
    done.set_value(result.ok() && nested_ok);
  });
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(future.get());
}

// ---- connections ----

TEST_F(HttpClientTest, RequestsOfOneClientReuseItsConnectionButNotAnotherClients) {
  TestServer server([](const RecordedRequest&) { return Reply{}; });
  {
    Client first;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(send_one(first, get(server.url("/a"))).ok());
    Client second;
    ASSERT_TRUE(send_one(second, get(server.url("/b"))).ok());
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  // The three sends of the first client share one connection; the second client opens its own, so
  // the server sees two in total.
  EXPECT_EQ(requests[0].connection, requests[1].connection);
  EXPECT_EQ(requests[1].connection, requests[2].connection);
  EXPECT_NE(requests[3].connection, requests[0].connection);
  EXPECT_EQ(server.connections(), 2);
}

// ---- failures ----

struct FailureCase {
  std::string name;
  // A function rather than a string, so a case can build its URL from the running server's port.
  std::string (*url)(const TestServer&);
  Reply::Mode mode;
  // The stage prefix separates failures before the answer's head (sending) from those after it
  // (reading).
  std::string prefix;
  std::string fragment;  // a part of curl's description, checked case-insensitively
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailureTest : public HttpClientTest, public ::testing::WithParamInterface<FailureCase> {};

std::string lower(std::string text) {
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST_P(FailureTest, FailsWithOneLineThatNeverHoldsTheToken) {
  const auto& param = GetParam();
  TestServer server([&](const RecordedRequest&) {
    Reply reply;
    reply.mode = param.mode;
    reply.body = std::string(10'000, 'b');
    return reply;
  });
  // Short timeouts keep every failing case under the 4 s bound checked at the end.
  Limits limits;
  limits.connect_timeout = 2s;
  limits.stall_timeout = 1s;
  Client client(limits);
  // A GET: curl's stall check averages over the last seconds, and an uploaded body would count.
  Request request = get(param.url(server));
  request.bearer_token = kToken;
  const auto started = std::chrono::steady_clock::now();
  auto response = send_one(client, std::move(request));
  const auto took = std::chrono::steady_clock::now() - started;

  // The status is streamed only when the check fails, and that happens only when the response is
  // ok.
  ASSERT_FALSE(response.ok()) << "status " << response->status;
  const auto& text = response.error();
  // Stores the error text in the test's recorded output so it can be read after a passing run too.
  RecordProperty("error_text", text);
  EXPECT_TRUE(text.starts_with(param.prefix)) << text;
  EXPECT_NE(lower(text).find(param.fragment), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
  // The MalformedUrl case carries the token in its URL, so an error that quoted the URL would fail
  // here.
  EXPECT_EQ(text.find(kToken), std::string::npos) << text;
  EXPECT_EQ(text.find("Secret-Token"), std::string::npos) << text;
  EXPECT_LT(took, 4s);
}

// closed_port() gives a port with nothing listening. The malformed URL has a space and a port
// above 65535. TlsToPlainServer speaks TLS to the plain test server. The last three cases differ
// only in how the server misbehaves.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailureTest,
    ::testing::Values(
        FailureCase{
            "ConnectionRefused",
            [](const TestServer&) { return "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/"; },
            Reply::Mode::normal, "error sending request: ", "connect"},
        FailureCase{"MalformedUrl",
                    [](const TestServer&) { return std::string("http://exa mple.com:99999/x?") + kToken; },
                    Reply::Mode::normal, "error sending request: ", "url"},
        FailureCase{"EmptyUrl", [](const TestServer&) { return std::string(); }, Reply::Mode::normal,
                    "error sending request: ", "url"},
        FailureCase{"UnsupportedScheme", [](const TestServer&) { return std::string("ftp://127.0.0.1/file"); },
                    Reply::Mode::normal, "error sending request: ", "protocol"},
        FailureCase{"UnknownHost", [](const TestServer&) { return std::string("http://host.invalid/"); },
                    Reply::Mode::normal, "error sending request: ", "resolve"},
        FailureCase{"TlsToPlainServer",
                    [](const TestServer& s) { return "https://127.0.0.1:" + std::to_string(s.port()) + "/"; },
                    Reply::Mode::normal, "error sending request: ", "ssl"},
        FailureCase{"ClosedWithoutAnswer", [](const TestServer& s) { return s.url("/"); }, Reply::Mode::close_at_once,
                    "error sending request: ", "server"},
        FailureCase{"StalledAfterHeaders", [](const TestServer& s) { return s.url("/"); }, Reply::Mode::stall,
                    "error reading response: ", "timeout"},
        FailureCase{"ClosedMidBody", [](const TestServer& s) { return s.url("/"); }, Reply::Mode::close_mid_body,
                    "error reading response: ", "partial"}),
    [](const auto& test) { return test.param.name; });

// ---- cancellation and lifetime ----

TEST_F(HttpClientTest, CancellationSlotCancelsTheTransfer) {
  TestServer server([](const RecordedRequest&) {
    Reply reply;
    reply.mode = Reply::Mode::stall;
    return reply;
  });
  Client client;
  auto race = [&]() -> runtime::Task<Result<Response>> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 200ms);
    // The send races a 200 ms timer. When wait_for_one sees the timer finish, it cancels the send
    // through its cancellation slot.
    auto group = asio::experimental::make_parallel_group(client.async_send(get(server.url("/")), asio::deferred),
                                                         timer.async_wait(asio::deferred));
    auto [order, response, timer_error] =
        co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    // Index 1 is the timer, so it completed first and the send's result is the cancelled one.
    EXPECT_EQ(order[0], 1u);  // the timer first
    co_return std::move(response);
  };
  const auto started = std::chrono::steady_clock::now();
  auto response = run(race());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(response.error().ends_with(": the request was cancelled")) << response.error();
}

TEST_F(HttpClientTest, ClientDestroyedWithRequestsInFlightCancelsThem) {
  TestServer server([](const RecordedRequest&) {
    Reply reply;
    reply.mode = Reply::Mode::stall;
    return reply;
  });
  constexpr int kRequests = 5;
  std::vector<std::optional<Result<Response>>> results(kRequests);
  asio::thread_pool pool(2);
  auto client = std::make_unique<Client>();
  for (int i = 0; i < kRequests; ++i) {
    auto task = store(send(*client, get(server.url("/"))), results[i]);
    asio::co_spawn(pool, std::move(task), asio::detached);
  }
  while (server.requests().size() < kRequests) std::this_thread::sleep_for(10ms);
  // Destroying the client must complete every pending send with an error; otherwise the pool below
  // would never run out of work.
  client.reset();
  pool.join();
  for (const auto& result : results) {
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->ok());
    // "sending" or "reading" depending on whether the stalled answer's head had arrived yet.
    EXPECT_TRUE(result->error().ends_with(": the client was closed before the answer arrived")) << result->error();
  }
}

// The process ends (as exit_app ends it) while requests are in flight on a running pool: the
// engine thread stops and the process exits cleanly, without running or destroying the handlers.
[[noreturn]] void exit_with_requests_in_flight() {
  // Everything is allocated with new and never freed, so no destructor runs before std::exit.
  auto* server = new TestServer([](const RecordedRequest&) {
    Reply reply;
    reply.mode = Reply::Mode::stall;
    return reply;
  });
  auto* pool = new asio::thread_pool(2);
  auto* client = new Client;
  auto* result = new std::optional<Result<Response>>;
  for (int i = 0; i < 3; ++i) {
    auto task = store(send(*client, get(server->url("/"))), *result);
    asio::co_spawn(*pool, std::move(task), asio::detached);
  }
  while (server->requests().size() < 3) std::this_thread::sleep_for(10ms);
  // Exit code 3 reports that a handler stored a result, which a clean exit must not do.
  std::exit(result->has_value() ? 3 : 0);
}

TEST_F(HttpClientTest, ProcessExitsCleanlyWithRequestsInFlight) {
  // The threadsafe style re-runs the test binary for the child, so the pool threads and the engine
  // exist only in that child process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit_with_requests_in_flight(), ::testing::ExitedWithCode(0), "");
}

TEST_F(HttpClientTest, InvalidHeaderIsRefusedBeforeSending) {
  TestServer server([](const RecordedRequest&) { return Reply{}; });
  Client client;
  Request request = get(server.url("/"));
  // CR LF inside a value would start a new header line; the client refuses it and the server
  // receives nothing.
  request.headers = {{"X-Bad", "a\r\nInjected: yes"}};
  auto response = send_one(client, std::move(request));
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error(), "error building request: invalid header \"X-Bad\"");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, ABodyLongerThanTheLimitFailsTheTransfer) {
  TestServer server([](const RecordedRequest&) {
    Reply reply;
    reply.body = std::string(300'000, 'b');
    return reply;
  });
  // A body equal to the limit is accepted, so the limit is inclusive: 300000 bytes pass a limit of
  // 300000 but fail a limit of 100000.
  for (std::size_t limit : {std::size_t{100'000}, std::size_t{300'000}}) {
    SCOPED_TRACE(limit);
    Limits limits;
    limits.max_body_bytes = limit;
    Client client(limits);
    auto response = send_one(client, get(server.url("/")));
    if (limit < 300'000) {
      ASSERT_FALSE(response.ok());
      EXPECT_EQ(response.error(), "error reading response: the response body is longer than the client accepts");
    } else {
      ASSERT_TRUE(response.ok()) << response.error();
      EXPECT_EQ(response->body.size(), 300'000u);
    }
  }
}

}  // namespace
}  // namespace dupewise::http

namespace dupewise::http {
namespace {

// A body sink receives a 2xx body in pieces (no limit, nothing kept in the answer), sees the
// status and headers with the first piece, and ends the transfer by answering false; other
// statuses are read whole as usual.
TEST_F(HttpClientTest, ABodySinkTakesA2xxBodyInPieces) {
  TestServer server([](const RecordedRequest& request) {
    Reply reply;
    // /missing answers 404 and any other path answers 206 with a 300000 byte body and a
    // Content-Range.
    reply.status = request.target == "/missing" ? 404 : 206;
    reply.headers = {{"Content-Range", "bytes 0-299999/300000"}};
    reply.body = request.target == "/missing" ? "not here" : std::string(300'000, 'b');
    return reply;
  });
  Limits limits;
  limits.max_body_bytes = 100'000;  // the sink's body is not held to it
  Client client(limits);
  struct Seen {
    std::size_t bytes = 0;
    std::size_t pieces = 0;
    long status = 0;
    std::string range;
  };
  // Builds a sink that records the status and Content-Range from the first piece and keeps the
  // transfer going while the running byte total stays below stop_after.
  auto sink_into = [](Seen& seen, std::size_t stop_after) {
    return [&seen, stop_after](const Response& head, std::string_view piece) {
      if (seen.pieces++ == 0) {
        seen.status = head.status;
        seen.range = std::string(head.header("content-range").value_or(""));
      }
      seen.bytes += piece.size();
      return seen.bytes < stop_after;
    };
  };
  Seen whole;
  auto request = get(server.url("/file"));
  // size_t(-1) is the largest size, so this sink never stops the transfer.
  request.body_sink = sink_into(whole, std::size_t(-1));
  auto response = send_one(client, request);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 206);
  // A body given to the sink is not kept in the answer, so the 100000 byte limit never applies to
  // it.
  EXPECT_TRUE(response->body.empty());
  EXPECT_EQ(whole.bytes, 300'000u);
  EXPECT_GT(whole.pieces, 1u);
  EXPECT_EQ(whole.status, 206);
  EXPECT_EQ(whole.range, "bytes 0-299999/300000");

  Seen stopped;
  // With stop_after set to 1, the first piece already reaches the total, so the sink answers false
  // and the transfer fails after one piece.
  request.body_sink = sink_into(stopped, 1);
  response = send_one(client, request);
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error(), "error reading response: the receiver stopped the transfer");
  EXPECT_EQ(stopped.pieces, 1u);

  // A 404 is not a 2xx, so its body is read whole into the answer and the sink is never called.
  Seen none;
  request = get(server.url("/missing"));
  request.body_sink = sink_into(none, std::size_t(-1));
  response = send_one(client, request);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->body, "not here");
  EXPECT_EQ(none.pieces, 0u);
}

}  // namespace
}  // namespace dupewise::http

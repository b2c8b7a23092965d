/*
 * Table-driven checks of the request layer's small parsers and guards, followed by two Pacer
 * scenarios. parse_retry_after accepts only a whole number of seconds, and encode_segment turns an
 * item id into exactly one URL path segment. same_origin decides whether a next link may be
 * followed, and is_allowed_service_url limits service addresses to https or loopback http. The
 * Pacer tests reach acquire() through acquire_on, which spawns a coroutine and returns its outcome
 * as a future. That lets the test thread block on tickets while the window shrinks on throttling,
 * grows on success, or a shared pause ends through the cancel predicate.
 */
#include "graph/request.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <future>
#include <memory>
#include <vector>

#include "graph/pacer.hpp"
#include "runtime/settings.hpp"

namespace dupewise::graph {
namespace {

// A leading plus and surrounding spaces or tabs are tolerated. A fraction, a minus, a doubled
// plus, an HTTP date, an inner space, a trailing control byte, an empty string or a value too
// large for 64 bits all give no value, never a partial or clamped number.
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
    // Streaming the input names the failing row; without it every failure in the loop would look
    // alike.
    EXPECT_EQ(parse_retry_after(c.value), c.seconds) << c.value;
  }
}

// Characters allowed in a segment (!, $, &, @ and the like) pass through, while /, ?, #, space and
// % are escaped. UTF-8 bytes are escaped one by one, so é becomes two escapes. An id made only of
// dots is fully escaped so it cannot read as . or .., while dots mixed with other characters stay.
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

// Scheme, host and port must all match, with the host compared without regard to case. An explicit
// :443 equals the https default and user info before the host is ignored. Another port, plain
// http, a host that only begins with the Graph name, another service's host, a relative path or an
// unparsable string are refused.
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

// Loopback means any 127.x address, localhost or [::1], and only as the whole host. User info, a
// query string, another scheme or no scheme at all reject an address even when it uses https.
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

namespace dupewise::graph {
namespace {

// One acquire() on the runtime, its outcome as a future.
std::future<std::optional<Pacer::Ticket>> acquire_on(runtime::Runtime& runtime, Pacer& pacer) {
  // The promise is shared so the detached coroutine keeps it alive after acquire_on has returned
  // the future.
  auto promise = std::make_shared<std::promise<std::optional<Pacer::Ticket>>>();
  auto future = promise->get_future();
  // acquire() runs on the runtime's executor, so a blocked acquire leaves only the future pending,
  // never the test thread. The pacer is captured by reference and must outlive the coroutine.
  boost::asio::co_spawn(
      runtime.executor(), [&pacer, promise]() -> runtime::Task<void> { promise->set_value(co_await pacer.acquire()); },
      boost::asio::detached);
  return future;
}

TEST(Pacer, ThrottlingHalvesTheRequestsInFlightOncePerAnswerRoundThenSuccessesGrowThemBack) {
  runtime::Runtime runtime{1};
  Pacer pacer(8);
  std::vector<Pacer::Ticket> tickets;
  // Eight acquires fill the window of eight; each future is waited on in turn, so all eight
  // tickets are held at once.
  for (int i = 0; i < 8; ++i) tickets.push_back(*acquire_on(runtime, pacer).get());
  auto ninth = acquire_on(runtime, pacer);
  // With the window full the ninth acquire must stay pending; no answer within 100 ms stands for
  // blocked.
  EXPECT_EQ(ninth.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // Every request of that round is throttled: the window halves once, not eight times.
  for (auto& ticket : tickets) pacer.throttled(ticket, Pacer::Clock::duration::zero(), false);
  // Eight throttled tickets from one round halve the window once, from 8 to 4, rather than
  // dividing it by two eight times.
  EXPECT_EQ(pacer.window(), 4u);
  // The ninth acquire finishes under a window of four, so each throttled() call must also end its
  // ticket's flight.
  ASSERT_EQ(ninth.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  pacer.succeeded(*ninth.get());
  std::size_t successes = 1;
  // Each round is one lone request that succeeds. The 10000 cap only stops a loop whose window
  // never grows back.
  while (pacer.window() < 8 && successes < 10000) {
    pacer.succeeded(*acquire_on(runtime, pacer).get());
    ++successes;
  }
  EXPECT_EQ(pacer.window(), 8u);
  // Counting the ninth request, a growth of one slot per success would reach 8 after four
  // successes. More than four shows the window grows more slowly than that.
  EXPECT_GT(successes, 4u);
}

TEST(Pacer, ASharedPauseHoldsEveryRequestAndCancelEndsItAtOnce) {
  runtime::Runtime runtime{1};
  std::atomic<bool> cancelled{false};
  Pacer pacer(4, [&] { return cancelled.load(); });
  auto first = *acquire_on(runtime, pacer).get();
  // A 30 second wait with the shared flag set pauses the whole pacer; throttled() answers true for
  // it.
  EXPECT_TRUE(pacer.throttled(first, std::chrono::seconds(30), true));
  auto waiting = acquire_on(runtime, pacer);
  auto also_waiting = acquire_on(runtime, pacer);
  // Both later acquires are held by the pause even though the window of four has room for them.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  const auto raised = std::chrono::steady_clock::now();
  // Nothing calls into the pacer here: the pause can only end through the predicate passed at
  // construction.
  cancelled = true;
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  ASSERT_EQ(also_waiting.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  // Both waiters must finish within half a second of the flag, far sooner than the 30 second
  // pause.
  EXPECT_LT(std::chrono::steady_clock::now() - raised, std::chrono::milliseconds(500));
  // A cancelled acquire yields no ticket, and an acquire started after the cancel also returns
  // none at once.
  EXPECT_FALSE(waiting.get().has_value());
  EXPECT_FALSE(also_waiting.get().has_value());
  EXPECT_FALSE(acquire_on(runtime, pacer).get().has_value());
}

}  // namespace
}  // namespace dupewise::graph

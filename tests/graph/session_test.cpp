// A GraphSession against the fake services: what a cancel does to a request already sent, the
// pause a throttled answer sets for every request, and the headers every request carries.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json/object.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "graph/request.hpp"
#include "http/client.hpp"
#include "runtime/runtime.hpp"
#include "support/fake_services.hpp"

namespace dupewise::graph {
namespace {

using test_support::FakeServices;
namespace js = boost::json;

class SessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = std::make_unique<FakeServices>(); }
  static void TearDownTestSuite() { fake_.reset(); }
  SessionTest() { fake().reset(); }
  ~SessionTest() override {
    fake().release_stalled();
    runtime.join();
  }
  static FakeServices& fake() { return *fake_; }

  // True once the fake has received a request for `path`.
  static bool received(std::string_view path) {
    for (const auto& r : fake().requests()) {
      if (r.at("path").as_string() == path) return true;
    }
    return false;
  }
  static void wait_until_received(std::string_view path) {
    while (!received(path)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // Runs `body` with a session of these hooks on the runtime; answers its result.
  template <class T, class Body>
  std::future<T> run(SessionHooks hooks, Body body) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    boost::asio::co_spawn(
        runtime.executor(),
        [promise, hooks = std::move(hooks), body, url = fake().graph_url(),
         retry = retry_policy]() mutable -> runtime::Task<void> {
          http::Client client;
          GraphSession session(url, client, "test-token", retry, std::move(hooks));
          promise->set_value(co_await body(session));
        },
        boost::asio::detached);
    return future;
  }

  RetryPolicy retry_policy{.max_retries = 5, .second = std::chrono::milliseconds(10)};
  runtime::Runtime runtime{2};
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);

 private:
  static std::unique_ptr<FakeServices> fake_;
};

std::unique_ptr<FakeServices> SessionTest::fake_;

TEST_F(SessionTest, ACancelEndsAReadWhoseAnswerIsHeldWhenTheSessionAsksForIt) {
  fake().canned("GET", "/v1.0/me/drive", js::object{{"action", "stall"}});
  SessionHooks hooks;
  hooks.cancelled = [flag = cancel] { return flag->load(); };
  hooks.abort_transfers_on_cancel = true;
  auto future = run<bool>(std::move(hooks), [](GraphSession& session) -> runtime::Task<bool> {
    auto outcome = co_await session.get(session.base_url() + "/me/drive", kDriveRequest);
    co_return outcome.ok();
  });
  wait_until_received("/v1.0/me/drive");
  cancel->store(true);
  // The answer never comes: only the cancel can end the request (a hang guard, not a speed goal).
  ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(future.get());
}

TEST_F(SessionTest, ARemovalAlreadySentIsNotAbandonedByACancel) {
  // Without abort_transfers_on_cancel (as removals run), a cancel stops only what is not sent yet.
  fake().load_drive(js::array{js::object{{"name", "a"}, {"size", 1}}});
  const std::string id = fake().item_id("/a");
  fake().canned("DELETE", "/v1.0/me/drive/items/" + id, js::object{{"status", 204}, {"delay_ms", 1500}});
  SessionHooks hooks;
  hooks.cancelled = [flag = cancel] { return flag->load(); };
  auto future = run<bool>(std::move(hooks), [id](GraphSession& session) -> runtime::Task<bool> {
    std::string url = session.item_url(id);
    auto response = co_await session.send(http::Method::del, std::move(url));
    co_return response && response->status == 204;
  });
  wait_until_received("/v1.0/me/drive/items/" + id);
  cancel->store(true);
  EXPECT_TRUE(future.get()) << "the answer of a DELETE on the wire was dropped";
}

// Without a Retry-After the backoff doubles from one second and stops growing at a minute.
TEST_F(SessionTest, TheBackoffDoublesUpToAMinute) {
  retry_policy.max_retries = 8;
  fake().canned("GET", "/v1.0/me", js::object{{"status", 503}, {"json", js::object{}}, {"repeat", 8}});
  auto future = run<long>({}, [](GraphSession& session) -> runtime::Task<long> {
    auto outcome = co_await session.get(session.base_url() + "/me", kUserRequest);
    co_return outcome ? outcome->status : 0;
  });
  EXPECT_EQ(future.get(), 200);
  std::vector<double> starts;
  for (const auto& r : fake().requests()) starts.push_back(r.at("start_ms").to_number<double>());
  ASSERT_EQ(starts.size(), 9u);
  const double waits[] = {1, 2, 4, 8, 16, 32, 60, 60};
  for (std::size_t i = 0; i < 8; ++i) {
    const double gap = starts[i + 1] - starts[i];
    EXPECT_GE(gap, waits[i] * 10 - 2) << "wait " << i;
    EXPECT_LT(gap, waits[i] * 10 + 150) << "wait " << i;
  }
}

}  // namespace
}  // namespace dupewise::graph

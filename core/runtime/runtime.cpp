/*
 * Owns a thread pool sized from the core count by default and hands out its executor; destroying a
 * Runtime joins, so it blocks until queued work ends.
 */
#include "runtime/runtime.hpp"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

namespace dupewise::runtime {

namespace {
std::size_t pool_size(std::size_t requested) {
  if (requested != 0) return requested;
  // hardware_concurrency may report 0 when unknown, and the floor of 2 covers that case too.
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}
}  // namespace

Runtime::Runtime(std::size_t threads) : pool_(pool_size(threads)) {}

Runtime::~Runtime() { join(); }

Executor Runtime::executor() { return pool_.get_executor(); }

void Runtime::join() { pool_.join(); }

Task<void> sleep_for(std::chrono::milliseconds duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace dupewise::runtime

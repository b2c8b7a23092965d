// Runs a coroutine for each index of a list, at most `limit` at a time, on one strand of the
// calling coroutine's executor: the first ones start at once and each finished one starts the
// next index in order.
#pragma once

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <exception>

#include "runtime/runtime.hpp"

namespace dupewise::runtime {

// `each(i)` returns a Task<void>; the workers share one strand, so `each` may touch shared
// state without a lock. The first exception of a worker is rethrown once every worker has ended.
//
// The workers are joined through a channel rather than a ranged parallel group: in Boost 1.81 the
// group's cancellation handler may run on the strand after a worker's state is gone (seen as a
// crash in cancellation_signal::emit under load), and nothing here is ever cancelled: a worker
// that should stop early looks at its own cancel predicate.
template <class Each>
Task<void> for_each_concurrently(std::size_t count, std::size_t limit, Each each) {
  if (count == 0) co_return;
  std::size_t next = 0;
  auto worker = [&]() -> Task<void> {
    while (next < count) co_await each(next++);
  };
  auto executor = co_await boost::asio::this_coro::executor;
  auto strand = boost::asio::make_strand(executor);
  const std::size_t n = std::clamp<std::size_t>(limit, 1, count);
  using Done = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::exception_ptr)>;
  Done done(executor, n);
  for (std::size_t i = 0; i < n; ++i) {
    boost::asio::co_spawn(strand, worker(), [&done](std::exception_ptr error) {
      done.try_send(boost::system::error_code{}, std::move(error));
    });
  }
  std::exception_ptr first;
  for (std::size_t i = 0; i < n; ++i) {
    auto error = co_await done.async_receive(boost::asio::use_awaitable);
    if (error && !first) first = error;
  }
  if (first) std::rethrow_exception(first);
}

}  // namespace dupewise::runtime

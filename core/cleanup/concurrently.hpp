// Runs a coroutine for each index of a list, at most `limit` at a time, on one strand of the
// calling coroutine's executor: the first ones start at once and each finished one starts the
// next index in order.
#pragma once

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <exception>
#include <vector>

#include "runtime/runtime.hpp"

namespace dupewise::cleanup {

// `each(i)` returns a runtime::Task<void>; the workers share one strand, so `each` may touch shared
// state without a lock.
template <class Each>
runtime::Task<void> for_each_concurrently(std::size_t count, std::size_t limit, Each each) {
  if (count == 0) co_return;
  std::size_t next = 0;
  auto worker = [&]() -> runtime::Task<void> {
    while (next < count) co_await each(next++);
  };
  auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  using Spawn = decltype(boost::asio::co_spawn(strand, worker(), boost::asio::deferred));
  std::vector<Spawn> workers;
  const std::size_t n = std::clamp<std::size_t>(limit, 1, count);
  workers.reserve(n);
  for (std::size_t i = 0; i < n; ++i) workers.push_back(boost::asio::co_spawn(strand, worker(), boost::asio::deferred));
  auto group = boost::asio::experimental::make_parallel_group(std::move(workers));
  auto outcome = co_await group.async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
  for (const auto& error : std::get<1>(outcome)) {
    if (error) std::rethrow_exception(error);
  }
}

}  // namespace dupewise::cleanup

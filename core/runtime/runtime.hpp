// The asynchronous runtime: a Boost.Asio thread pool on which commands run as C++20 coroutines.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstddef>

namespace dupewise::runtime {

template <class T>
using Task = boost::asio::awaitable<T>;

using Executor = boost::asio::any_io_executor;

class Runtime {
 public:
  explicit Runtime(std::size_t threads = 0);  // 0: one per core, at least 2
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor();
  // Waits for all work to finish; no new work may be posted afterwards.
  void join();

 private:
  boost::asio::thread_pool pool_;
};

// Suspends the calling coroutine without blocking its thread.
Task<void> sleep_for(std::chrono::milliseconds duration);

}  // namespace dupewise::runtime

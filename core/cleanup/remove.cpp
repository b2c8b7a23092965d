#include "cleanup/remove.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <utility>

namespace dupewise::cleanup {

namespace {

// Shared by the workers of one call. They all run on one strand, so plain fields suffice.
struct Removal {
  graph::GraphSession& session;
  const std::vector<std::string>& ids;
  graph::Removal how;
  std::size_t next = 0;
  std::vector<std::string> removed;
};

// Takes the next id until none is left; each worker keeps one request outstanding.
runtime::Task<void> remove_worker(Removal& work) {
  while (work.next < work.ids.size()) {
    std::string id = work.ids[work.next++];
    const bool removed = co_await work.session.remove(id, work.how);
    if (removed) work.removed.push_back(std::move(id));
  }
}

}  // namespace

runtime::Task<std::vector<std::string>> remove_items(graph::GraphSession& session, std::vector<std::string> ids,
                                                     graph::Removal how, std::size_t max_in_flight) {
  if (ids.empty()) co_return std::vector<std::string>{};
  Removal work{session, ids, how, 0, {}};
  work.removed.reserve(ids.size());

  auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  using Spawn = decltype(boost::asio::co_spawn(strand, remove_worker(work), boost::asio::deferred));
  std::vector<Spawn> workers;
  const std::size_t count = std::clamp<std::size_t>(max_in_flight, 1, ids.size());
  workers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    workers.push_back(boost::asio::co_spawn(strand, remove_worker(work), boost::asio::deferred));
  }
  auto group = boost::asio::experimental::make_parallel_group(std::move(workers));
  auto outcome = co_await group.async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
  for (const auto& error : std::get<1>(outcome)) {
    if (error) std::rethrow_exception(error);
  }
  co_return std::move(work.removed);
}

}  // namespace dupewise::cleanup

// Removal of drive items: one DELETE per id, a bounded number in flight at a time.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "graph/request.hpp"
#include "runtime/runtime.hpp"

namespace dupewise::cleanup {

inline constexpr std::size_t kMaxRemovalsInFlight = 10;

// Removes every id (into the recycle bin or for good) under the session's pacer and throttled
// retry, at most `max_in_flight` at a time: the first ones start at once and each finished removal
// starts the next id in the given order. The answer holds the ids whose removal succeeded, in
// completion order; a failed id is left out (an empty id fails without a request). A repeated id
// is requested again. Runs on a strand of the calling coroutine's executor.
runtime::Task<std::vector<std::string>> remove_items(graph::GraphSession& session, std::vector<std::string> ids,
                                                     graph::Removal how = graph::Removal::recycle,
                                                     std::size_t max_in_flight = kMaxRemovalsInFlight);

}  // namespace dupewise::cleanup

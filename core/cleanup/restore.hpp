// Bringing items back from the drive's recycle bin (POST .../restore; Graph offers it on personal
// drives only), at most kMaxRemovalsInFlight at a time under the session's pacer.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "graph/request.hpp"
#include "runtime/runtime.hpp"

namespace dupewise::cleanup {

struct RestoreOutcome {
  std::vector<std::string> restored;                        // in completion order
  std::vector<std::pair<std::string, std::string>> failed;  // id and Graph's message
};

// Each id once; an empty id fails without a request.
runtime::Task<RestoreOutcome> restore_items(graph::GraphSession& session, std::vector<std::string> ids);

}  // namespace dupewise::cleanup

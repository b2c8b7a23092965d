/*
 * Restores drive items by id. Duplicates are dropped first, then each remaining id gets a POST
 * with an empty JSON object to its /restore address, at most kMaxRemovalsInFlight at once. Every
 * answer lands in one shared outcome, either as restored or as failed with a message.
 */
#include "cleanup/restore.hpp"

#include <boost/unordered/unordered_flat_set.hpp>

#include "cleanup/item_reads.hpp"
#include "cleanup/remove.hpp"
#include "runtime/concurrently.hpp"

namespace dupewise::cleanup {

runtime::Task<RestoreOutcome> restore_items(graph::GraphSession& session, std::vector<std::string> ids) {
  RestoreOutcome outcome;
  std::vector<std::string> unique;
  boost::unordered_flat_set<std::string> seen;
  for (auto& id : ids) {
    // The duplicate check runs before the empty check, so ["a","","a",""] makes one request for
    // "a" and records a single failure for "".
    if (!seen.insert(id).second) continue;
    if (id.empty()) {
      outcome.failed.emplace_back(id, std::string(kNoSuchItem));
      continue;
    }
    unique.push_back(std::move(id));
  }
  co_await runtime::for_each_concurrently(
      unique.size(), kMaxRemovalsInFlight, [&](std::size_t i) -> runtime::Task<void> {
        const std::string& id = unique[i];
        std::string url = session.item_url(id, "/restore");
        http::Headers headers;
        headers.emplace_back("Content-Type", "application/json");
        auto response = co_await session.send(http::Method::post, std::move(url), std::move(headers), "{}");
        if (!response) {
          outcome.failed.emplace_back(id, response.error());
        } else if (response->status >= 200 && response->status <= 299) {
          outcome.restored.push_back(id);
        } else if (response->status == 401) {
          outcome.failed.emplace_back(id, std::string(graph::kUnauthorized));
        } else {
          outcome.failed.emplace_back(id, graph_error_text(response->status, response->body));
        }
      });
  co_return outcome;
}

}  // namespace dupewise::cleanup

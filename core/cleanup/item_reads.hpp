// Reading drive items again just before a removal: one GET per item, sent in JSON batches of up to
// 20 (one round trip for twenty items), several batches at a time under the session's pacer. A
// sub-request Graph throttles, or a batch Graph refuses as a whole, is read on its own with the
// session's throttled retry.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/records.hpp"
#include "graph/request.hpp"
#include "runtime/runtime.hpp"

namespace dupewise::cleanup {

inline constexpr std::size_t kBatchSize = 20;
// The fields a removal's checks need.
inline constexpr std::string_view kItemSelect =
    "?$select=id,name,size,eTag,cTag,file,folder,package,remoteItem,root,deleted,lastModifiedDateTime,parentReference";

// A read answered with an item other than the one asked for (a batch's answers mixed up, or a
// server naming another item): the read failed.
inline constexpr std::string_view kOtherItemAnswered =
    "Microsoft Graph answered with another item than the one asked for.";

struct ItemRead {
  long status = 0;                            // Graph's status for the item; 0 when no answer came
  std::optional<graph::GraphDriveItem> item;  // the item, when the status is 200, the body decodes and
                                              // it is the item asked for
  std::string error;                          // why there is no item: Graph's message, a send failure...
};

// Reads every id (each once). An empty id is not requested (status 0, "No such item.").
runtime::Task<boost::unordered_flat_map<std::string, ItemRead>> read_items(graph::GraphSession& session,
                                                                           std::vector<std::string> ids);

// Graph's error message in an error body ({"error": {"message": ...}}), else "Microsoft Graph
// answered {status}".
std::string graph_error_text(long status, std::string_view body);

}  // namespace dupewise::cleanup

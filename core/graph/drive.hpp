// The drive summary (get_drive_info) and folder browsing (list_folders).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/records.hpp"
#include "graph/request.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"

namespace dupewise::graph {

// GET /me, then (only once that has produced a user) GET /me/drive, folded into one DriveInfo.
// Any failure fails the whole call; a user already read is dropped when the drive request fails.
// A 429 or 5xx still there after the retries fails with "{send_failure}: {status text}"; other
// error statuses with Graph's error object leave the fields absent (fallbacks apply).
runtime::Task<Result<DriveInfo>> get_drive_info(GraphSession& session, std::string placeholder_email);

// The children of a folder (the root when `folder_id` is absent), files and folders alike, in
// Graph's order. Pages of 100 are followed through "@odata.nextLink" as long as the link stays on
// the Graph service's origin; a link elsewhere is not requested and fails the call. A later page
// answered with an error status (other than 401) ends the listing with what was read so far.
runtime::Task<Result<std::vector<OneDriveItem>>> list_folders(GraphSession& session,
                                                              std::optional<std::string> folder_id);

// The first address list_folders asks: the root's or the folder's children with "$top" = 100,
// form-encoded by the query builder ("?%24top=100").
std::string first_children_url(const GraphSession& session, const std::optional<std::string>& folder_id);

}  // namespace dupewise::graph

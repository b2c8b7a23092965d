// get_drive_info (token), get_download_url (token, fileId) and list_folders (token, folderId) on
// the command table.
#pragma once

#include <memory>
#include "bridge/bridge.hpp"

#include "graph/drive_ids.hpp"
#include "graph/request.hpp"

namespace dupewise::graph {

// `retry` paces throttled requests. The drive each token reads is remembered in `drive_ids` (when
// given).
void register_drive_commands(shell::CommandTable& table, RetryPolicy retry = {},
                             const std::shared_ptr<DriveIds>& drive_ids = nullptr);

}  // namespace dupewise::graph

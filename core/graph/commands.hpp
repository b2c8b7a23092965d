// get_drive_info (token) and list_folders (token, folderId) on the command table.
#pragma once

#include "bridge/bridge.hpp"
#include "graph/request.hpp"

namespace dupewise::graph {

// `retry` paces throttled requests.
void register_drive_commands(shell::CommandTable& table, RetryPolicy retry = {});

}  // namespace dupewise::graph

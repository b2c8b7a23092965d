// The cleanup commands: delete_files, move_to_trash and save_csv_report.
#pragma once

#include "bridge/bridge.hpp"
#include "graph/request.hpp"

namespace dupewise::cleanup {

// delete_files and move_to_trash (token, fileIds) remove the same way; save_csv_report (content)
// writes the report into the platform's desktop folder. `retry` paces throttled removals.
void register_cleanup_commands(shell::CommandTable& table, graph::RetryPolicy retry = {});

}  // namespace dupewise::cleanup

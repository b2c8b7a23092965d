// The cleanup commands: delete_files, move_to_trash and save_csv_report.
#pragma once

#include <memory>

#include "bridge/bridge.hpp"
#include "graph/request.hpp"

namespace dupewise::cleanup {

// delete_files and move_to_trash (token, fileIds) remove the same way; save_csv_report (content)
// writes the report into the platform's desktop folder. `retry` paces throttled removals;
// `issued_tokens` (may be null) lets a removal answered 401 go on with a token issued since it began.
void register_cleanup_commands(shell::CommandTable& table, graph::RetryPolicy retry = {},
                               const std::shared_ptr<const graph::IssuedTokens>& issued_tokens = nullptr);

}  // namespace dupewise::cleanup

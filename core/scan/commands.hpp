// quick_scan, deep_scan and cancel_scan on the command table. The scan's cancel flag belongs to
// the registration: shared by the three commands, raised by cancel_scan, cleared by each scan as it
// is dispatched. Beside them, the drive index's commands: get_last_scan (the stored result's
// time and size), open_last_scan (the stored result, whose groups the removals then check
// against) and forget_drive_data (the drive's index deleted).
#pragma once

#include <memory>
#include <string_view>

#include "bridge/bridge.hpp"
#include "graph/request.hpp"
#include "scan/scan_state.hpp"

namespace dupewise::scan {

// open_last_scan's answer while a scan fills the records the removals check against.
inline constexpr std::string_view kOpenWhileScanning =
    "A scan is running: the last scan's result can be opened when it has ended.";

// `issued_tokens` (may be null): the application's newest access token, for a scan that outlives
// the token it started with.
void register_scan_commands(shell::CommandTable& table,
                            const std::shared_ptr<ScanState>& state = std::make_shared<ScanState>(),
                            graph::RetryPolicy retry = graph::RetryPolicy{},
                            const std::shared_ptr<const graph::IssuedTokens>& issued_tokens = nullptr);

}  // namespace dupewise::scan

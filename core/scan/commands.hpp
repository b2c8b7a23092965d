// quick_scan, deep_scan and cancel_scan on the command table. The scan's cancel flag belongs to
// the registration: shared by the three commands, raised by cancel_scan, cleared by each scan as it
// is dispatched.
#pragma once

#include <memory>

#include "bridge/bridge.hpp"
#include "graph/request.hpp"
#include "scan/scan_state.hpp"

namespace dupewise::scan {

void register_scan_commands(shell::CommandTable& table,
                            const std::shared_ptr<ScanState>& state = std::make_shared<ScanState>(),
                            graph::RetryPolicy retry = graph::RetryPolicy{});

}  // namespace dupewise::scan

// quick_scan, deep_scan and cancel_scan.
#pragma once

#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "graph/request.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"
#include "scan/records.hpp"

namespace dupewise::scan {

// The serialized ScanResult.
struct ScanAnswer {
  std::string json;
};
inline void write_json(json::Writer& out, const ScanAnswer& answer) { out.raw(answer.json); }

// Lists the chosen items and groups their files, streaming progress and groups as events.
runtime::Task<Result<ScanAnswer>> run_scan(shell::Context& ctx, Mode mode, std::string token,
                                           std::vector<std::string> folder_ids,
                                           graph::RetryPolicy retry = graph::RetryPolicy{});

void register_scan_commands(shell::CommandTable& table, graph::RetryPolicy retry = graph::RetryPolicy{});

}  // namespace dupewise::scan

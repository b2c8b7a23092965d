// The scan engine: the chosen folders listed and their files grouped, with progress and groups
// streamed as events. Driven by quick_scan and deep_scan (scan/commands.hpp).
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/request.hpp"
#include "index/indexed_listing.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"
#include "scan/records.hpp"
#include "scan/scan_records.hpp"

namespace dupewise::scan {

// The serialized ScanResult.
struct ScanAnswer {
  std::string json;
  std::string take_json() && { return std::move(json); }
};
inline void write_json(json::Writer& out, const ScanAnswer& answer) { out.raw(answer.json); }

struct ScanRequest {
  Mode mode = Mode::quick;
  std::string graph_url;
  std::string token;
  std::vector<std::string> folder_ids;
  // The application's newest issued token: a 401 during the scan is retried once with a newer one.
  std::shared_ptr<const graph::IssuedTokens> issued_tokens = nullptr;
  // Where the scan's groups are kept for the removal's checks (may be null): emptied as the scan
  // starts, told of every file as it joins a group.
  std::shared_ptr<ScanRecords> records = nullptr;
  // Where the drives' indexes are kept (may be empty: no index), and which drive each token reads.
  // A whole-drive scan brings the drive's index up to date and groups what it holds, and stores
  // its result there.
  std::optional<std::filesystem::path> index_folder = std::nullopt;
  std::shared_ptr<index::DriveIds> drive_ids = nullptr;
};

// Receives every event of a scan: its name and the serialized payload. Called from any thread.
using Emit = std::function<void(std::string_view event, std::string payload)>;

// Lists the chosen items and groups their files, streaming progress and groups through `emit`.
// The whole drive (exactly ["root"]) is read through Graph's delta feed (graph/delta.hpp).
// Raising `cancel` ends every listing and every wait of the scan at once; the scan still answers.
runtime::Task<Result<ScanAnswer>> run_scan(ScanRequest request, std::shared_ptr<std::atomic<bool>> cancel, Emit emit,
                                           graph::RetryPolicy retry = graph::RetryPolicy{});

}  // namespace dupewise::scan

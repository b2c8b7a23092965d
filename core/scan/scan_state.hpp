// The scan state that outlives a scan: the application-wide cancel flag and the groups of the
// scan in progress or last made, which the removal commands check against.
#pragma once

#include <atomic>
#include <memory>

#include "index/indexed_listing.hpp"
#include "scan/scan_records.hpp"

namespace dupewise::scan {

struct ScanState {
  // Raised by cancel_scan, cleared by each scan as it starts. Shared by reference count so a scan
  // can hand it to the tasks it starts.
  std::shared_ptr<std::atomic<bool>> cancel_flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ScanRecords> records = std::make_shared<ScanRecords>();
  // Which drive each token reads, for the drive indexes.
  std::shared_ptr<index::DriveIds> drive_ids = std::make_shared<index::DriveIds>();
};

}  // namespace dupewise::scan

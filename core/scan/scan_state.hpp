// The one piece of scan state that outlives a scan: the application-wide cancel flag.
#pragma once

#include <atomic>
#include <memory>

namespace dupewise::scan {

struct ScanState {
  // Raised by cancel_scan, cleared by each scan as it starts. Shared by reference count so a scan
  // can hand it to the tasks it starts.
  std::shared_ptr<std::atomic<bool>> cancel_flag = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace dupewise::scan

/*
 * Writes a scan's progress record as one JSON object: the two counters, then the phase and the
 * message.
 */
#include "scan/records.hpp"

namespace dupewise::scan {

void write_json(json::Writer& out, const ScanProgress& progress) {
  out.begin_object();
  out.key("current").number(progress.current);
  out.key("total").number(progress.total);
  out.key("phase").string(progress.phase);
  out.key("message").string(progress.message);
  out.end_object();
}

}  // namespace dupewise::scan

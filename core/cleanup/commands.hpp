// The cleanup commands: delete_files, move_to_trash, cancel_removal, the removal journal's commands
// and the CSV report's.
#pragma once

#include <memory>

#include "bridge/bridge.hpp"
#include "graph/request.hpp"
#include "scan/scan_records.hpp"

namespace dupewise::cleanup {

inline constexpr std::string_view kRemovalFailed = "removal-failed";
// {"skipped": lines that were not entries, "aside": [files they went to]}: the journal held damaged
// lines; they were set aside and every other line kept (cleanup/journal.hpp).
inline constexpr std::string_view kJournalRepaired = "removal-journal-repaired";

// delete_files and move_to_trash (token, fileIds) remove the same way (cleanup/remove.hpp),
// checked against `records`, the scan's groups (may be null: every id is checked on its own); each
// id not removed is told in a "removal-failed" event {"id", "reason"}. One removal of a drive runs
// at a time across processes (cleanup/removal_lock.hpp): another waits, saying so in a
// "removal-waiting" event {"message"}, and fails with "Another removal from this drive is
// running." after 30 s. Each id's journal line is written as its outcome is known. cancel_removal stops every
// running removal from sending more. save_csv_report (content) writes the report into the
// platform's desktop folder; begin_csv_report, append_csv_report (reportId, index, content) and
// finish_csv_report (reportId, pieces) write one the same way from pieces (cleanup/report.hpp). `retry` paces throttled
// removals; `issued_tokens` (may be null) lets a removal answered 401 go on with a token renewed since it began.
void register_cleanup_commands(shell::CommandTable& table, const std::shared_ptr<scan::ScanRecords>& records,
                               graph::RetryPolicy retry = {},
                               const std::shared_ptr<const graph::IssuedTokens>& issued_tokens = nullptr);

}  // namespace dupewise::cleanup

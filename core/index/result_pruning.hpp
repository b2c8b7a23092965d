// Removed files taken out of a stored result where it lies (the text of a ScanResult as the scan
// wrote it, in a blob open for writing), without reading it whole.
#pragma once

#include <string>
#include <vector>

struct sqlite3_blob;

namespace dupewise::index {

enum class PruneOutcome {
  done,        // the files of `ids` are out (or the result held none of them)
  other_form,  // the text is not in the form the scan writes: nothing was changed
  failed,      // the blob could not be read or written
};

// The files of `ids` leave their groups (their objects, with a comma, become spaces); a group left
// with fewer than two files goes the same way; total_files_scanned, total_duplicates and
// wasted_space are lowered in place, padded with spaces to their old width.
PruneOutcome prune_in_place(sqlite3_blob* blob, const std::vector<std::string>& ids);

}  // namespace dupewise::index

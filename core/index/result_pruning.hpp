// Removed files taken out of a stored result where it lies (the text of a ScanResult as the scan
// wrote it, in the rows of the result table, kResultChunk bytes each), without reading it whole.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace dupewise::index {

// The stored result's text is kept in rows of this many bytes (the last one shorter): a piece at
// any offset is then reached without walking the pages of all the text before it.
inline constexpr std::size_t kResultChunk = std::size_t{1} << 20;

enum class PruneOutcome {
  done,        // the files of `ids` are out (or the result held none of them)
  other_form,  // the text is not in the form the scan writes: nothing was changed
  failed,      // the blob could not be read or written
};

// The files of `ids` leave their groups (their objects, with a comma, become spaces); a group left
// with fewer than two files goes the same way; total_files_scanned, total_duplicates and
// wasted_space are lowered in place, padded with spaces to their old width. `groups`: where the
// groups that hold those files start, when known (see for_each_group_place); else the whole
// text is searched, a piece at a time.
PruneOutcome prune_in_place(sqlite3* db, const std::vector<std::string>& ids,
                            std::optional<std::vector<std::size_t>> groups = std::nullopt);

// Each file of a result's text as the scan writes it, with the offset of the group it lies in.
void for_each_group_place(std::string_view json,
                          const std::function<void(std::string_view id, std::size_t group)>& each);

}  // namespace dupewise::index

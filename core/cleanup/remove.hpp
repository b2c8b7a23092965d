// Removal of drive items that keeps a copy of every group and removes nothing that changed since
// it was listed.
//
// For ids of the scan's groups (scan/scan_records.hpp), the request is taken group by group:
//   - a group whose every member is asked for keeps one: its first member asked for (the copy the
//     page keeps), which fails with kKeptAsLastCopy;
//   - before anything is removed, the members that stay are read again (in JSON batches), the
//     first ones first, until one is found that still exists, is a file and has the size and hashes
//     it was listed with (without hashes: the same eTag); a group without such a member removes
//     nothing, each of its ids failing with kKeeperChanged;
//   - each removal carries If-Match with the eTag the file was listed with; a 412 fails it with
//     kChangedSinceScan. A removal for good (whose If-Match Graph does not document) reads the
//     file again just before and compares its eTag first, then sends If-Match too.
// Ids the scan does not know are read first: only a file (not a folder, package or shortcut) is
// removed, with If-Match of what was read; anything else fails with kNotAFile.
// Removals run at most `max_in_flight` at a time under the session's pacer; once `cancelled`
// answers true no further request is sent and the ids not yet sent fail with kRemovalCancelled.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/request.hpp"
#include "runtime/runtime.hpp"
#include "scan/scan_records.hpp"

namespace dupewise::cleanup {

inline constexpr std::size_t kMaxRemovalsInFlight = 10;
// Files removed for good are read again in runs of this many, just before their removal.
inline constexpr std::size_t kPermanentRun = 100;

inline constexpr std::string_view kKeeperChanged = "The copy that would be kept changed or is gone since the scan.";
inline constexpr std::string_view kChangedSinceScan = "Changed since the scan.";
inline constexpr std::string_view kNotAFile = "Not a file.";
inline constexpr std::string_view kKeptAsLastCopy = "Kept: every copy of this file was selected.";
inline constexpr std::string_view kAlreadyClaimed = "Already removed, or being removed by another request.";
inline constexpr std::string_view kRemovalCancelled = "Removal was cancelled.";
inline constexpr std::string_view kNoSuchItem = "No such item.";

// What became of one id, for the removal journal.
struct RemovalOutcome {
  std::string id;
  bool removed = false;
  std::string reason;                       // why it was not removed
  std::optional<graph::OneDriveFile> file;  // as the scan listed it, or as it was read; when known
  std::optional<std::string> kept_id;       // the copy of its group that was checked and stays
};

struct RemovalOptions {
  graph::Removal how = graph::Removal::recycle;
  // The scan's groups; null: every id is checked on its own, as an id the scan does not know.
  scan::ScanRecords* records = nullptr;
  // Told of every id that is not removed, with the reason, as soon as it is known.
  std::function<void(const std::string& id, const std::string& reason)> on_failed;
  std::function<bool()> cancelled;
  std::size_t max_in_flight = kMaxRemovalsInFlight;
  // Filled with every id's outcome as it is known (may be null).
  std::vector<RemovalOutcome>* outcomes = nullptr;
  // Why an id may not go for lack of proof of its content (cleanup/proof.hpp), or none: asked with
  // the id as listed and the copy that stays as read again, or with two nulls for an id of no
  // group. Empty: no such check.
  std::function<std::optional<std::string>(const std::string& id, const graph::OneDriveFile* listed,
                                           const graph::OneDriveFile* kept)>
      proof;
};

// Answers the ids removed, in completion order; each id is removed at most once (a repeated id
// counts once) and an empty id fails without a request.
runtime::Task<std::vector<std::string>> remove_items(graph::GraphSession& session, std::vector<std::string> ids,
                                                     RemovalOptions options);

// True when `now` has the size and every hash `listed` had (hex compared without regard to letter
// case); when `listed` had no hash, when their eTags (else cTags) are equal.
bool same_content(const graph::OneDriveFile& listed, const graph::OneDriveFile& now);

// True when the item is a live file: a file facet, and no folder, package, shortcut or deleted facet.
bool is_live_file(const graph::GraphDriveItem& item);

}  // namespace dupewise::cleanup

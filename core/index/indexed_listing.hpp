// The whole drive read through its index: one delta round from the stored link brings the index
// up to date (or, without a usable link, a whole enumeration of the feed fills it anew), then the
// files are read out of the index for the grouping.
#pragma once

#include <string>

#include "graph/delta.hpp"
#include "graph/drive_ids.hpp"
#include "graph/listing.hpp"
#include "index/drive_index.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"

namespace dupewise::index {

using graph::DriveIdentity;
using graph::DriveIds;

// The drive the session's token reads: remembered, else asked of Graph (GET /me/drive with only
// its id and type). The error is the request's.
runtime::Task<Result<DriveIdentity>> identify_drive(graph::GraphSession& session, const std::string& token,
                                                    DriveIds& ids);

// Brings `index` up to date with the drive and delivers its files to `ctx.deliver` (only those
// that share their size with another: no other file can be a copy), counting every file in
// `ctx.file_counter`. A stored link answered 410 or 400, or whose round names another drive, is
// dropped and the whole drive enumerated into the index. The outcome falls back when the feed
// cannot serve a whole enumeration; the error is "Unauthorized" (no newer token).
runtime::Task<Result<graph::FeedOutcome>> refresh_and_read(graph::ListingContext& ctx, DriveIndex& index);

// The reading of refresh_and_read alone: the index's candidate files to `ctx.deliver`, every file
// counted; while `ctx.backlog` is above kMaxBacklog, the reading waits.
runtime::Task<Status> read_all(graph::ListingContext& ctx, DriveIndex& index);

// Files delivered and not yet grouped beyond which the index's read-out waits.
inline constexpr std::size_t kMaxBacklog = std::size_t{8} * 1024;

// The delta round (or whole enumeration) of refresh_and_read alone, delivering nothing.
runtime::Task<Result<graph::FeedOutcome>> refresh(graph::ListingContext& ctx, DriveIndex& index);

// How young a stored link must be for chosen folders to be served from the index.
inline constexpr std::int64_t kChosenFromIndexSeconds = std::int64_t{24} * 60 * 60;

// Delivers the files of the chosen items from the index (after a refresh), as read_files_under
// says; nothing is delivered when it fails (the choice is then listed from Graph).
Status read_chosen(graph::ListingContext& ctx, DriveIndex& index, const std::vector<std::string>& ids);

}  // namespace dupewise::index

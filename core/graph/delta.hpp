// A whole drive through Graph's delta feed: the drive's items page by page (up to 999 a page, so
// some 25 times fewer requests than one listing per folder), each file's path built from the
// folders the feed names by id. Falls back to the per-folder listing when the feed cannot serve.
#pragma once

#include <cstddef>
#include <string>

#include "graph/listing.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"

namespace dupewise::graph {

inline constexpr std::string_view kDeltaPath = "/me/drive/root/delta?$top=999";
// Folders that a feed names as parents but never lists are read one by one, at most this many.
inline constexpr std::size_t kMaxParentLookups = 100;
// Pages in a row that bring no item not seen before in this enumeration end the feed as broken.
inline constexpr std::size_t kMaxPagesWithoutNews = 50;

// How a read of the feed ended.
struct FeedOutcome {
  enum class End {
    done,       // the delta link arrived and the files were delivered
    cancelled,  // the cancel flag was met; nothing was delivered
    fall_back,  // the feed cannot serve (`reason`); nothing was delivered
  };
  End end = End::done;
  std::string reason;
  // A round of changes from a stored link (the drive index's refresh): how many items it changed in
  // the index; none means the drive is as the index last saw it. Not counted for a whole
  // enumeration.
  std::size_t changes = 0;
  bool whole = true;
};

// Reads the whole drive's delta feed and, once its delta link has arrived, delivers its files (not
// folders, packages, anything inside a package, or deleted items) with the path "/drive/root:" +
// the percent-encoded names of their folders + "/" + name, the form of Graph's
// parentReference.path. The feed may name an item more than once: its last occurrence is its
// state, and a later occurrence with the deleted facet removes it. Folders named as parents but
// never listed are read by id at the end (at most kMaxParentLookups); files whose folder still
// cannot be placed are left out and each such folder counts in skipped_folders. A 410 Gone restarts
// the enumeration from its Location (same origin only) once, with an empty set of items. A page
// still throttled after the session's retries is asked for again until the cancel flag is raised.
// The error is "Unauthorized" (no newer token).
runtime::Task<Result<FeedOutcome>> list_drive_by_delta(ListingContext& ctx);

// The whole drive ("root" chosen alone): by delta, and when the feed cannot serve, by the
// per-folder listing, after `ctx.on_notice` says so.
runtime::Task<void> list_whole_drive(ListingContext& ctx);

// A folder name as a segment of Graph's percent-encoded parentReference.path.
std::string encode_path_name(std::string_view name);

}  // namespace dupewise::graph

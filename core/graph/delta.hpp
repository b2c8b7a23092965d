// A whole drive through Graph's delta feed: the drive's items page by page (up to 999 a page, so
// some 25 times fewer requests than one listing per folder), each file's path built from the
// folders the feed names by id. Falls back to the per-folder listing when the feed is refused.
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
// Pages in a row that bring no item not seen before end the feed as broken.
inline constexpr std::size_t kMaxPagesWithoutNews = 50;

// How a delta listing went.
struct DeltaReport {
  bool complete = false;   // the feed ended with its delta link
  bool cancelled = false;  // the cancel flag was met before a page
  // Set when the feed could not be read to its end for a reason other than 401 or cancellation
  // (an error status, a next link outside Graph or repeating a page, an undecodable page...).
  std::string failure;
  std::size_t pages = 0;
  std::size_t restarts = 0;        // 410 Gone answers followed
  std::size_t parent_lookups = 0;  // folders read by id because the feed never listed them
  std::size_t unplaced_files = 0;  // files left out: their folder could not be placed in the drive
};

// Reads the whole drive's delta feed and delivers its files (not folders, packages or deleted
// items; each id once, the first occurrence kept) with the path "/drive/root:" + the percent-
// encoded names of their folders + "/" + name, the form of Graph's parentReference.path. A file
// arrives before its folder is held until the folder's chain to the root is known. At the end,
// folders named as parents but never listed are read by id (at most kMaxParentLookups); files
// whose folder still cannot be placed are left out, counted in `unplaced_files`, and each such
// folder counts in skipped_folders. A 410 Gone restarts the feed from its Location (same origin
// only) once. The error is "Unauthorized" (no newer token) or a cancelled request's.
runtime::Task<Status> list_drive_by_delta(ListingContext& ctx, DeltaReport& report);

// The whole drive ("root" chosen alone): by delta, and when the feed fails for any reason but
// 401 and cancellation, by the per-folder listing, after `ctx.on_notice` says so. Files the feed
// delivered before it failed are not delivered again.
runtime::Task<void> list_whole_drive(ListingContext& ctx);

// A folder name as a segment of Graph's percent-encoded parentReference.path.
std::string encode_path_name(std::string_view name);

}  // namespace dupewise::graph

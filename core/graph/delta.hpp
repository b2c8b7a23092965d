// A whole drive through Graph's delta feed: the drive's items page by page (up to 999 a page, so
// some 25 times fewer requests than one listing per folder), each file's path built from the
// folders the feed names by id. Falls back to the per-folder listing when the feed cannot serve.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// What a reader of the feed does with its pages (the plain delta listing holds them in memory;
// the drive index writes them to its database).
struct PageSink {
  // A whole enumeration starts again (after a 410, or in place of a refused link): what was taken
  // of the enumeration before is forgotten.
  std::function<Status()> restart;
  // What a page brought: items new to this enumeration, and the files the reader knows so far.
  struct Taken {
    std::size_t news = 0;
    std::uint64_t files = 0;
  };
  // One page's items; `link` is the delta link, on the feed's last page only. An error: the page
  // cannot be taken (nothing of it kept).
  std::function<Result<Taken>(std::vector<GraphDriveItem>& items, const std::optional<std::string>& link)> take;
};

// Where a read of the feed starts: the first page of a whole enumeration, or a stored delta link
// (a round of the changes since).
struct FeedStart {
  std::string url;
  bool whole = true;
};

// The feed's page loop, the one of every reader: each page asked for once (a page given again ends
// the read), only from Graph's own origin, again after the session's shared pause while throttled,
// a 410 restarting a whole enumeration once (from its Location, same origin only), until the page
// with the delta link. A round from a stored link that is refused (410, 400) or whose page cannot be
// taken becomes a whole enumeration from the start. A whole enumeration that goes on for
// kMaxPagesWithoutNews pages without a new item ends as broken. Progress every kProgressStep
// files. On `done`, `whole` says whether it ended as a whole enumeration. The error is
// "Unauthorized" (no newer token).
runtime::Task<Result<FeedOutcome>> read_feed(ListingContext& ctx, FeedStart start, PageSink& sink);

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

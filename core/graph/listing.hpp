// The recursive file listing on which every scan rests: one folder and everything below it, page
// by page, up to 4 subfolders of a page at a time, every file handed over as it is found.
#pragma once

#include <atomic>
#include <boost/unordered/unordered_flat_set.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "graph/records.hpp"
#include "graph/request.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"

namespace dupewise::graph {

inline constexpr std::size_t kListingPageSize = 999;
inline constexpr std::size_t kSubListingsAtOnce = 4;
inline constexpr std::uint32_t kProgressStep = 50;

// What one scan's listings share. The listings of one scan run on one strand.
struct ListingContext {
  GraphSession& graph;
  const std::atomic<bool>& cancel_flag;
  // Counts each distinct file once (a file met again through an overlapping pick is not counted).
  std::atomic<std::uint32_t>& file_counter;
  // Folders that were not read in full: an error, an error status on a page, a next link that
  // repeats a page already read, an empty folder id.
  std::atomic<std::uint32_t>& skipped_folders;
  // The files of one page, in Graph's order; called before the page's subfolders are listed.
  std::function<void(std::vector<OneDriveFile>&&)> deliver;
  // The counter has just reached n, a multiple of kProgressStep.
  std::function<void(std::uint32_t n)> on_progress;
  // A listing met the cancel flag before a page request.
  std::function<void()> on_cancelled;
  // A sub-listing ended with this error.
  std::function<void(const std::string& error)> on_subfolder_error;
  // A change of course the user should hear of (the whole drive read folder by folder after all).
  std::function<void(const std::string& message)> on_notice;
  // Files delivered and not yet taken by the grouping, where it is counted: a reader faster than
  // the network (the drive index) waits while it is high.
  std::function<std::size_t()> backlog{};

  // Folder ids listed in this scan (each is listed once) and file ids delivered (each once).
  boost::unordered_flat_set<std::string> listed_folders{};
  boost::unordered_flat_set<std::string> delivered_files{};
};

// The one cancel check of the listings: true once the scan's cancel flag is raised.
inline bool is_cancelled(const ListingContext& ctx) { return ctx.cancel_flag.load(std::memory_order_relaxed); }

// Any status but 2xx.
inline bool is_error_status(long status) { return status < 200 || status > 299; }

// How one listing went, besides its result.
struct ListingReport {
  std::uint64_t items_read = 0;  // items on the pages read, of any kind
  bool error_status = false;     // the folder was not read in full (an error status, a repeated page...)
  bool cancelled = false;
  bool listed_before = false;  // the folder was already listed in this scan: nothing was requested
};

// Lists one folder and everything below it. The error is that of this folder's own requests. An
// empty id is not requested (the folder is not read); a folder already listed in this scan is not
// listed again; a next link to a page already read in this listing ends it (not read in full).
runtime::Task<Status> list_folder(ListingContext& ctx, std::string folder_id, ListingReport& report);

// Lists one item the user chose. When the listing reads no item at all (an error status on the
// first page, or an empty folder), the item itself is read and, if it is a file, delivered like a
// listed one. Counts the chosen item in skipped_folders when it was not read in full.
runtime::Task<void> list_chosen(ListingContext& ctx, std::string item_id);

}  // namespace dupewise::graph

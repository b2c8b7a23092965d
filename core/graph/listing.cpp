/*
 * Walks a folder tree through Graph's children pages. list_folder reads one folder page by page
 * and hands each page's files to ctx.deliver. It then awaits run_sub_listings, which calls
 * list_folder for that page's subfolders, several at a time, and only then asks for the folder's
 * next page. The sets in ListingContext keep each folder and each file to one visit per scan,
 * across overlapping picks. list_chosen is the entry for a picked id and reads the item itself
 * when its listing found nothing.
 */
#include "graph/listing.hpp"

#include "runtime/concurrently.hpp"

namespace dupewise::graph {

namespace {

void count_file(ListingContext& ctx) {
  // fetch_add returns the count before this file, so n is the new count: going from 49 to 50 calls
  // on_progress(50).
  const std::uint32_t n = ctx.file_counter.fetch_add(1) + 1;
  if (n % kProgressStep == 0) ctx.on_progress(n);
}

// Runs the queued sub-listings, at most kSubListingsAtOnce at a time, in queue order.
runtime::Task<void> run_sub_listings(ListingContext& ctx, std::vector<std::string> ids) {
  // `ids` lives in this frame until every sub-listing ends, so each index may move its own id out.
  co_await runtime::for_each_concurrently(ids.size(), kSubListingsAtOnce, [&](std::size_t i) -> runtime::Task<void> {
    ListingReport report;
    auto result = co_await list_folder(ctx, std::move(ids[i]), report);
    if (!result) {
      ctx.skipped_folders.fetch_add(1);
      ctx.on_subfolder_error(result.error());
    } else if (report.error_status) {
      ctx.skipped_folders.fetch_add(1);
    }
  });
}

}  // namespace

runtime::Task<Status> list_folder(ListingContext& ctx, std::string folder_id, ListingReport& report) {
  if (folder_id.empty()) {
    report.error_status = true;
    co_return success();
  }
  // The id is marked before any request, so the same folder met again through another pick or
  // parent returns at once.
  if (!ctx.listed_folders.insert(folder_id).second) {
    report.listed_before = true;
    co_return success();
  }
  std::string url = ctx.graph.item_url(folder_id, "/children?$top=999");
  boost::unordered_flat_set<std::string> pages_read;
  bool first_page = true;
  for (;;) {
    if (is_cancelled(ctx)) {
      report.cancelled = true;
      ctx.on_cancelled();
      co_return success();
    }
    // The first address is built here, so only next links need the origin check.
    if (!first_page && !ctx.graph.same_origin(url)) {
      co_return fail(std::string(kListRequest.send_failure) + ": " + std::string(kOutsideGraph));
    }
    first_page = false;
    if (!pages_read.insert(url).second) {
      // A next link back to a page already read would loop: the rest of the folder is unknown.
      report.error_status = true;
      co_return success();
    }
    auto outcome = co_await ctx.graph.get(url, kListRequest);
    // A request that failed once the flag was raised ends as cancelled, not as an error.
    if (!outcome && is_cancelled(ctx)) {
      report.cancelled = true;
      ctx.on_cancelled();
      co_return success();
    }
    if (!outcome) co_return fail(outcome.error());
    // Decoded before the status is looked at: an error body that will not decode fails the folder,
    // while one that does ends it as not read in full.
    auto page = decode_drive_item_collection(outcome->body);
    if (!page) co_return fail(std::string(kListRequest.body_failure) + ": " + page.error());
    if (is_error_status(outcome->status)) {
      // Graph's error object: the page counts as empty and ends the folder.
      report.error_status = true;
      co_return success();
    }
    report.items_read += page->value.size();

    std::vector<std::string> sub_folders;
    std::vector<OneDriveFile> files;
    for (auto& item : page->value) {
      if (item.folder) {
        // A folder without an id is queued as an empty string, so its sub-listing counts it in
        // skipped_folders.
        sub_folders.push_back(item.id.value_or(std::string()));
      } else if (item.file) {
        // A file without an id is never deduplicated.
        if (item.id && !item.id->empty() && !ctx.delivered_files.insert(*item.id).second) continue;
        count_file(ctx);
        files.push_back(make_file(std::move(item)));
      }
    }
    if (!files.empty()) ctx.deliver(std::move(files));
    if (!sub_folders.empty()) co_await run_sub_listings(ctx, std::move(sub_folders));

    if (!page->nextLink) co_return success();
    url = std::move(*page->nextLink);
  }
}

runtime::Task<void> list_chosen(ListingContext& ctx, std::string item_id) {
  if (item_id.empty()) {
    ctx.skipped_folders.fetch_add(1);
    co_return;
  }
  ListingReport report;
  auto result = co_await list_folder(ctx, item_id, report);
  if (!result) {
    ctx.skipped_folders.fetch_add(1);
    co_return;
  }
  if (report.listed_before) co_return;
  // Once any item was read, or the listing was cancelled, the id is taken as a folder and no
  // single-item read follows.
  if (report.cancelled || report.items_read != 0) {
    if (report.error_status) ctx.skipped_folders.fetch_add(1);
    co_return;
  }
  // Nothing read: the id may name a file the user picked.
  auto item =
      co_await ctx.graph.get_record<GraphDriveItem>(ctx.graph.item_url(item_id), kListRequest, decode_drive_item);
  if (item && is_listed_file(*item)) {
    if (item->id && !item->id->empty() && !ctx.delivered_files.insert(*item->id).second) co_return;
    count_file(ctx);
    std::vector<OneDriveFile> files;
    files.push_back(make_file(std::move(item).value()));
    ctx.deliver(std::move(files));
    co_return;
  }
  if (report.error_status) ctx.skipped_folders.fetch_add(1);
}

}  // namespace dupewise::graph

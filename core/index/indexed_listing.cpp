#include "index/indexed_listing.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <chrono>
#include <utility>
#include <vector>

namespace dupewise::index {

runtime::Task<Result<DriveIdentity>> identify_drive(graph::GraphSession& session, const std::string& token,
                                                    DriveIds& ids) {
  if (auto known = ids.find(token)) co_return *known;
  std::string url = session.base_url() + "/me/drive?$select=id,driveType";
  auto drive =
      co_await session.get_record<graph::GraphDrive>(std::move(url), graph::kDriveRequest, graph::decode_drive);
  if (!drive) co_return fail(drive.error());
  if (!drive->id || drive->id->empty()) co_return fail(std::string(graph::kDriveRequest.body_failure) + ": no id");
  DriveIdentity identity{*drive->id, drive->driveType.value_or(std::string())};
  ids.remember(token, identity);
  co_return identity;
}

namespace {

bool is_throttled(long status) { return status == 429 || status == 503; }

std::int64_t seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Reads the folders that items name but the feed never listed (at most graph::kMaxParentLookups).
// False when the cancel flag was met.
runtime::Task<bool> look_up_missing_parents(graph::ListingContext& ctx, DriveIndex& index) {
  std::size_t lookups = 0;
  for (const auto& id : index.missing_parents()) {
    if (lookups++ >= graph::kMaxParentLookups) break;
    if (graph::is_cancelled(ctx)) co_return false;
    auto answer = co_await ctx.graph.get(ctx.graph.item_url(id), graph::kListRequest);
    if (graph::is_cancelled(ctx)) co_return false;
    if (!answer || graph::is_error_status(answer->status)) continue;
    auto item = graph::decode_drive_item(answer->body);
    // A folder that cannot be read or placed leaves its files out, as an unknown one does.
    if (!item || !index.place_looked_up(id, *item)) continue;
  }
  co_return true;
}

}  // namespace

runtime::Task<Result<graph::FeedOutcome>> refresh(graph::ListingContext& ctx, DriveIndex& index) {
  using graph::FeedOutcome;
  auto cancelled = [&ctx] {
    ctx.on_cancelled();
    return FeedOutcome{FeedOutcome::End::cancelled, {}};
  };
  auto fall_back = [](std::string why) { return FeedOutcome{FeedOutcome::End::fall_back, std::move(why)}; };

  const std::string first_url = ctx.graph.base_url() + std::string(graph::kDeltaPath);
  const auto stored = index.delta_link();
  bool full = !stored || !ctx.graph.same_origin(stored->url);
  std::string url = full ? first_url : stored->url;
  if (full) {
    if (auto begun = index.begin_full(); !begun) co_return fall_back(begun.error());
  }
  // A round from the stored link that cannot be used: the whole drive instead, from the start.
  auto start_full = [&]() -> Status {
    full = true;
    url = first_url;
    return index.begin_full();
  };

  boost::unordered_flat_set<std::string> pages_read;
  std::size_t pages_without_news = 0;
  bool restarted = false;
  std::uint64_t files_told = 0;
  std::uint64_t reported = 0;
  std::size_t changes = 0;
  for (;;) {
    if (graph::is_cancelled(ctx)) co_return cancelled();
    if (!ctx.graph.same_origin(url)) {
      co_return fall_back(std::string(graph::kListRequest.send_failure) + ": " + std::string(graph::kOutsideGraph));
    }
    if (pages_read.contains(url)) co_return fall_back("the change list repeats a page it has already given");
    auto outcome = co_await ctx.graph.get(url, graph::kListRequest);
    if (graph::is_cancelled(ctx)) co_return cancelled();
    if (!outcome) {
      if (outcome.error() == graph::kUnauthorized) co_return fail(outcome.error());
      co_return fall_back(outcome.error());
    }
    if (is_throttled(outcome->status)) continue;  // after the session's shared pause
    if (!full && (outcome->status == 410 || outcome->status == 400)) {
      // The stored link expired or is refused: everything again, and what is not seen is dropped.
      if (auto begun = start_full(); !begun) co_return fall_back(begun.error());
      pages_read.clear();
      continue;
    }
    if (full && outcome->status == 410 && !restarted) {
      restarted = true;
      if (auto begun = start_full(); !begun) co_return fall_back(begun.error());
      if (auto location = outcome->location; location && !location->empty()) url = *location;
      pages_read.clear();
      pages_without_news = 0;
      continue;
    }
    if (graph::is_error_status(outcome->status)) {
      co_return fall_back("Microsoft Graph answered " + std::to_string(outcome->status));
    }
    pages_read.insert(url);
    auto page = graph::decode_drive_item_collection(outcome->body);
    if (!page) co_return fall_back(std::string(graph::kListRequest.body_failure) + ": " + page.error());
    if (!page->nextLink && !page->deltaLink) co_return fall_back("the change list ended without its delta link");
    for (const auto& item : page->value) files_told += item.file && !item.deleted ? 1 : 0;
    auto applied = index.apply_page(page->value, page->nextLink ? std::nullopt : page->deltaLink, seconds_now());
    if (!applied && graph::is_cancelled(ctx)) co_return cancelled();  // the database was interrupted
    if (!applied) {
      if (!full) {
        // A link that reads another drive's changes (or a round the index cannot take): start over.
        if (auto begun = start_full(); !begun) co_return fall_back(begun.error());
        pages_read.clear();
        continue;
      }
      co_return fall_back(applied.error());
    }
    changes += applied->changes;
    if (const std::uint64_t found = files_told / graph::kProgressStep * graph::kProgressStep; found > reported) {
      reported = found;
      ctx.on_progress(static_cast<std::uint32_t>(found));
    }
    if (full) {
      // Only a whole enumeration must keep bringing ids it has not seen; a round of changes
      // names known items.
      pages_without_news = applied->news > 0 ? 0 : pages_without_news + 1;
      if (pages_without_news > graph::kMaxPagesWithoutNews) {
        co_return fall_back("the change list goes on without new items");
      }
    }
    if (page->nextLink) {
      url = std::move(*page->nextLink);
      continue;
    }
    break;
  }
  if (!co_await look_up_missing_parents(ctx, index)) co_return cancelled();
  FeedOutcome done;
  done.whole = full;
  done.changes = full ? 0 : changes;
  co_return done;
}

// Hands the index's candidate files to the grouping a page's worth at a time. The index reads
// faster than the grouping takes them: without a pause the files of a whole drive would wait in
// memory for it.
runtime::Task<Status> read_all(graph::ListingContext& ctx, DriveIndex& index) {
  auto reader = index.read_files_in_batches();
  if (!reader) co_return fail(reader.error());
  boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
  for (;;) {
    auto batch = (*reader)->next(graph::kListingPageSize);
    if (!batch) co_return fail(batch.error());
    if (batch->empty()) break;
    ctx.deliver(std::move(*batch));
    while (ctx.backlog && ctx.backlog() > kMaxBacklog && !graph::is_cancelled(ctx)) {
      pause.expires_after(std::chrono::milliseconds(1));
      co_await pause.async_wait(boost::asio::use_awaitable);
    }
  }
  const ReadOut& read = (*reader)->counts();
  ctx.file_counter.fetch_add(static_cast<std::uint32_t>(read.files));
  if (read.unplaced_files > 0) {
    ctx.skipped_folders.fetch_add(static_cast<std::uint32_t>(read.broken_chains));
    ctx.on_subfolder_error(std::to_string(read.unplaced_files) +
                           " files were left out: Microsoft Graph did not say which folder they are in");
  }
  co_return success();
}

runtime::Task<Result<graph::FeedOutcome>> refresh_and_read(graph::ListingContext& ctx, DriveIndex& index) {
  auto outcome = co_await refresh(ctx, index);
  if (!outcome || outcome->end != graph::FeedOutcome::End::done) co_return outcome;
  auto delivered = co_await read_all(ctx, index);
  if (!delivered) {
    co_return graph::FeedOutcome{graph::FeedOutcome::End::fall_back, delivered.error()};
  }
  co_return graph::FeedOutcome{};
}

Status read_chosen(graph::ListingContext& ctx, DriveIndex& index, const std::vector<std::string>& ids) {
  std::vector<graph::OneDriveFile> batch;
  auto read = index.read_files_under(ids, [&](graph::OneDriveFile&& file) {
    batch.push_back(std::move(file));
    if (batch.size() >= graph::kListingPageSize) ctx.deliver(std::exchange(batch, {}));
  });
  if (!read) return fail(read.error());
  if (!batch.empty()) ctx.deliver(std::move(batch));
  ctx.file_counter.fetch_add(static_cast<std::uint32_t>(read->files));
  return success();
}

}  // namespace dupewise::index

#include "index/indexed_listing.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <future>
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
  const auto stored = index.delta_link();
  graph::FeedStart start{ctx.graph.base_url() + std::string(graph::kDeltaPath), true};
  if (stored && ctx.graph.same_origin(stored->url)) {
    start = graph::FeedStart{stored->url, false};
  } else if (auto begun = index.begin_full(); !begun) {
    co_return FeedOutcome{FeedOutcome::End::fall_back, begun.error()};
  }
  // Each page is written in its own transaction, on a thread of its own while the feed's loop
  // (graph::read_feed) asks for the next page; the page after it waits for that write, so the
  // writes keep the feed's order and the index is never written twice at once. The last page (the
  // one with the link) is written before the loop ends.
  std::uint64_t files_told = 0;
  std::size_t changes = 0;
  std::future<Result<Applied>> writing;
  auto written = [&]() -> Result<std::size_t> {   // the page before: its news, or its failure
    if (!writing.valid()) return std::size_t{1};  // none yet: the loop's guard counts it as news
    auto applied = writing.get();
    if (!applied) return fail(applied.error());
    changes += applied->changes;
    return applied->news;
  };
  graph::PageSink sink;
  sink.restart = [&]() -> Status {
    if (writing.valid()) (void)writing.get();  // what it wrote belongs to the enumeration dropped now
    changes = 0;
    return index.begin_full();
  };
  sink.take = [&](std::vector<graph::GraphDriveItem>& items,
                  const std::optional<std::string>& link) -> Result<graph::PageSink::Taken> {
    auto before = written();
    if (!before) return fail(before.error());
    for (const auto& item : items) files_told += item.file && !item.deleted ? 1 : 0;
    writing = std::async(std::launch::async, [&index, page = std::move(items), link]() mutable {
      return index.apply_page(page, link, seconds_now());
    });
    if (!link) return graph::PageSink::Taken{*before, files_told};
    auto last = written();
    if (!last) return fail(last.error());
    return graph::PageSink::Taken{*last, files_told};
  };
  auto outcome = co_await graph::read_feed(ctx, std::move(start), sink);
  if (writing.valid()) writing.wait();  // a page still being written when the loop gave up
  if (!outcome || outcome->end != FeedOutcome::End::done) co_return outcome;
  if (!co_await look_up_missing_parents(ctx, index)) {
    ctx.on_cancelled();
    co_return FeedOutcome{FeedOutcome::End::cancelled, {}};
  }
  FeedOutcome done;
  done.whole = outcome->whole;
  done.changes = outcome->whole ? 0 : changes;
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

#include "scan/scan.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/serialize.hpp>
#include <cstdio>

#include "graph/delta.hpp"
#include "graph/listing.hpp"
#include "http/client.hpp"
#include "index/stored_result.hpp"
#include "runtime/clock.hpp"
#include "scan/grouper.hpp"

namespace dupewise::scan {

namespace {

constexpr auto kAnnounceInterval = std::chrono::milliseconds(100);

struct Batch {
  std::vector<graph::OneDriveFile> files;
  bool end = false;
};
using FileChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Batch)>;

void emit_progress(const Emit& emit, std::uint32_t current, std::uint32_t total, std::string phase,
                   std::string message) {
  emit(kScanProgress, json::serialize(ScanProgress{current, total, std::move(phase), std::move(message)}));
}

std::string_view start_message(Mode mode) {
  return mode == Mode::quick ? "Listing files and grouping duplicates..."
                             : "Listing files and grouping duplicates by hash...";
}

std::string_view complete_message(Mode mode) {
  return mode == Mode::quick ? "Quick scan complete!" : "Instant deep scan complete!";
}

// Takes files from the channel until the end marker (or the cancel flag), grouping them, while a
// ticker on the same strand announces grown groups at most every kAnnounceInterval.
runtime::Task<void> group_files(FileChannel& channel, Grouper& grouper, std::shared_ptr<std::atomic<bool>> cancel,
                                std::atomic<std::size_t>& backlog) {
  auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  boost::asio::steady_timer timer(strand);
  bool done = false;
  auto next_announce = std::chrono::steady_clock::now() + kAnnounceInterval;
  auto announce_if_due = [&] {
    const auto now = std::chrono::steady_clock::now();
    if (grouper.has_grown() && now >= next_announce) {
      grouper.announce_grown();
      next_announce = now + kAnnounceInterval;
    }
  };
  auto finish = [&] {
    done = true;
    timer.cancel();
    backlog.store(0, std::memory_order_relaxed);  // a reader waiting for room waits no longer
  };

  auto receive = [&]() -> runtime::Task<void> {
    try {
      for (;;) {
        Batch batch = co_await channel.async_receive(boost::asio::use_awaitable);
        if (batch.end) break;
        bool stopped = false;
        for (auto& file : batch.files) {
          if (cancel->load(std::memory_order_relaxed)) {
            stopped = true;
            break;
          }
          grouper.add(file);
        }
        backlog.fetch_sub(batch.files.size(), std::memory_order_relaxed);
        announce_if_due();
        if (stopped) {
          channel.close();  // the files still queued, and those sent later, are dropped
          break;
        }
      }
      grouper.announce_grown();
    } catch (...) {
      finish();
      throw;
    }
    finish();
  };
  auto tick = [&]() -> runtime::Task<void> {
    while (!done) {
      timer.expires_after(kAnnounceInterval);
      boost::system::error_code ec;
      co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      if (!done) announce_if_due();
    }
  };
  auto [order, receive_error, tick_error] =
      co_await boost::asio::experimental::make_parallel_group(
          boost::asio::co_spawn(strand, receive(), boost::asio::deferred),
          boost::asio::co_spawn(strand, tick(), boost::asio::deferred))
          .async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
  (void)order;
  if (receive_error) std::rethrow_exception(receive_error);
  if (tick_error) std::rethrow_exception(tick_error);
}

// A whole-drive scan's use of the drive index: the stored result it answered with, or the state
// of the index its files were read at.
struct IndexUse {
  std::optional<std::string> reused;  // the stored result's text
  std::uint32_t reused_files = 0;     // its total_files_scanned
  std::optional<std::int64_t> read_at;
};

// The index's stored result of this mode, when the index is still at the state its files were read
// at: its groups are streamed and recorded for the removal's checks as the grouping would have.
// False when there is none, or any part of it cannot be read (nothing was streamed then: the
// index is read out and grouped as usual).
bool reuse(index::DriveIndex& drive_index, Mode mode, const Emit& events, ScanRecords* records, IndexUse& use) {
  auto stored = drive_index.last_result();
  if (!stored || stored->mode != scan_mode(mode) || !stored->state || *stored->state != drive_index.state()) {
    return false;
  }
  std::uint32_t number = 0;
  auto read = drive_index.read_back(stored->json, [&](index::StoredGroup&& group) {
    if (records != nullptr) {
      for (const auto& file : group.files) records->add(number, file);
    }
    // As the grouping sends them: the group with its first 2 files, then with all of them.
    events(kDuplicateFound, index::group_with_first_files(group.text, 2));
    if (group.files.size() > 2) events(kDuplicateUpdated, std::string(group.text));
    ++number;
  });
  if (!read) return false;
  use.reused_files = static_cast<std::uint32_t>(std::min<std::uint64_t>(read->files, UINT32_MAX));
  use.reused = std::move(stored->json);
  return true;
}

bool is_whole_drive(const std::vector<std::string>& ids) { return ids.size() == 1 && ids.front() == "root"; }

void say(const std::string& line) {
  const std::string text = line + "\n";
  std::fputs(text.c_str(), stderr);
}

// The whole drive through its index: brought up to date by one delta round (or filled by a whole
// enumeration), then read out. When the round changed nothing and the index keeps a result of this
// mode made from it as it is, that result is the answer and nothing is read out. Without an index,
// or when the feed cannot serve, as before.
runtime::Task<void> list_whole_drive(graph::ListingContext& listing, index::DriveIndex* drive_index, Mode mode,
                                     const Emit& events, ScanRecords* records, IndexUse& use) {
  if (drive_index == nullptr) co_return co_await graph::list_whole_drive(listing);
  auto outcome = co_await index::refresh(listing, *drive_index);
  if (outcome && outcome->end == graph::FeedOutcome::End::done) {
    if (!outcome->whole && outcome->changes == 0 && reuse(*drive_index, mode, events, records, use)) co_return;
    const std::int64_t state = drive_index->state();
    auto read = co_await index::read_all(listing, *drive_index);
    if (!read && graph::is_cancelled(listing)) {
      listing.on_cancelled();
      co_return;
    }
    if (!read) {
      outcome = graph::FeedOutcome{graph::FeedOutcome::End::fall_back, read.error()};
    } else {
      use.read_at = state;
    }
  }
  if (!outcome) {
    listing.skipped_folders.fetch_add(1);  // 401 without a newer token
    co_return;
  }
  if (outcome->end != graph::FeedOutcome::End::fall_back) co_return;
  if (listing.on_notice) {
    listing.on_notice("Microsoft Graph could not list the whole drive at once (" + outcome->reason +
                      "); listing it folder by folder...");
  }
  co_await graph::list_chosen(listing, "root");
}

// Chosen folders come from the index when it holds a delta link younger than a day: one delta
// round brings it up to date, then their subtrees are read out of it. False when the choice must
// be listed from Graph instead (nothing was delivered then).
runtime::Task<bool> chosen_from_index(graph::ListingContext& listing, index::DriveIndex& drive_index,
                                      const std::vector<std::string>& ids) {
  const auto link = drive_index.delta_link();
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (!link || now - link->saved_at > index::kChosenFromIndexSeconds || now < link->saved_at) co_return false;
  auto outcome = co_await index::refresh(listing, drive_index);
  if (!outcome) co_return false;
  if (outcome->end == graph::FeedOutcome::End::cancelled) co_return true;
  if (outcome->end != graph::FeedOutcome::End::done) co_return false;
  if (auto read = index::read_chosen(listing, drive_index, ids); !read) {
    say("Chosen folders listed from Microsoft Graph: " + read.error());
    co_return false;
  }
  co_return true;
}

runtime::Task<void> list_all(graph::ListingContext& listing, const std::vector<std::string>& ids,
                             const std::shared_ptr<std::atomic<bool>>& cancel, FileChannel& channel,
                             index::DriveIndex* drive_index, Mode mode, const Emit& events, ScanRecords* records,
                             IndexUse& use) {
  bool served = false;
  if (!is_whole_drive(ids) && drive_index != nullptr) served = co_await chosen_from_index(listing, *drive_index, ids);
  if (is_whole_drive(ids)) {
    co_await list_whole_drive(listing, drive_index, mode, events, records, use);
  } else if (!served) {
    for (const auto& id : ids) {
      if (cancel->load(std::memory_order_relaxed)) break;
      co_await graph::list_chosen(listing, id);
    }
  }
  Batch end;
  end.end = true;
  channel.try_send(boost::system::error_code{}, std::move(end));
}

std::string exception_reason(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

runtime::Task<Result<ScanAnswer>> run_scan(ScanRequest request, std::shared_ptr<std::atomic<bool>> cancel, Emit emit,
                                           graph::RetryPolicy retry) {
  const Mode mode = request.mode;
  std::atomic<std::uint32_t> counter{0};
  std::atomic<std::uint32_t> skipped{0};
  const Emit& events = emit;
  graph::SessionHooks hooks;
  hooks.cancelled = [cancel] { return cancel->load(std::memory_order_relaxed); };
  hooks.abort_transfers_on_cancel = true;  // reads only: a held answer must not hold a cancelled scan
  hooks.on_pause = [&events, &counter](std::uint64_t seconds) {
    emit_progress(events, counter.load(), 0, "listing",
                  "Microsoft Graph asked to slow down; resuming in " + std::to_string(seconds) + " s...");
  };
  hooks.issued_tokens = std::move(request.issued_tokens);
  const std::string token = request.token;
  http::Client client;
  graph::GraphSession session(std::move(request.graph_url), client, std::move(request.token), retry, std::move(hooks));

  emit_progress(events, 0, 0, "listing", std::string(start_message(mode)));

  auto executor = co_await boost::asio::this_coro::executor;
  // The records take one scan's groups at a time: a scan or an opening of the stored result
  // before this one ends first.
  struct Filling {
    ScanRecords* records = nullptr;
    ~Filling() {
      if (records != nullptr) records->end_filling();
    }
  } filling;
  if (request.records) {
    boost::asio::steady_timer wait(executor);
    bool said = false;
    while (!request.records->begin_filling(ScanRecords::Filler::scan)) {
      if (cancel->load(std::memory_order_relaxed)) break;
      if (!said) {
        said = true;
        emit_progress(events, 0, 0, "listing", "Waiting for the scan before this one to end...");
      }
      wait.expires_after(std::chrono::milliseconds(20));
      co_await wait.async_wait(boost::asio::use_awaitable);
    }
    if (!cancel->load(std::memory_order_relaxed)) filling.records = request.records.get();
  }
  if (request.records && filling.records == nullptr) {
    // Cancelled while it waited: nothing was listed, and the records stay the other's.
    emit_progress(events, 0, 0, "cancelled", "Scan has been cancelled. Processing found files...");
    emit_progress(events, 0, 0, "complete", std::string(complete_message(mode)));
    json::Writer empty;
    empty.begin_object();
    empty.key("total_files_scanned").number(0);
    empty.key("duplicate_groups").begin_array().end_array();
    empty.key("total_duplicates").number(0);
    empty.key("wasted_space").number(0);
    empty.key("scan_mode").string(scan_mode(mode));
    empty.key("skipped_folders").number(0);
    empty.end_object();
    co_return ScanAnswer{empty.take()};
  }
  FileChannel channel(executor, std::numeric_limits<std::size_t>::max());
  Grouper::OnMember on_member;
  if (request.records) {
    request.records->start();
    on_member = [records = request.records](std::uint32_t group, const graph::OneDriveFile& file) {
      records->add(group, file);
    };
  }
  Grouper grouper(
      mode, [&events](std::string_view event, std::string payload) { events(event, std::move(payload)); },
      std::move(on_member));

  std::atomic<std::size_t> backlog{0};
  graph::ListingContext listing{
      session,
      *cancel,
      counter,
      skipped,
      [&channel, &backlog](std::vector<graph::OneDriveFile>&& files) {
        backlog.fetch_add(files.size(), std::memory_order_relaxed);
        Batch batch;
        batch.files = std::move(files);
        channel.try_send(boost::system::error_code{}, std::move(batch));
      },
      [&events](std::uint32_t n) {
        emit_progress(events, n, 0, "listing", "Scanning... Found " + std::to_string(n) + " files");
      },
      [&events, &counter] {
        const auto n = counter.load();
        emit_progress(events, n, counter.load(), "cancelled", "Scan has been cancelled. Processing found files...");
      },
      [](const std::string& error) {
        const std::string line = "Subfolder error: " + error + "\n";
        std::fputs(line.c_str(), stderr);
      },
      [&events, &counter](const std::string& message) { emit_progress(events, counter.load(), 0, "listing", message); },
      [&backlog] { return backlog.load(std::memory_order_relaxed); }};

  // A whole-drive scan keeps the drive's index; a drive that cannot be told, or an index that
  // cannot be opened, is done without (the listing meets the same failure and says it).
  std::unique_ptr<index::DriveIndex> drive_index;
  const bool whole_drive = is_whole_drive(request.folder_ids);
  if (request.index_folder && request.drive_ids) {
    // Chosen folders use an index that exists already; the whole drive makes one.
    std::optional<graph::DriveIdentity> known = request.drive_ids->find(token);
    Result<graph::DriveIdentity> drive = fail("no drive");
    if (whole_drive) {
      drive = co_await index::identify_drive(session, token, *request.drive_ids);
    } else if (known) {
      drive = *known;
    }
    if (drive) {
      auto opened = whole_drive ? index::DriveIndex::open(*request.index_folder, drive->id, say)
                                : index::DriveIndex::open_existing(*request.index_folder, drive->id, say);
      if (opened) {
        drive_index = std::move(opened).value();
        if (drive_index) drive_index->interrupt_when(cancel.get());
      } else {
        say("Drive index not used: " + opened.error());
      }
    }
  }

  // The listing's folders advance interleaved on one strand; the grouping runs beside them.
  IndexUse use;
  auto strand = boost::asio::make_strand(executor);
  auto [order, grouping_error, listing_error] =
      co_await boost::asio::experimental::make_parallel_group(
          boost::asio::co_spawn(executor, group_files(channel, grouper, cancel, backlog), boost::asio::deferred),
          boost::asio::co_spawn(strand,
                                list_all(listing, request.folder_ids, cancel, channel, drive_index.get(), mode, events,
                                         request.records.get(), use),
                                boost::asio::deferred))
          .async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
  (void)order;
  if (grouping_error) co_return fail("Processor failed: " + exception_reason(grouping_error));
  if (listing_error) std::rethrow_exception(listing_error);

  if (use.reused) {
    // Nothing changed since the stored result was made: it is the answer (its groups went out).
    emit_progress(events, use.reused_files, use.reused_files, "complete", std::string(complete_message(mode)));
    co_return ScanAnswer{std::move(*use.reused)};
  }

  const std::uint32_t n = counter.load();
  emit_progress(events, n, n, "complete", std::string(complete_message(mode)));

  json::Writer out;
  // Sized once: a large drive's result runs to tens of MB, and growing into it would double that.
  out.reserve(grouper.groups_json_size() + 256);
  out.begin_object();
  out.key("total_files_scanned").number(n);
  out.key("duplicate_groups");
  grouper.write_groups(out);
  out.key("total_duplicates").number(grouper.total_duplicates());
  out.key("wasted_space").number(grouper.wasted_space());
  out.key("scan_mode").string(scan_mode(mode));
  out.key("skipped_folders").number(skipped.load());
  out.end_object();
  ScanAnswer answer{out.take()};
  if (drive_index && whole_drive && !cancel->load(std::memory_order_relaxed)) {
    auto stored = drive_index->save_result(answer.json, utc_now(), scan_mode(mode), use.read_at,
                                           [&grouper](const auto& each) { grouper.for_each_member(each); });
    if (!stored) say("Scan result not kept: " + stored.error());
  }
  co_return answer;
}

}  // namespace dupewise::scan

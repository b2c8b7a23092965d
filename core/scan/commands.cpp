#include "scan/commands.hpp"

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/client.hpp"
#include "index/drive_index.hpp"
#include "index/indexed_listing.hpp"
#include "json/writer.hpp"
#include "scan/scan.hpp"

namespace dupewise::scan {

namespace {

// The stored result of a drive: its time and mode, and either the number of its groups or the
// whole ScanResult.
struct LastScan {
  std::string scanned_at;
  std::string scan_mode;
  std::uint64_t groups = 0;
  std::optional<std::string> result;  // the ScanResult's JSON
};

void write_json(json::Writer& out, const std::optional<LastScan>& last) {
  if (!last) {
    out.null();
    return;
  }
  out.begin_object();
  out.key("scanned_at").string(last->scanned_at);
  out.key("scan_mode").string(last->scan_mode);
  out.key("duplicate_groups").number(last->groups);
  if (last->result) out.key("result").raw(*last->result);
  out.end_object();
}

// The drive the token reads and the folder of the indexes; absent when either cannot be told.
struct IndexPlace {
  std::filesystem::path folder;
  std::string drive_id;
};

runtime::Task<Result<std::optional<IndexPlace>>> index_place(shell::Context& ctx, const std::string& token,
                                                             graph::DriveIds& ids, graph::RetryPolicy retry) {
  auto cache = ctx.platform.cache_dir();
  if (!cache) co_return std::optional<IndexPlace>{};
  http::Client client;
  graph::GraphSession session(ctx.settings.graph_url, client, token, retry);
  auto drive = co_await index::identify_drive(session, token, ids);
  if (!drive) co_return fail(drive.error());
  co_return std::optional<IndexPlace>{IndexPlace{*cache / "drives", drive->id}};
}

// The drive's stored result, with its groups recorded for the removal's checks (each file as it
// was listed) when `records` is given. No index, or none with a result that can be read: nothing.
Result<std::optional<LastScan>> read_last_scan(const IndexPlace& place, ScanRecords* records) {
  auto opened = index::DriveIndex::open_existing(place.folder, place.drive_id);
  if (!opened) return fail(opened.error());
  if (!*opened) return std::optional<LastScan>{};
  auto stored = (*opened)->last_result();
  if (!stored) return std::optional<LastScan>{};
  if (records == nullptr) {
    auto read = (*opened)->read_back(stored->json);
    if (!read) return std::optional<LastScan>{};
    return std::optional<LastScan>{LastScan{stored->scanned_at, stored->mode, read->groups, std::nullopt}};
  }
  // Checked whole before the first group is recorded: the groups of the scan before stay when it
  // cannot be read.
  std::uint32_t number = 0;
  bool started = false;
  auto read = (*opened)->read_back(stored->json, [&](index::StoredGroup&& group) {
    if (!started) {
      records->start();
      started = true;
    }
    for (const auto& file : group.files) records->add(number, file);
    ++number;
  });
  if (!read) return std::optional<LastScan>{};
  if (!started) records->start();
  LastScan last{stored->scanned_at, stored->mode, read->groups, std::move(stored->json)};
  return std::optional<LastScan>{std::move(last)};
}

void register_index_commands(shell::CommandTable& table, const std::shared_ptr<ScanState>& state,
                             graph::RetryPolicy retry) {
  for (const bool open : {false, true}) {
    table.add_async(
        open ? "open_last_scan" : "get_last_scan",
        [state, retry, open](shell::Context& ctx, std::string token) -> runtime::Task<Result<std::optional<LastScan>>> {
          auto place = co_await index_place(ctx, token, *state->drive_ids, retry);
          if (!place) co_return fail(place.error());
          if (!*place) co_return std::optional<LastScan>{};
          if (!open) co_return read_last_scan(**place, nullptr);
          // The records hold one scan's groups or one stored result's, never both.
          if (!state->records->begin_filling(ScanRecords::Filler::stored_result)) {
            co_return fail(std::string(kOpenWhileScanning));
          }
          struct Filling {
            ScanRecords& records;
            ~Filling() { records.end_filling(); }
          } filling{*state->records};
          co_return read_last_scan(**place, state->records.get());
        },
        shell::Required<std::string>{"token"});
  }
  table.add_async(
      "forget_drive_data",
      [state, retry](shell::Context& ctx, std::string token) -> runtime::Task<Result<std::nullptr_t>> {
        auto place = co_await index_place(ctx, token, *state->drive_ids, retry);
        if (!place) co_return fail(place.error());
        if (!*place) co_return nullptr;
        auto forgotten = index::forget_drive((*place)->folder, (*place)->drive_id);
        if (!forgotten) co_return fail(forgotten.error());
        co_return nullptr;
      },
      shell::Required<std::string>{"token"});
}

}  // namespace

void register_scan_commands(shell::CommandTable& table, const std::shared_ptr<ScanState>& state,
                            graph::RetryPolicy retry, const std::shared_ptr<const graph::IssuedTokens>& issued_tokens) {
  // The flag is cleared as the scan is dispatched, so a cancel_scan sent right after the start is
  // never swallowed by the scan's own start.
  auto clear_flag = [state](shell::Context&) { state->cancel_flag->store(false, std::memory_order_relaxed); };
  for (Mode mode : {Mode::quick, Mode::deep}) {
    table.add_async_started(
        mode == Mode::quick ? "quick_scan" : "deep_scan", clear_flag,
        [mode, retry, state, issued_tokens](shell::Context& ctx, std::string token,
                                            std::vector<std::string> folder_ids) {
          Emit emit = [&events = ctx.events](std::string_view event, const std::string& payload) {
            events.emit(event, payload);
          };
          ScanRequest request{mode,          ctx.settings.graph_url, std::move(token), std::move(folder_ids),
                              issued_tokens, state->records};
          if (auto cache = ctx.platform.cache_dir()) request.index_folder = *cache / "drives";
          request.drive_ids = state->drive_ids;
          return run_scan(std::move(request), state->cancel_flag, std::move(emit), retry);
        },
        shell::Required<std::string>{"token"}, shell::Required<std::vector<std::string>>{"folderIds"});
  }
  table.add_sync("cancel_scan", [state](shell::Context&) -> Result<std::nullptr_t> {
    state->cancel_flag->store(true, std::memory_order_relaxed);
    return nullptr;
  });
  for (auto event : {kScanProgress, kDuplicateFound, kDuplicateUpdated}) table.declare_event(std::string(event));
  register_index_commands(table, state, retry);
}

}  // namespace dupewise::scan

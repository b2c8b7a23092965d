#include "scan/commands.hpp"

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "scan/scan.hpp"

namespace dupewise::scan {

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
          ScanRequest request{mode, ctx.settings.graph_url, std::move(token), std::move(folder_ids),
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
}

}  // namespace dupewise::scan

#include "cleanup/commands.hpp"

#include <atomic>
#include <chrono>
#include <utility>

#include "cleanup/remove.hpp"
#include "cleanup/report.hpp"
#include "http/client.hpp"
#include "json/writer.hpp"

namespace dupewise::cleanup {

namespace {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

void add_removal_command(shell::CommandTable& table, std::string name, graph::Removal how,
                         const std::shared_ptr<scan::ScanRecords>& records, const CancelFlag& cancel,
                         graph::RetryPolicy retry, const std::shared_ptr<const graph::IssuedTokens>& issued_tokens) {
  // The flag is cleared as the removal is dispatched, so a cancel_removal sent right after the start
  // is never swallowed by the removal's own start.
  auto clear_flag = [cancel](shell::Context&) { cancel->store(false, std::memory_order_relaxed); };
  table.add_async_started(
      std::move(name), clear_flag,
      [how, records, cancel, retry, issued_tokens](shell::Context& ctx, std::string token, std::vector<std::string> ids)
          -> runtime::Task<Result<std::vector<std::string>>> {
        auto cancelled = [cancel] { return cancel->load(std::memory_order_relaxed); };
        http::Client client;
        graph::SessionHooks hooks;
        hooks.issued_tokens = issued_tokens;
        hooks.cancelled = cancelled;
        graph::GraphSession session(ctx.settings.graph_url, client, std::move(token), retry, std::move(hooks),
                                    kMaxRemovalsInFlight);
        RemovalOptions options;
        options.how = how;
        options.records = records.get();
        options.cancelled = cancelled;
        options.on_failed = [&events = ctx.events](const std::string& id, const std::string& reason) {
          json::Writer out;
          out.begin_object().key("id").string(id).key("reason").string(reason).end_object();
          events.emit(kRemovalFailed, out.take());
        };
        auto removed = co_await remove_items(session, std::move(ids), std::move(options));
        co_return removed;
      },
      shell::Required<std::string>{"token"}, shell::Required<std::vector<std::string>>{"fileIds"});
}

}  // namespace

void register_cleanup_commands(shell::CommandTable& table, const std::shared_ptr<scan::ScanRecords>& records,
                               graph::RetryPolicy retry,
                               const std::shared_ptr<const graph::IssuedTokens>& issued_tokens) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // move_to_trash puts the items into the drive's recycle bin; delete_files removes them for good.
  add_removal_command(table, "delete_files", graph::Removal::permanent, records, cancel, retry, issued_tokens);
  add_removal_command(table, "move_to_trash", graph::Removal::recycle, records, cancel, retry, issued_tokens);
  table.add_sync("cancel_removal", [cancel](shell::Context&) -> Result<std::nullptr_t> {
    cancel->store(true, std::memory_order_relaxed);
    return nullptr;
  });
  table.declare_event(std::string(kRemovalFailed));

  table.add_async(
      "save_csv_report",
      [](shell::Context& ctx, std::string content) -> runtime::Task<Result<std::string>> {
        auto desktop = ctx.platform.desktop_dir();
        if (!desktop) co_return fail("Could not find Desktop: " + desktop.error());
        auto path = write_report(*desktop, content, std::chrono::system_clock::now());
        if (!path) co_return fail(path.error());
        co_return utf8_lossy(path->native());
      },
      shell::Required<std::string>{"content"});
}

}  // namespace dupewise::cleanup

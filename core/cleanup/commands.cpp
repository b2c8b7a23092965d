#include "cleanup/commands.hpp"

#include <chrono>
#include <utility>

#include "cleanup/remove.hpp"
#include "cleanup/report.hpp"
#include "http/client.hpp"

namespace dupewise::cleanup {

namespace {

void add_removal_command(shell::CommandTable& table, std::string name, graph::Removal how, graph::RetryPolicy retry,
                         const std::shared_ptr<const graph::IssuedTokens>& issued_tokens) {
  table.add_async(
      std::move(name),
      [how, retry, issued_tokens](shell::Context& ctx, std::string token,
                                  std::vector<std::string> ids) -> runtime::Task<Result<std::vector<std::string>>> {
        http::Client client;
        graph::SessionHooks hooks;
        hooks.issued_tokens = issued_tokens;
        graph::GraphSession session(ctx.settings.graph_url, client, std::move(token), retry, std::move(hooks),
                                    kMaxRemovalsInFlight);
        auto removed = co_await remove_items(session, std::move(ids), how);
        co_return removed;
      },
      shell::Required<std::string>{"token"}, shell::Required<std::vector<std::string>>{"fileIds"});
}

}  // namespace

void register_cleanup_commands(shell::CommandTable& table, graph::RetryPolicy retry,
                               const std::shared_ptr<const graph::IssuedTokens>& issued_tokens) {
  // move_to_trash puts the items into the drive's recycle bin; delete_files removes them for good.
  add_removal_command(table, "delete_files", graph::Removal::permanent, retry, issued_tokens);
  add_removal_command(table, "move_to_trash", graph::Removal::recycle, retry, issued_tokens);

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

#include "graph/commands.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graph/drive.hpp"
#include "http/client.hpp"

namespace dupewise::graph {

void register_drive_commands(shell::CommandTable& table, RetryPolicy retry,
                             const std::shared_ptr<DriveIds>& drive_ids) {
  table.add_async(
      "get_drive_info",
      [retry, drive_ids](shell::Context& ctx, std::string token) -> runtime::Task<Result<DriveInfo>> {
        http::Client client;
        const std::string key = token;
        GraphSession session(ctx.settings.graph_url, client, std::move(token), retry);
        auto info = co_await get_drive_info(session, ctx.settings.placeholder_email);
        if (info && drive_ids && !info->drive_id.empty()) drive_ids->remember(key, {info->drive_id, info->drive_type});
        co_return info;
      },
      shell::Required<std::string>{"token"});

  table.add_async(
      "list_folders",
      [retry](shell::Context& ctx, std::string token,
              std::optional<std::string> folder_id) -> runtime::Task<Result<std::vector<OneDriveItem>>> {
        http::Client client;
        GraphSession session(ctx.settings.graph_url, client, std::move(token), retry);
        auto items = co_await list_folders(session, std::move(folder_id));
        co_return items;
      },
      shell::Required<std::string>{"token"}, shell::Optional<std::string>{"folderId"});
}

}  // namespace dupewise::graph

/*
 * Registers three asynchronous commands on the command table. Each call builds its own HTTP client
 * and a GraphSession from the token, the settings' Graph address and the retry policy.
 * get_drive_info also records the drive id and type under the token in the shared DriveIds.
 * get_download_url reads one item and answers its download address or null. list_folders hands the
 * optional folder id to list_folders.
 */
#include "graph/commands.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graph/drive.hpp"
#include "http/client.hpp"
#include "json/writer.hpp"

namespace dupewise::graph {

namespace {

// A file's download address, or null.
struct DownloadUrl {
  std::optional<std::string> url;
};
// The result is serialized as a bare string or JSON null, not as an object.
void write_json(json::Writer& out, const DownloadUrl& value) { out.string_or_null(value.url); }

}  // namespace

void register_drive_commands(shell::CommandTable& table, RetryPolicy retry,
                             const std::shared_ptr<DriveIds>& drive_ids) {
  table.add_async(
      "get_drive_info",
      [retry, drive_ids](shell::Context& ctx, std::string token) -> runtime::Task<Result<DriveInfo>> {
        http::Client client;
        // The token is copied as the DriveIds key before it is moved into the session.
        const std::string key = token;
        GraphSession session(ctx.settings.graph_url, client, std::move(token), retry);
        auto info = co_await get_drive_info(session, ctx.settings.placeholder_email);
        // The drive is recorded only on success, with a non-empty drive id and when DriveIds was
        // given.
        if (info && drive_ids && !info->drive_id.empty()) drive_ids->remember(key, {info->drive_id, info->drive_type});
        co_return info;
      },
      shell::Required<std::string>{"token"});

  // A file's download address as Graph gives it now (it lasts about an hour): for a file whose
  // listing gave none, or one too old to use (a result kept in the drive index). Null when Graph
  // names none.
  table.add_async(
      "get_download_url",
      [retry](shell::Context& ctx, std::string token, std::string file_id) -> runtime::Task<Result<DownloadUrl>> {
        // An empty id fails before any request is sent.
        if (file_id.empty()) co_return fail(std::string("fileId is empty"));
        http::Client client;
        GraphSession session(ctx.settings.graph_url, client, std::move(token), retry);
        auto answer = co_await session.get(session.item_url(file_id), kListRequest);
        if (!answer) co_return fail(answer.error());
        // Any status outside 200 to 299 fails with the status in the message.
        if (answer->status < 200 || answer->status > 299) {
          co_return fail(std::string(kListRequest.send_failure) + ": Microsoft Graph answered " +
                         std::to_string(answer->status));
        }
        auto item = decode_drive_item(answer->body);
        if (!item) co_return fail(std::string(kListRequest.body_failure) + ": " + item.error());
        // A folder, a non-file, or an item marked both file and folder answers null rather than
        // failing.
        if (!item->file || item->folder) co_return DownloadUrl{};
        // A file whose item carries no downloadUrl also answers null.
        co_return DownloadUrl{item->downloadUrl};
      },
      shell::Required<std::string>{"token"}, shell::Required<std::string>{"fileId"});

  table.add_async(
      "list_folders",
      [retry](shell::Context& ctx, std::string token,
              std::optional<std::string> folder_id) -> runtime::Task<Result<std::vector<OneDriveItem>>> {
        http::Client client;
        GraphSession session(ctx.settings.graph_url, client, std::move(token), retry);
        // An absent folderId reaches list_folders as nullopt.
        auto items = co_await list_folders(session, std::move(folder_id));
        co_return items;
      },
      shell::Required<std::string>{"token"}, shell::Optional<std::string>{"folderId"});
}

}  // namespace dupewise::graph

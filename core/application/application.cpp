#include "application/application.hpp"

#include "application/app_info.hpp"
#include "application/setup_commands.hpp"
#include "application/window_commands.hpp"
#include "auth/commands.hpp"
#include "cleanup/commands.hpp"
#include "content/commands.hpp"
#include "graph/commands.hpp"
#include "graph/tokens.hpp"
#include "scan/commands.hpp"

namespace dupewise::shell {

CommandTable build_command_table() {
  CommandTable table;
  // The newest access token refresh_token has issued, so that a scan or a removal that outlives its
  // token goes on with the renewed one; never a token of another sign-in.
  auto issued_tokens = std::make_shared<graph::IssuedTokens>();
  register_window_commands(table);
  register_app_info_commands(table);
  register_setup_commands(table);
  auth::TokenEvents token_events;
  token_events.renewed = [issued_tokens](const std::string& token) { issued_tokens->issue(token); };
  token_events.sign_in_ended = [issued_tokens] { issued_tokens->clear(); };
  auth::register_auth_commands(table, token_events);
  // The scans record their groups here; the removals check every request against them.
  auto scan_state = std::make_shared<scan::ScanState>();
  graph::register_drive_commands(table, {}, scan_state->drive_ids);
  cleanup::register_cleanup_commands(table, scan_state->records, {}, issued_tokens);
  content::register_content_commands(table, scan_state->records, {}, issued_tokens);
  scan::register_scan_commands(table, scan_state, {}, issued_tokens);
  return table;
}

Application::Application(Settings settings, Platform& platform, std::size_t threads)
    : settings_(std::move(settings)),
      table_(build_command_table()),
      runtime_(threads),
      context_{settings_, events_, platform, runtime_.executor()} {}

Application::~Application() { runtime_.join(); }

void Application::dispatch(std::string_view name, const boost::json::object& args, Reply reply,
                           std::string_view window) {
  table_.dispatch(context_, name, args, std::move(reply), window);
}

}  // namespace dupewise::shell

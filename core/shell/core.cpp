/*
 * Builds the table of every command, and the Core that owns settings, events, scan state and the
 * runtime, and gives one shared context to each command it dispatches.
 */
#include "shell/core.hpp"

#include "auth/auth.hpp"
#include "cleanup/commands.hpp"
#include "graph/drive.hpp"
#include "scan/scan.hpp"
#include "shell/app_info.hpp"

namespace dupewise::shell {

namespace {

void register_shell_commands(CommandTable& table) {
  table.add_sync("complete_splash", [](Context& ctx) -> Result<std::nullptr_t> {
    ctx.platform.complete_splash();
    return nullptr;
  });
  table.add_sync("exit_app", [](Context& ctx) -> Result<std::nullptr_t> {
    ctx.platform.request_exit();
    return nullptr;
  });
}

}  // namespace

CommandTable build_command_table() {
  CommandTable table;
  register_shell_commands(table);
  register_app_info_commands(table);
  auth::register_auth_commands(table);
  graph::register_drive_commands(table);
  cleanup::register_cleanup_commands(table);
  scan::register_scan_commands(table);
  return table;
}

// context_ refers to settings_, events_, scan_state_ and the executor of runtime_, which are
// declared, and so built, before it.
Core::Core(Settings settings, Platform& platform, std::size_t threads)
    : settings_(std::move(settings)),
      table_(build_command_table()),
      runtime_(threads),
      context_{settings_, events_, platform, scan_state_, runtime_.executor()} {}

// Joining first lets tasks in flight finish before context_ and the members it refers to are
// destroyed.
Core::~Core() { runtime_.join(); }

void Core::dispatch(std::string_view name, const boost::json::object& args, Reply reply) {
  table_.dispatch(context_, name, args, std::move(reply));
}

}  // namespace dupewise::shell

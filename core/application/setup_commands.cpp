#include "application/setup_commands.hpp"

namespace dupewise::shell {

void write_json(json::Writer& out, const SignInSetup& setup) {
  out.begin_object();
  out.key("configured").boolean(setup.configured);
  out.key("settings_file").string(setup.settings_file);
  out.end_object();
}

void register_setup_commands(CommandTable& table) {
  table.add_sync("get_sign_in_setup", [](Context& ctx) -> Result<SignInSetup> {
    return SignInSetup{!ctx.settings.client_id.empty(), ctx.settings.settings_file};
  });
  table.add_sync("start_demo", [](Context& ctx) -> Result<std::nullptr_t> {
    if (auto started = ctx.platform.restart_in_demo(); !started) return fail(started.error());
    return nullptr;
  });
}

}  // namespace dupewise::shell

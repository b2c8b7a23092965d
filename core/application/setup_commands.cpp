/*
 * Registers the commands the sign-in screen uses before any sign-in. One reports whether the
 * settings hold a client id and where the settings file is. One checks a typed client id,
 * normalizes it and writes it into that file. One asks the platform to restart in demo mode. Each
 * runs synchronously against the Context's settings and platform.
 */
#include "application/setup_commands.hpp"

#include <algorithm>
#include <cctype>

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
  // Takes effect at the next start: the running application keeps the settings it started with.
  table.add_sync(
      "save_client_id",
      [](Context& ctx, const std::string& client_id) -> Result<std::string> {
        // Trimmed in two steps: trailing whitespace of any kind, then leading spaces and tabs
        // only, so " ABC\n" becomes "ABC". An all-space input is emptied by the first loop, and
        // erase(0, npos) then leaves it empty.
        std::string id = client_id;
        while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back())) != 0) id.pop_back();
        id.erase(0, id.find_first_not_of(" \t"));
        if (!is_guid(id)) return fail(std::string(kNotAGuid));
        // Lowercased only after the GUID check, so the file holds the lowercase form of an
        // accepted id.
        std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
        const std::string& file = ctx.settings.settings_file;
        if (file.empty()) return fail("There is no settings file: neither XDG_CONFIG_HOME nor HOME is set.");
        if (auto written = write_setting(file, "DUPEWISE_CLIENT_ID", id); !written) return fail(written.error());
        return file;
      },
      Required<std::string>{"clientId"});
  table.add_sync("start_demo", [](Context& ctx) -> Result<std::nullptr_t> {
    if (auto started = ctx.platform.restart_in_demo(); !started) return fail(started.error());
    return nullptr;
  });
}

}  // namespace dupewise::shell

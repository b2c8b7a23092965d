// Build-time defaults, each overridable at start by the user's settings file and, above that, by
// the environment.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "runtime/result.hpp"

namespace dupewise {

// A secret text: it has no stream or format support, so it cannot reach a log by accident. Use
// reveal() only where the secret is sent.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string value) : value_(std::move(value)) {}
  const std::string& reveal() const { return value_; }
  bool empty() const { return value_.empty(); }

 private:
  std::string value_;
};

struct Settings {
  std::string graph_url;     // DUPEWISE_GRAPH_URL, no trailing slash
  std::string login_url;     // DUPEWISE_LOGIN_URL
  std::string geo_url;       // DUPEWISE_GEO_URL; get_region asks base + "/json/"
  std::string client_id;     // DUPEWISE_CLIENT_ID; empty: no Microsoft app configured
  Secret client_secret;      // DUPEWISE_CLIENT_SECRET
  std::string redirect_uri;  // DUPEWISE_REDIRECT_URI
  std::string placeholder_email;
  std::string settings_file;  // the settings file looked at (it may not exist); empty when none

  // The build's defaults.
  static Settings defaults();
  // Defaults overridden by the variables present in `env` (name -> value). A service address that
  // is neither https nor http to a loopback host is refused with a message naming the variable.
  static Result<Settings> load(const std::map<std::string, std::string>& env);
  // load() over the settings file's values with the process environment's on top (the environment
  // wins). The file is $XDG_CONFIG_HOME/dupewise/settings.ini, or ~/.config/dupewise/settings.ini.
  static Result<Settings> from_environment();
};

// The settings file: lines NAME=VALUE with the names of the DUPEWISE_* variables, blank lines and
// comments starting with '#' or ';'. Spaces around the name and the value are dropped, and one pair
// of double quotes around the value. An unknown name or a line without '=' fails with the file's
// name and the line number. A value is never part of a message.
Result<std::map<std::string, std::string>> parse_settings_file(std::string_view text, std::string_view file_name);

// Reads the settings file at `path`: no values when it does not exist. A file that holds
// DUPEWISE_CLIENT_SECRET must not be readable or writable by group or others (mode 0600 or
// stricter), or it is refused.
Result<std::map<std::string, std::string>> read_settings_file(const std::string& path);

// Sets `name` (one of the DUPEWISE_* settings) to `value` in the settings file at `path`: the first
// line of that name is replaced and later ones dropped, or the line is added at the end; every
// other line is kept as it was. The file is written whole into a new file beside it (mode 0600,
// synced) that then takes its place, so a crash leaves the old file or the new one, never half of
// one; its folder is made (mode 0700) when missing. A value with a line break is refused. The error
// names the file and the failed step, never the value.
Status write_setting(const std::string& path, std::string_view name, std::string_view value);

// True for a GUID in its 36-character text form: 8-4-4-4-12 hexadecimal digits (either case).
bool is_guid(std::string_view text);

// Where the settings file is: $XDG_CONFIG_HOME/dupewise/settings.ini when XDG_CONFIG_HOME is an
// absolute path, else $HOME/.config/dupewise/settings.ini; empty when neither is known.
std::string settings_file_path(const char* xdg_config_home, const char* home);

// True for https, or http whose host is localhost, 127.0.0.0/8 or [::1].
bool is_allowed_service_url(std::string_view url);

}  // namespace dupewise

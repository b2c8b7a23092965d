// Build-time defaults, each overridable at start from the environment.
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

  // The build's defaults.
  static Settings defaults();
  // Defaults overridden by the variables present in `env` (name -> value). A service address that
  // is neither https nor http to a loopback host is refused with a message naming the variable.
  static Result<Settings> load(const std::map<std::string, std::string>& env);
  // load() over the process environment.
  static Result<Settings> from_environment();
};

// True for https, or http whose host is localhost, 127.0.0.0/8 or [::1].
bool is_allowed_service_url(std::string_view url);

}  // namespace dupewise

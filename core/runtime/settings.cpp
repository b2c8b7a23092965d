#include "runtime/settings.hpp"

#include <boost/url/parse.hpp>
#include <cstdlib>

extern char** environ;  // NOLINT(readability-redundant-declaration)

#ifndef DUPEWISE_DEFAULT_CLIENT_ID
#define DUPEWISE_DEFAULT_CLIENT_ID ""
#endif
#ifndef DUPEWISE_DEFAULT_CLIENT_SECRET
#define DUPEWISE_DEFAULT_CLIENT_SECRET ""
#endif
#ifndef DUPEWISE_DEFAULT_REDIRECT_URI
#define DUPEWISE_DEFAULT_REDIRECT_URI "https://corvane.com/auth/app/callback.php"
#endif
#ifndef DUPEWISE_PLACEHOLDER_EMAIL
#define DUPEWISE_PLACEHOLDER_EMAIL "unknown@dupewise.invalid"
#endif

namespace dupewise {

namespace {

// The host as an address, never as a name to look up: "localhost", an IPv4 address in 127.0.0.0/8
// in its four-decimal form, or the IPv6 loopback. Anything else (127.0.0.256, 127.1, 0x7f.0.0.1)
// would reach a resolver, which could then receive a bearer token over plain http.
bool is_loopback_host(const boost::urls::url_view& url) {
  switch (url.host_type()) {
    case boost::urls::host_type::ipv4: return url.host_ipv4_address().to_bytes()[0] == 127;
    case boost::urls::host_type::ipv6: return url.host_ipv6_address().is_loopback();
    case boost::urls::host_type::name: return url.encoded_host() == "localhost";
    default: return false;
  }
}

std::string without_trailing_slash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

bool is_allowed_service_url(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed || !parsed->has_authority() || parsed->host().empty()) return false;
  if (parsed->has_userinfo() || parsed->has_query() || parsed->has_fragment()) return false;
  // Boost.URL 1.81 reads "http://127.0.0.1.evil.com/" as the host 127.0.0.1 followed by the path
  // ".evil.com/", where curl would ask DNS for the whole name: refuse what the two read differently.
  if (!parsed->encoded_path().empty() && !parsed->encoded_path().starts_with('/')) return false;
  const std::string scheme(parsed->scheme());
  if (scheme == "https") return true;
  return scheme == "http" && is_loopback_host(*parsed);
}

Settings Settings::defaults() {
  Settings s;
  s.graph_url = "https://graph.microsoft.com/v1.0";
  s.login_url = "https://login.microsoftonline.com";
  s.geo_url = "https://ipapi.co";
  s.client_id = DUPEWISE_DEFAULT_CLIENT_ID;
  s.client_secret = Secret(DUPEWISE_DEFAULT_CLIENT_SECRET);
  s.redirect_uri = DUPEWISE_DEFAULT_REDIRECT_URI;
  s.placeholder_email = DUPEWISE_PLACEHOLDER_EMAIL;
  return s;
}

Result<Settings> Settings::load(const std::map<std::string, std::string>& env) {
  Settings s = defaults();
  auto take = [&](const char* name, std::string& field) {
    if (auto it = env.find(name); it != env.end()) field = it->second;
  };
  struct Service {
    const char* variable;
    std::string* field;
  };
  for (Service service : {Service{"DUPEWISE_GRAPH_URL", &s.graph_url}, Service{"DUPEWISE_LOGIN_URL", &s.login_url},
                          Service{"DUPEWISE_GEO_URL", &s.geo_url}}) {
    take(service.variable, *service.field);
    *service.field = without_trailing_slash(*service.field);
    if (!is_allowed_service_url(*service.field)) {
      return fail(std::string(service.variable) + " must be an https address, or http to a loopback host (got \"" +
                  *service.field + "\")");
    }
  }
  take("DUPEWISE_CLIENT_ID", s.client_id);
  take("DUPEWISE_REDIRECT_URI", s.redirect_uri);
  if (auto it = env.find("DUPEWISE_CLIENT_SECRET"); it != env.end()) s.client_secret = Secret(it->second);
  if (!s.redirect_uri.empty() && !boost::urls::parse_absolute_uri(s.redirect_uri)) {
    return fail("DUPEWISE_REDIRECT_URI must be an absolute address");
  }
  return s;
}

Result<Settings> Settings::from_environment() {
  std::map<std::string, std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (!text.starts_with("DUPEWISE_")) continue;
    auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return load(env);
}

}  // namespace dupewise

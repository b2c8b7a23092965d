/*
 * Builds Settings from build-time defaults, then the user's settings file, then DUPEWISE_*
 * environment variables, checking each service address and the redirect address. The file is
 * parsed line by line into a name-to-value map, refused when it holds the client secret and others
 * may read it, and rewritten one setting at a time through a synced temporary file renamed over
 * it. from_environment runs the chain: path lookup, file read, environment overlay, then load.
 */
#include "runtime/settings.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/url/parse.hpp>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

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

// The only names a settings file may hold or write_setting may set; any other DUPEWISE_*
// environment variable is simply never looked up by load.
constexpr std::array<std::string_view, 6> kFileNames{"DUPEWISE_GRAPH_URL",     "DUPEWISE_LOGIN_URL",
                                                     "DUPEWISE_GEO_URL",       "DUPEWISE_CLIENT_ID",
                                                     "DUPEWISE_CLIENT_SECRET", "DUPEWISE_REDIRECT_URI"};

std::string_view trimmed(std::string_view text) {
  // Only spaces, tabs and carriage returns count as blanks, so a CRLF line loses its '\r'; a line
  // of blanks alone yields an empty view.
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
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
  // A variable present with an empty value still overwrites the default; only an absent one keeps
  // it.
  auto take = [&](const char* name, std::string& field) {
    if (auto it = env.find(name); it != env.end()) field = it->second;
  };
  struct Service {
    const char* variable;
    std::string* field;
  };
  // Each address loses its trailing slashes before the check, so the check and every later use see
  // the same text; the first bad one stops loading.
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
  // An empty redirect address is let through; a non-empty one only has to parse as absolute, with
  // no scheme or host rule.
  if (!s.redirect_uri.empty() && !boost::urls::parse_absolute_uri(s.redirect_uri)) {
    return fail("DUPEWISE_REDIRECT_URI must be an absolute address");
  }
  return s;
}

Result<std::map<std::string, std::string>> parse_settings_file(std::string_view text, std::string_view file_name) {
  std::map<std::string, std::string> values;
  // Every physical line is counted, blank and comment lines included, so the numbers in messages
  // start at 1 and match the file.
  std::size_t number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++number;
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    const std::string where = std::string(file_name) + ", line " + std::to_string(number);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return fail(where + ": expected NAME=VALUE");
    const std::string_view name = trimmed(line.substr(0, eq));
    std::string_view value = trimmed(line.substr(eq + 1));
    if (std::find(kFileNames.begin(), kFileNames.end(), name) == kFileNames.end()) {
      std::string known;
      for (auto n : kFileNames) known.append(known.empty() ? "" : ", ").append(n);
      std::string message = where;
      message.append(": unknown setting \"").append(name).append("\" (known: ").append(known).append(")");
      return fail(message);
    }
    // Only a matching outer pair is removed: "abc" in quotes becomes abc, while a value that is a
    // single quote character stays as it is.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // A name given twice keeps its last value.
    values[std::string(name)] = std::string(value);
  }
  return values;
}

Result<std::map<std::string, std::string>> read_settings_file(const std::string& path) {
  struct stat info {};
  // A missing file, or a path part that is not a folder, means no settings rather than an error;
  // the same stat result feeds the mode check below.
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::map<std::string, std::string>{};
    return fail("Cannot read " + path + ": " + std::strerror(errno));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("Cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  auto values = parse_settings_file(text.str(), path);
  if (!values) return values;
  // A client secret readable by other users of the machine is refused, as ssh refuses such a key.
  if (values->contains("DUPEWISE_CLIENT_SECRET") && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return fail(path + " holds DUPEWISE_CLIENT_SECRET and other users may read it: run chmod 600 " + path);
  }
  return values;
}

bool is_guid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Hyphens sit at indices 8, 13, 18 and 23 (8+1+4+1+4+1+4+1+12 = 36); every other position must
    // be a hexadecimal digit.
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : std::isxdigit(static_cast<unsigned char>(text[i])) == 0) return false;
  }
  return true;
}

Status write_setting(const std::string& path, std::string_view name, std::string_view value) {
  if (std::find(kFileNames.begin(), kFileNames.end(), name) == kFileNames.end()) {
    return fail("Unknown setting " + std::string(name));
  }
  // Refusing line breaks keeps the new entry to the single line written below.
  if (value.find_first_of("\r\n") != std::string_view::npos) return fail("A setting's value is one line");
  const auto failed = [&path](std::string_view step) {
    return fail("Cannot " + std::string(step) + " " + path + ": " + std::strerror(errno));
  };

  std::string old_text;
  // A file that does not exist starts from empty text; any other failure to open it stops before
  // anything is written.
  if (std::ifstream in(path, std::ios::binary); in) {
    std::ostringstream text;
    text << in.rdbuf();
    old_text = text.str();
  } else if (errno != ENOENT) {
    return failed("read");
  }

  // The new text: every line as it was, but the lines of `name`.
  std::string text;
  bool written = false;
  std::string_view rest = old_text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    // Each line keeps its own newline, or none at the end, so lines copied unchanged keep their
    // exact bytes, CRLF included.
    const std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    rest.remove_prefix(line.size());
    const std::string_view content = trimmed(line.substr(0, line.find_first_of("\r\n")));
    const auto eq = content.find('=');
    // A commented-out line naming the setting is kept; only an active line whose trimmed name
    // before '=' equals `name` matches.
    const bool ours = !content.empty() && content.front() != '#' && content.front() != ';' &&
                      eq != std::string_view::npos && trimmed(content.substr(0, eq)) == name;
    if (!ours) {
      text.append(line);
    } else if (!written) {
      text.append(name).append("=").append(value).append("\n");
      written = true;
    }
  }
  if (!written) {
    // When the old text ends without a newline, one is added so the new entry starts on its own
    // line.
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
    text.append(name).append("=").append(value).append("\n");
  }

  const auto slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    const std::string folder = path.substr(0, slash);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail("Cannot make the folder " + folder + ": " + ec.message());
  }
  std::string temporary = path + ".XXXXXX";
  // The temporary sits in the same folder as the target, so the rename below stays on one file
  // system and swaps the file in one step.
  const int fd = ::mkstemp(temporary.data());  // made with mode 0600
  if (fd < 0) return failed("write");
  const auto abandon = [&](std::string_view step) {
    // The error is built before close and unlink run, so their errno cannot replace the failed
    // step's.
    auto error = failed(step);
    ::close(fd);
    ::unlink(temporary.c_str());
    return error;
  };
  // Sets owner read and write explicitly, so the mode does not rest on what mkstemp chose.
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) return abandon("protect");
  // write may store fewer bytes than asked: the loop resumes where it stopped, retries after a
  // signal, and treats a zero-byte write as failure so it cannot spin.
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return abandon("write");
    done += static_cast<std::size_t>(n);
  }
  // Syncing before the rename puts the data on disk before the name points at it, so a crash
  // cannot leave the new name with missing contents.
  if (::fsync(fd) != 0) return abandon("write");
  if (::close(fd) != 0) {
    auto error = failed("write");
    ::unlink(temporary.c_str());
    return error;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    auto error = failed("replace");
    ::unlink(temporary.c_str());
    return error;
  }
  return success();
}

std::string settings_file_path(const char* xdg_config_home, const char* home) {
  // A relative or empty XDG_CONFIG_HOME is ignored and HOME is tried; a relative HOME yields no
  // path.
  if (xdg_config_home != nullptr && xdg_config_home[0] == '/') {
    return std::string(xdg_config_home) + "/dupewise/settings.ini";
  }
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/dupewise/settings.ini";
  return {};
}

Result<Settings> Settings::from_environment() {
  const std::string file = settings_file_path(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
  std::map<std::string, std::string> env;
  if (!file.empty()) {
    auto values = read_settings_file(file);
    if (!values) return fail(values.error());
    env = std::move(values).value();
  }
  // Only entries starting with DUPEWISE_ are copied, and insert_or_assign lets each replace the
  // file's value of the same name.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (!text.starts_with("DUPEWISE_")) continue;
    auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    env.insert_or_assign(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  auto settings = load(env);
  // The path is recorded only on success, and also when the file did not exist.
  if (settings) settings->settings_file = file;
  return settings;
}

}  // namespace dupewise

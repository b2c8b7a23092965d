/*
 * Decides what the GTK web view may load and run. Application URLs map to asset paths and content
 * types, a content security policy limits sources, and each navigation is allowed, refused or sent
 * to the default handler. A random token ties the bridge together: bridge_script embeds it in the
 * page, and the page sends it with every message. read_bridge_message refuses messages without it,
 * and event delivery passes it to the page's deliver function, which ignores any other token.
 */
#include "desktop/common/page_policy.hpp"

#include <array>
#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>
#include <random>

#include "json/writer.hpp"

namespace dupewise::shell::gtk {

namespace {

// ASCII only; other bytes pass through unchanged.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view extension_of(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // "a/b.tar.gz" gives "gz"; "dir.v2/file" gives nothing, since the dot comes before the last
  // slash.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

}  // namespace

std::optional<std::string> origin_of(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return std::nullopt;
  std::string origin = lower(parsed->scheme()) + "://" + lower(parsed->encoded_host());
  if (parsed->has_port()) origin += ":" + std::string(parsed->port());
  return origin;
}

Result<std::string> asset_path_of(std::string_view url, std::string_view app_origin) {
  auto parsed = boost::urls::parse_uri(url);
  auto origin = origin_of(url);
  if (!parsed || !origin || *origin != app_origin) return fail("not an address of the application's pages");
  std::string path;
  for (auto segment : parsed->encoded_segments()) {
    // Empty segments are skipped, so "/a//b" reads as "a/b".
    if (segment.empty()) continue;
    const std::string decoded = segment.decode();
    // The checks run after decoding, so "%2e%2e" or "%2F" cannot climb out of the assets or add a
    // level.
    if (decoded == "." || decoded == ".." || decoded.find('/') != std::string::npos ||
        decoded.find('\\') != std::string::npos || decoded.find('\0') != std::string::npos) {
      return fail("invalid asset path");
    }
    if (!path.empty()) path += '/';
    path += decoded;
  }
  if (path.empty() || parsed->encoded_path().ends_with("/")) path += path.empty() ? "index.html" : "/index.html";
  return path;
}

std::string_view content_type_for(std::string_view path) {
  // The match ignores case, so "LOGO.PNG" is image/png.
  const std::string ext = lower(extension_of(path));
  struct Type {
    std::string_view ext, type;
  };
  static constexpr std::array<Type, 18> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
      {"map", "application/json"},
  }};
  for (const auto& t : kTypes) {
    if (t.ext == ext) return t.type;
  }
  // Used for unknown and missing extensions.
  return "application/octet-stream";
}

// Previews read pictures, media and text from the download addresses Graph hands out (https; the
// fake services on loopback when asked), so those sources may be https.
std::string content_security_policy(bool allow_loopback) {
  // Loopback sources are added to images, media and connections only.
  const std::string loopback = allow_loopback ? " http://127.0.0.1:* http://localhost:*" : "";
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob: https:" +
         loopback + "; media-src 'self' blob: https:" + loopback +
         "; font-src 'self' data:; connect-src 'self' https:" + loopback +
         "; frame-src https:; child-src https:; "
         "object-src 'none'; base-uri 'none'; form-action 'none'";
}

bool is_external_link(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return false;
  const std::string scheme = lower(parsed->scheme());
  if (scheme == "mailto") return true;
  return (scheme == "http" || scheme == "https") && parsed->has_authority() && !parsed->encoded_host().empty();
}

NavigationDecision decide_navigation(std::string_view url, std::string_view app_origin, bool main_frame) {
  auto origin = origin_of(url);
  if (origin && *origin == app_origin) return NavigationDecision::allow;
  if (!main_frame) {
    // Subframes may also load any https address; the scheme is compared without regard to case.
    if (lower(url.substr(0, std::min<std::size_t>(url.size(), 6))) == "https:") return NavigationDecision::allow;
    if (url == "about:blank" || url == "about:srcdoc") return NavigationDecision::allow;
    return NavigationDecision::refuse;
  }
  // A main frame that leaves the application's origin is never shown in place: http, https and
  // mailto go to the default handler, and anything else is refused.
  return is_external_link(url) ? NavigationDecision::open_externally : NavigationDecision::refuse;
}

// Four random 32-bit words, each written as eight hex digits from the lowest nibble up, give 32
// characters.
std::string random_token() {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = device();
    for (int j = 0; j < 8; ++j) {
      token.push_back(kHex[word & 0xF]);
      word >>= 4;
    }
  }
  return token;
}

std::string bridge_script(std::string_view token, std::string_view app_origin, bool demo) {
  std::string script = "(() => {\n  const token = ";
  // Values are written as JSON string literals, which JavaScript reads as strings.
  json::append_quoted(script, token);
  script += ";\n  const appOrigin = ";
  json::append_quoted(script, app_origin);
  script += ";\n  const demo = ";
  script += demo ? "true" : "false";
  // The page part runs only in the top window on the application's origin, and defines both
  // globals as non-writable and non-configurable. deliver answers -1 for another token, 0 when no
  // listener has the event, and otherwise the number of listeners called. It loops over a copy, so
  // a listener may unsubscribe during delivery, and a listener that throws is logged without
  // stopping the rest.
  script += R"JS(;
  if (window.top !== window || location.protocol + "//" + location.host !== appOrigin) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.dupewise;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const listeners = new Map();
  const invoke = (cmd, args) =>
    post({ token, cmd: String(cmd), args: args === undefined || args === null ? {} : args });
  const listen = (event, fn) => {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = { fn };
    listeners.get(name).add(entry);
    return () => {
      const set = listeners.get(name);
      if (set) set.delete(entry);
    };
  };
  const deliver = (given, name, payload) => {
    if (given !== token) return -1;
    const set = listeners.get(name);
    if (!set) return 0;
    const value = JSON.parse(payload);
    let called = 0;
    for (const entry of Array.from(set)) {
      try {
        entry.fn(value);
      } catch (error) {
        console.error(error);
      }
      called += 1;
    }
    return called;
  };
  Object.defineProperty(window, "__DUPEWISE__", {
    value: Object.freeze({ invoke, listen, demo }),
    writable: false,
    configurable: false,
  });
  Object.defineProperty(window, "__DUPEWISE_DELIVER__", { value: deliver, writable: false, configurable: false });
})();
)JS";
  return script;
}

std::string_view event_delivery_body() {
  // The body expects token, name and payload in scope, and answers -1 when the bridge was never
  // defined.
  return "const deliver = window.__DUPEWISE_DELIVER__;\n"
         "return typeof deliver === 'function' ? deliver(token, name, payload) : -1;";
}

Result<BridgeMessage> read_bridge_message(std::string_view json, std::string_view token) {
  boost::system::error_code ec;
  auto value = boost::json::parse(json, ec);
  // Text that does not parse and JSON that is not an object get the same refusal.
  const auto* object = ec ? nullptr : value.if_object();
  if (object == nullptr) return fail("Refused: the message is not a bridge request");
  const auto* given = object->if_contains("token");
  if (given == nullptr || !given->is_string() || given->get_string() != token) {
    return fail("Refused: the message does not come from the application's page");
  }
  const auto* cmd = object->if_contains("cmd");
  if (cmd == nullptr || !cmd->is_string()) return fail("Refused: the message names no command");
  BridgeMessage message;
  message.command = std::string(cmd->get_string());
  // Missing or null args leave the message's default args; any other non-object is refused.
  if (const auto* args = object->if_contains("args"); args != nullptr && !args->is_null()) {
    if (!args->is_object()) return fail("Command arguments must be a JSON object");
    message.args = args->get_object();
  }
  return message;
}

}  // namespace dupewise::shell::gtk

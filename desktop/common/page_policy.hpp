// What the windows' web views may load, run and send: the application's own origin, the headers of
// served pages, the bridge script and the check of its messages. Free of GTK so that it can be
// tested alone.
#pragma once

#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/result.hpp"

namespace dupewise::shell::gtk {

// The scheme and origin from which the embedded page assets are served.
inline constexpr std::string_view kAssetScheme = "dupewise-app";
inline constexpr std::string_view kAssetOrigin = "dupewise-app://app";
// Name of the script message handler the bridge script posts to.
inline constexpr std::string_view kMessageHandler = "dupewise";

// "scheme://host[:port]" of an absolute URL with an authority, scheme and host in lower case;
// nothing otherwise.
std::optional<std::string> origin_of(std::string_view url);

// The asset path of a URL of the application's origin ("dupewise-app://app/assets/x.js?v=1" ->
// "assets/x.js"; the root -> "index.html"). Refuses other origins, ".." segments and escapes
// that decode to a separator.
Result<std::string> asset_path_of(std::string_view url, std::string_view app_origin);

// Content-Type for an asset path, from its extension.
std::string_view content_type_for(std::string_view path);

// The Content-Security-Policy of served pages. Frames may load https: only; images and media
// https: too, and the loopback services when `allow_loopback` (demo and development).
std::string content_security_policy(bool allow_loopback);

enum class NavigationDecision {
  allow,            // the application's own origin, or an https frame
  open_externally,  // a link away from the page: the system's default handler gets it
  refuse,
};
// `main_frame`: the navigation replaces the top-level page.
NavigationDecision decide_navigation(std::string_view url, std::string_view app_origin, bool main_frame);

// http, https or mailto: what a link may hand to the system's default handler.
bool is_external_link(std::string_view url);

// A fresh random token of 32 hex digits.
std::string random_token();

// The user script injected into the top frame of the application's pages: defines
// window.__DUPEWISE__ {invoke, listen, demo} and the event entry point, with `token` in its
// closure. Only pages of `app_origin` get the bridge.
std::string bridge_script(std::string_view token, std::string_view app_origin, bool demo);

// The function body the shell runs (with the arguments `token`, `name` and `payload`) to hand an
// event to a page; it answers the number of listeners called, or -1 without a bridge.
std::string_view event_delivery_body();

struct BridgeMessage {
  std::string command;
  boost::json::object args;
};
// Reads a message posted by the bridge script: {"token", "cmd", "args"}. Refused unless the token
// is this launch's.
Result<BridgeMessage> read_bridge_message(std::string_view json, std::string_view token);

}  // namespace dupewise::shell::gtk

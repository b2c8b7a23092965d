/*
 * Carries out the core's platform requests over a Desktop. These are closing the splash, exiting,
 * answering a second launch or opened URLs with auth events, and the window operations a page
 * names with the shell prefix. checked_open_target decides what open_url may hand to the default
 * handler.
 */
#include "shell/desktop.hpp"

#include <boost/url/parse.hpp>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "shell/url_callback.hpp"

namespace dupewise::shell {

void DesktopPlatform::complete_splash() {
  desktop_.close(kSplashWindow);
  desktop_.show(kMainWindow);
  desktop_.focus(kMainWindow);
}

void DesktopPlatform::request_exit() {
  if (!desktop_.quit()) {
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit skips exit handlers and stream flushing, so stdout and stderr are flushed by hand
    // first.
    std::_Exit(0);
  }
}

void handle_second_launch(Desktop& desktop, const Events& events, const std::vector<std::string>& arguments) {
  desktop.show(kMainWindow);
  desktop.focus(kMainWindow);
  for (const auto& code : codes_from_arguments(arguments)) emit_auth_callback(events, code);
}

void handle_opened_urls(Desktop& desktop, const Events& events, const std::vector<std::string>& urls) {
  auto codes = codes_from_opened_urls(urls);
  // When there are no codes, nothing is focused or emitted.
  if (!codes) return;
  desktop.focus(kMainWindow);
  for (const auto& code : *codes) emit_auth_callback(events, code);
}

bool is_shell_operation(std::string_view name) { return name.starts_with(kShellOperationPrefix); }

Result<std::string> checked_open_target(std::string_view target) {
  // An absolute path is accepted only if it exists. The error_code form of exists() does not
  // throw, and an error counts as absent.
  if (target.starts_with("/")) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::path(target), ec)) {
      return fail("Cannot open " + std::string(target) + ": no such file or folder");
    }
    return std::string(target);
  }
  auto url = boost::urls::parse_uri(target);
  if (!url) return fail("Cannot open " + std::string(target) + ": not an absolute URL or path");
  const std::string scheme(url->scheme());
  std::string lower;
  // ASCII lower-casing lets "HTTPS" or "MailTo" match.
  for (char c : scheme) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  if (lower == "mailto") return std::string(target);
  // http and https also need a non-empty host, so "http:x" is refused.
  if ((lower == "http" || lower == "https") && url->has_authority() && !url->host().empty()) {
    return std::string(target);
  }
  return fail("Cannot open " + std::string(target) + ": only http, https and mailto addresses may be opened");
}

Answer run_shell_operation(Desktop& desktop, std::string_view window, std::string_view name,
                           const boost::json::object& args) {
  // std::min keeps substr from throwing when the name is shorter than the prefix.
  const std::string_view operation = name.substr(std::min(name.size(), kShellOperationPrefix.size()));
  if (operation == "minimize") {
    desktop.minimize(window);
  } else if (operation == "toggle_maximize") {
    desktop.toggle_maximize(window);
  } else if (operation == "start_dragging") {
    desktop.start_dragging(window);
  } else if (operation == "close") {
    desktop.close(window);
  } else if (operation == "open_url") {
    auto url = detail::read_arg(name, args, Required<std::string>{"url"});
    if (!url) return fail(url.error());
    auto target = checked_open_target(*url);
    if (!target) return fail(target.error());
    if (auto opened = desktop.open_with_default_handler(*target); !opened) return fail(opened.error());
  } else {
    return fail("Command " + std::string(name) + " not found");
  }
  // Success answers the JSON text null.
  return std::string("null");
}

}  // namespace dupewise::shell

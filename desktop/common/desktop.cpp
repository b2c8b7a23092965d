/*
 * Implements DesktopPlatform's splash, bring-to-front and exit operations over a Desktop. It also
 * holds the handlers that turn a second launch's arguments or opened URLs into auth events.
 */
#include "desktop/common/desktop.hpp"

#include <cstdio>
#include <cstdlib>

#include "desktop/common/url_callback.hpp"

namespace dupewise::shell {

void DesktopPlatform::complete_splash() {
  desktop_.close(kSplashWindow);
  desktop_.show(kMainWindow);
  desktop_.focus(kMainWindow);
}

void DesktopPlatform::bring_to_front() {
  desktop_.show(kMainWindow);
  desktop_.focus(kMainWindow);
}

void DesktopPlatform::request_exit() {
  if (!desktop_.quit()) {
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit skips exit handlers and flushing, hence the flushes before it.
    std::_Exit(0);
  }
}

void handle_second_launch(Desktop& desktop, const Events& events, const std::vector<std::string>& arguments) {
  desktop.show(kMainWindow);
  desktop.focus(kMainWindow);
  for (const auto& code : codes_from_arguments(arguments)) emit_auth_callback(events, code);
  // Errors are emitted after all the codes.
  for (const auto& error : errors_from_arguments(arguments)) emit_auth_error(events, error);
}

void handle_opened_urls(Desktop& desktop, const Events& events, const std::vector<std::string>& urls) {
  auto codes = codes_from_opened_urls(urls);
  // A list that yields no codes also emits no errors.
  if (!codes) return;
  desktop.focus(kMainWindow);
  for (const auto& code : *codes) emit_auth_callback(events, code);
  for (const auto& error : errors_from_opened_urls(urls)) emit_auth_error(events, error);
}

}  // namespace dupewise::shell

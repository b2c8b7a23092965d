/*
 * Registers the window-level commands and decides what a page may open outside the application.
 * The sync commands and window operations pass straight to the Platform, and the operations
 * receive the label of the calling window. shell:open_url first runs its argument through
 * checked_open_target and hands only an accepted target to the default handler. The two sign-in
 * events are declared here so that pages may listen for them.
 */
#include "application/window_commands.hpp"

#include <boost/url/parse.hpp>
#include <filesystem>
#include <system_error>

namespace dupewise::shell {

Result<std::string> checked_open_target(std::string_view target) {
  // A leading slash means a local path, accepted only when it exists. With the error_code
  // overload, a failure to check makes exists return false, so that case is refused too.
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
  // The scheme is lowercased for ASCII letters only, so "HTTPS" and "Https" both match. The
  // returned target keeps its original case.
  for (char c : scheme) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  if (lower == "mailto") return std::string(target);
  if ((lower == "http" || lower == "https") && url->has_authority() && !url->host().empty()) {
    return std::string(target);
  }
  return fail("Cannot open " + std::string(target) + ": only http, https and mailto addresses may be opened");
}

void register_window_commands(CommandTable& table) {
  table.add_sync("complete_splash", [](Context& ctx) -> Result<std::nullptr_t> {
    ctx.platform.complete_splash();
    return nullptr;
  });
  table.add_sync("exit_app", [](Context& ctx) -> Result<std::nullptr_t> {
    ctx.platform.request_exit();
    return nullptr;
  });

  table.add_window_operation("shell:minimize", [](Context& ctx, std::string_view window) -> Result<std::nullptr_t> {
    ctx.platform.minimize(window);
    return nullptr;
  });
  table.add_window_operation("shell:toggle_maximize",
                             [](Context& ctx, std::string_view window) -> Result<std::nullptr_t> {
                               ctx.platform.toggle_maximize(window);
                               return nullptr;
                             });
  table.add_window_operation("shell:start_dragging",
                             [](Context& ctx, std::string_view window) -> Result<std::nullptr_t> {
                               ctx.platform.start_dragging(window);
                               return nullptr;
                             });
  table.add_window_operation("shell:close", [](Context& ctx, std::string_view window) -> Result<std::nullptr_t> {
    ctx.platform.close(window);
    return nullptr;
  });
  table.add_window_operation(
      "shell:open_url",
      [](Context& ctx, std::string_view, const std::string& url) -> Result<std::nullptr_t> {
        auto target = checked_open_target(url);
        if (!target) return fail(target.error());
        if (auto opened = ctx.platform.open_with_default_handler(*target); !opened) return fail(opened.error());
        return nullptr;
      },
      Required<std::string>{"url"});

  table.declare_event(std::string(kAuthCallbackEvent));
  table.declare_event(std::string(kAuthErrorEvent));
}

}  // namespace dupewise::shell

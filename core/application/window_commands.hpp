// The commands of the windows themselves: the splash's end, the exit, and the operations a page
// may ask of its own window ("shell:minimize", "shell:toggle_maximize", "shell:start_dragging",
// "shell:close", "shell:open_url"). Each goes to the Platform; a platform without windows ignores
// them.
#pragma once

#include <string>
#include <string_view>

#include "bridge/bridge.hpp"
#include "runtime/result.hpp"

namespace dupewise::shell {

// The event that carries a sign-in code delivered through the URL scheme.
inline constexpr std::string_view kAuthCallbackEvent = "auth-callback";
// A sign-in that came back without a code: {"error", "description"} ("access_denied": cancelled).
inline constexpr std::string_view kAuthErrorEvent = "auth-error";

void register_window_commands(CommandTable& table);

// What the pages may open outside: an http, https or mailto URL, or the absolute path of an
// existing file or folder. Answers the target unchanged or the reason it is refused.
Result<std::string> checked_open_target(std::string_view target);

}  // namespace dupewise::shell

// The user's desktop folder and the application's state folder on Linux.
#pragma once

#include <filesystem>

#include "runtime/result.hpp"

namespace dupewise::shell {

// The desktop folder as the XDG user-dirs configuration names it ($HOME/Desktop by default).
Result<std::filesystem::path> xdg_desktop_dir();

// The application's records: $XDG_STATE_HOME/dupewise, by default ~/.local/state/dupewise (a relative
// XDG_STATE_HOME is ignored, as the XDG rules say).
Result<std::filesystem::path> xdg_state_dir();
// $XDG_CACHE_HOME/dupewise (an absolute XDG_CACHE_HOME), else ~/.cache/dupewise.
Result<std::filesystem::path> xdg_cache_dir();

}  // namespace dupewise::shell

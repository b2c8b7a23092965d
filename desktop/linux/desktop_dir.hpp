// The user's desktop folder on Linux.
#pragma once

#include <filesystem>

#include "runtime/result.hpp"

namespace dupewise::shell {

// The desktop folder as the XDG user-dirs configuration names it ($HOME/Desktop by default).
Result<std::filesystem::path> xdg_desktop_dir();

}  // namespace dupewise::shell

/*
 * Finds the user's desktop, cache and state folders from the XDG environment variables and the
 * user-dirs file, falling back to fixed folders under HOME. Each function fails only when it needs
 * HOME and HOME is unset or empty.
 */
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "desktop/linux/desktop_dir.hpp"

namespace dupewise::shell {

namespace {

// Expands the value of XDG_DESKTOP_DIR from user-dirs.dirs: "$HOME/..." or an absolute path.
std::optional<std::filesystem::path> from_user_dirs(const std::filesystem::path& config_home, const std::string& home) {
  // A missing file leaves the stream failed, so the loop never runs and the result is nothing.
  std::ifstream in(config_home / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    constexpr std::string_view key = "XDG_DESKTOP_DIR=";
    if (!line.starts_with(key)) continue;
    std::string value = line.substr(key.size());
    // One pair of surrounding quotes is stripped: "\"$HOME/Desk\"" becomes "$HOME/Desk", then home
    // + "/Desk".
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.starts_with("$HOME")) return std::filesystem::path(home + value.substr(5));
    // A relative value is skipped and later lines are still read; the first usable line wins.
    if (value.starts_with("/")) return std::filesystem::path(value);
  }
  return std::nullopt;
}

}  // namespace

Result<std::filesystem::path> xdg_desktop_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return fail("HOME is not set");
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty XDG_CONFIG_HOME is ignored in favour of ~/.config.
  std::filesystem::path config_home =
      (config != nullptr && *config == '/') ? std::filesystem::path(config) : std::filesystem::path(home) / ".config";
  if (auto dir = from_user_dirs(config_home, home)) return *dir;
  return std::filesystem::path(home) / "Desktop";
}

Result<std::filesystem::path> xdg_cache_dir() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  // Checked before HOME, so an absolute XDG_CACHE_HOME works even when HOME is unset.
  if (cache != nullptr && *cache == '/') return std::filesystem::path(cache) / "dupewise";
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return fail("HOME is not set");
  return std::filesystem::path(home) / ".cache" / "dupewise";
}

Result<std::filesystem::path> xdg_state_dir() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && *state == '/') return std::filesystem::path(state) / "dupewise";
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return fail("HOME is not set");
  return std::filesystem::path(home) / ".local" / "state" / "dupewise";
}

}  // namespace dupewise::shell

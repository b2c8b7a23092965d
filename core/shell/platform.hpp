// The platform seam: everything the core needs from the operating system and the desktop shell.
// The GTK backend (Linux) and the headless backend of dupewise-cli implement it; a macOS backend
// takes the same place.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/result.hpp"

namespace dupewise::shell {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Blocking calls; run them off the UI thread. Errors are the store's description.
  virtual Result<std::optional<std::string>> get(std::string_view name) = 0;
  virtual Status set(std::string_view name, std::string_view value) = 0;
  virtual Status remove(std::string_view name) = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // complete_splash: close the splash window, then show and focus the main window.
  virtual void complete_splash() = 0;
  // exit_app: end the application with status 0 (queued to the event loop where there is one).
  virtual void request_exit() = 0;
  // The user's desktop folder; the error is the platform's reason.
  virtual Result<std::filesystem::path> desktop_dir() = 0;
  // The operating system's credential store (the Secret Service on Linux, the Keychain on macOS).
  virtual CredentialStore& credential_store() = 0;
};

// The desktop folder as the XDG user-dirs configuration names it ($HOME/Desktop by default).
Result<std::filesystem::path> xdg_desktop_dir();

}  // namespace dupewise::shell

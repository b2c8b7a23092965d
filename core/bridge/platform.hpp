// The platform seam: everything the core needs from the operating system and the desktop shell.
// The desktop backends (GTK on Linux; a macOS one would take the same place) and the headless
// platform of dupewise-cli implement it.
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
  // The folder for the application's own lasting records ($XDG_STATE_HOME/dupewise on Linux,
  // ~/Library/Application Support/Dupewise on macOS); not created here. None by default.
  virtual Result<std::filesystem::path> state_dir() { return fail("no folder for the application's records"); }
  // The folder for what the application can make again (its drive indexes): $XDG_CACHE_HOME/dupewise
  // on Linux, ~/Library/Caches/Dupewise on macOS; not created here. None by default.
  virtual Result<std::filesystem::path> cache_dir() { return fail("no folder for the application's cache"); }

  // Window operations on the window labelled `window` (the one whose page sent the command).
  // Carried out on the UI thread in the order asked; an absent window is skipped and failures are
  // ignored. A platform without windows does nothing.
  virtual void minimize(std::string_view /*window*/) {}
  virtual void toggle_maximize(std::string_view /*window*/) {}
  // Moves the window with the pointer while its button stays pressed.
  virtual void start_dragging(std::string_view /*window*/) {}
  virtual void close(std::string_view /*window*/) {}
  // Shows the main window and brings it in front of the others (a sign-in came back from the
  // browser). A platform without windows does nothing.
  virtual void bring_to_front() {}
  // Opens a target already checked (an http, https or mailto URL, or an existing path) with the
  // system's default handler; the error is the platform's reason. Without a desktop: nothing.
  virtual Status open_with_default_handler(std::string_view /*target*/) { return success(); }
  // start_demo: end this instance and start the application again against the demo's services.
  // The error is the reason it cannot; a platform without the desktop application cannot.
  virtual Status restart_in_demo() { return fail("The demo runs in the desktop application: start dupewise --demo"); }
};

}  // namespace dupewise::shell

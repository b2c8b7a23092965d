// The desktop seam below the core: the windows, the second-launch and URL-open deliveries, and the
// shell operations a page may ask of its own window. A backend (GTK on Linux; a macOS one would
// take the same place) implements Desktop; everything here above it is platform-independent.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/events.hpp"
#include "bridge/platform.hpp"
#include "runtime/result.hpp"

namespace dupewise::shell {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kSplashWindow = "splashscreen";

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Window operations by window label. Callable from any thread: they are carried out on the UI
  // thread, in the order asked. An absent window is skipped and failures are ignored.
  virtual void show(std::string_view window) = 0;
  virtual void focus(std::string_view window) = 0;
  virtual void close(std::string_view window) = 0;
  virtual void minimize(std::string_view window) = 0;
  virtual void toggle_maximize(std::string_view window) = 0;
  // Moves the window with the pointer while its button stays pressed.
  virtual void start_dragging(std::string_view window) = 0;

  // Opens a target already checked by checked_open_target() with the system's default handler.
  virtual Status open_with_default_handler(std::string_view target) = 0;
  // Queues the end of the event loop with exit status 0; false when it cannot be queued.
  virtual bool quit() = 0;
  virtual Result<std::filesystem::path> desktop_dir() = 0;
  virtual Result<std::filesystem::path> state_dir() = 0;
  virtual Result<std::filesystem::path> cache_dir() = 0;
  virtual CredentialStore& credential_store() = 0;
  // Ends this instance and starts the application again in its demo; the error is the reason it
  // cannot (a backend without the demo's files, or one already in the demo).
  virtual Status restart_in_demo() { return fail("This application has no demo"); }
};

// The core's Platform over a Desktop.
class DesktopPlatform final : public Platform {
 public:
  explicit DesktopPlatform(Desktop& desktop) : desktop_(desktop) {}
  // Closes the splash window, then shows and focuses the main window.
  void complete_splash() override;
  // Queues the quit; ends the process at once with status 0 when it cannot be queued.
  void request_exit() override;
  Result<std::filesystem::path> desktop_dir() override { return desktop_.desktop_dir(); }
  Result<std::filesystem::path> state_dir() override { return desktop_.state_dir(); }
  Result<std::filesystem::path> cache_dir() override { return desktop_.cache_dir(); }
  CredentialStore& credential_store() override { return desktop_.credential_store(); }
  void minimize(std::string_view window) override { desktop_.minimize(window); }
  void toggle_maximize(std::string_view window) override { desktop_.toggle_maximize(window); }
  void start_dragging(std::string_view window) override { desktop_.start_dragging(window); }
  void close(std::string_view window) override { desktop_.close(window); }
  // Shows and focuses the main window.
  void bring_to_front() override;
  Status open_with_default_handler(std::string_view target) override {
    return desktop_.open_with_default_handler(target);
  }
  Status restart_in_demo() override { return desktop_.restart_in_demo(); }

 private:
  Desktop& desktop_;
};

// Second-launch handler: shows and focuses the main window, then emits `auth-callback` for each
// callback URL among the arguments. The working directory is not used.
void handle_second_launch(Desktop& desktop, const Events& events, const std::vector<std::string>& arguments);

// URL-open handler: ignores the whole list when any element is not a valid absolute URL;
// otherwise focuses the main window (without showing it) and emits `auth-callback` for each
// callback URL, in list order.
void handle_opened_urls(Desktop& desktop, const Events& events, const std::vector<std::string>& urls);

}  // namespace dupewise::shell

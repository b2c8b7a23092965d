// The desktop application on GTK 3 and WebKitGTK: the single-instance guard, the two windows with
// their web views, the page assets, the bridge transport and the URL deliveries.
#pragma once

#include <string>

#include "runtime/settings.hpp"

namespace dupewise::shell::gtk {

inline constexpr const char* kApplicationId = "com.corvane.dupewise";

struct LaunchOptions {
  // Demo mode (fake services): the page shows it.
  bool demo = false;
  // Where the demo's services are (fake_services.py and its sample drive); start_demo starts
  // them when this instance becomes the running one and points the settings at them (demo mode).
  std::string demo_dir;
  bool start_demo = false;
  // Development switches, honoured only in builds with DUPEWISE_UI_DEV: serve the page from a
  // folder or from a dev server instead of the embedded assets, and trace the bridge (commands,
  // refusals, events and the pages' console) to the standard streams.
  std::string ui_dir;
  std::string ui_url;
  bool trace = false;
};

struct RunOutcome {
  int status = 0;
  // The page asked for the demo: the caller starts the application again with --demo. This
  // instance has already left the session bus, so the new one becomes the running instance.
  bool restart_in_demo = false;
};

// Runs the application until it ends. A second launch hands its arguments to the running instance
// and answers status 0 at once.
RunOutcome run_application(int argc, char** argv, Settings settings, LaunchOptions options);

}  // namespace dupewise::shell::gtk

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
  // Development switches, honoured only in builds with DUPEWISE_UI_DEV: serve the page from a
  // folder or from a dev server instead of the embedded assets, and trace the bridge (commands,
  // refusals, events and the pages' console) to the standard streams.
  std::string ui_dir;
  std::string ui_url;
  bool trace = false;
};

// Runs the application until it ends and answers the process's exit status. A second launch hands
// its arguments to the running instance and answers 0 at once.
int run_application(int argc, char** argv, Settings settings, LaunchOptions options);

}  // namespace dupewise::shell::gtk

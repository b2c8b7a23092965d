// dupewise: the desktop application (GTK 3 and WebKitGTK).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "desktop/linux/gtk_application.hpp"
#include "http/client.hpp"
#include "runtime/settings.hpp"

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  auto settings = dupewise::Settings::from_environment();
  if (!settings) {
    std::fprintf(stderr, "dupewise: %s\n", settings.error().c_str());
    return 2;
  }
  dupewise::http::global_init();

  dupewise::shell::gtk::LaunchOptions options;
  options.demo = environment("DUPEWISE_DEMO") == "1";
  // Development switches; a release build ignores them.
  options.ui_dir = environment("DUPEWISE_UI_DIR");
  options.ui_url = environment("DUPEWISE_UI_URL");
  options.trace = environment("DUPEWISE_TRACE") == "1";

  const int status = dupewise::shell::gtk::run_application(argc, argv, std::move(settings).value(), options);
  // Running scans and requests are abandoned, not joined.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

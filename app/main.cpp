// dupewise: the desktop application (GTK 3 and WebKitGTK).
//
//   dupewise [--demo] [corvane-dupewise:URL]    dupewise --version
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/linux/gtk_application.hpp"
#include "http/client.hpp"
#include "runtime/settings.hpp"

#ifndef DUPEWISE_VERSION
#define DUPEWISE_VERSION "0.0.0"
#endif
#ifndef DUPEWISE_DEMO_DIR
#define DUPEWISE_DEMO_DIR ""
#endif

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Starts this executable again as the demo; returns only when that fails.
int restart_as_demo(const char* program) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::string self = "/proc/self/exe";
  std::vector<char*> args{const_cast<char*>(program), const_cast<char*>("--demo"), nullptr};
  ::execv(self.c_str(), args.data());
  std::fprintf(stderr, "dupewise: cannot start the demo: %s\n", std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  dupewise::shell::gtk::LaunchOptions options;
  options.demo_dir = DUPEWISE_DEMO_DIR;
  // Options of this launch are taken out; the other arguments go on to the application (a second
  // launch hands them to the running instance).
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--version") {
      std::printf("dupewise %s\n", DUPEWISE_VERSION);
      return 0;
    }
    if (arg == "--demo") {
      options.start_demo = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  rest.push_back(nullptr);

  auto settings = dupewise::Settings::from_environment();
  if (!settings) {
    std::fprintf(stderr, "dupewise: %s\n", settings.error().c_str());
    return 2;
  }
  dupewise::http::global_init();

  options.demo = environment("DUPEWISE_DEMO") == "1";
  // Development switches; a release build ignores them.
  options.ui_dir = environment("DUPEWISE_UI_DIR");
  options.ui_url = environment("DUPEWISE_UI_URL");
  options.trace = environment("DUPEWISE_TRACE") == "1";

  const auto outcome = dupewise::shell::gtk::run_application(static_cast<int>(rest.size()) - 1, rest.data(),
                                                             std::move(settings).value(), options);
  if (outcome.restart_in_demo) return restart_as_demo(argv[0]);
  // Running scans and requests are abandoned, not joined.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(outcome.status);
}

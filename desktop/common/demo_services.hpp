// The demo: the application against local stand-ins for Microsoft Graph, the identity platform and
// the geolocation service (fake_services.py with its sample drive), started by the application
// itself and serving on the loopback interface only.
#pragma once

#include <sys/types.h>

#include <string>

#include "runtime/result.hpp"
#include "runtime/settings.hpp"

namespace dupewise::shell {

// The demo's Microsoft app: registered with the fake services as a public client, unknown to
// Microsoft.
inline constexpr const char* kDemoClientId = "00000000-0000-4000-8000-00000000d3e0";

struct DemoServices {
  pid_t pid = -1;
  int port = 0;
  int stdout_fd = -1;  // kept open so that the services never write into a closed pipe
};

// True when `dir` holds the demo's services (fake_services.py).
bool has_demo_files(const std::string& dir);

// Starts `python3 -B <dir>/fake_services.py --port 0 --sample --parent-pid <this process>` (no
// bytecode is written beside the files) and waits up to `timeout_ms` for its "PORT <n>" line. The
// services end by themselves when this process is gone. The error says what failed.
Result<DemoServices> start_demo_services(const std::string& dir, int timeout_ms = 15000);

// Ends the services and waits for them.
void stop_demo_services(DemoServices& services);

// `base` pointed at the services on `port`, with the demo's Microsoft app and no client secret.
Settings demo_settings(Settings base, int port);

}  // namespace dupewise::shell

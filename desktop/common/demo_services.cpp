/*
 * Starts the demo's Python services as a child process and learns their port from the first line
 * they print. It stops them with SIGTERM and a wait, and points settings at them.
 * start_demo_services returns a DemoServices that owns the child's pid and the read end of its
 * stdout. stop_demo_services ends and reaps the child, and every failure after the spawn calls it
 * too.
 */
#include "desktop/common/demo_services.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <vector>

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace dupewise::shell {

namespace {

constexpr const char* kServicesScript = "fake_services.py";

// The port in a first line "PORT <n>", or 0.
int port_of(const std::string& line) {
  // "PORT 8080" gives 8080. "PORT " alone, a non-digit or a value past 65535 gives 0, which
  // callers treat as no port.
  if (!line.starts_with("PORT ")) return 0;
  int port = 0;
  for (char c : line.substr(5)) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + (c - '0');
    // Checking after each digit keeps int from overflowing on a long run of digits.
    if (port > 65535) return 0;
  }
  return port;
}

}  // namespace

bool has_demo_files(const std::string& dir) {
  struct stat info {};
  return !dir.empty() && ::stat((dir + "/" + kServicesScript).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Result<DemoServices> start_demo_services(const std::string& dir, int timeout_ms) {
  if (!has_demo_files(dir)) return fail("The demo's files are not installed (looked in " + dir + ")");
  std::array<int, 2> pipe_fds{-1, -1};
  // O_CLOEXEC keeps both ends out of the child, except the write end duplicated onto its stdout,
  // since dup2 clears the flag on the copy.
  if (::pipe2(pipe_fds.data(), O_CLOEXEC) != 0)
    return fail(std::string("Cannot start the demo: ") + std::strerror(errno));

  const std::string script = dir + "/" + kServicesScript;
  const std::string parent = std::to_string(::getpid());
  std::vector<std::string> args{"python3", "-B", script, "--port", "0", "--sample", "--parent-pid", parent};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // argv points into the strings of args, so args must live until the spawn.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  pid_t pid = -1;
  // posix_spawnp searches PATH and returns its error number instead of setting errno.
  const int spawned = ::posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return fail(std::string("Cannot start the demo (python3): ") + std::strerror(spawned));
  }

  DemoServices services{pid, 0, pipe_fds[0]};
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (line.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      stop_demo_services(services);
      return fail("The demo's services did not report a port in time");
    }
    pollfd watch{services.stdout_fd, POLLIN, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    std::array<char, 64> buffer{};
    // A ready of 0 means the poll timed out; the next round then fails on the deadline.
    const ssize_t got = ready > 0 ? ::read(services.stdout_fd, buffer.data(), buffer.size()) : 0;
    if (ready > 0 && got <= 0) {
      stop_demo_services(services);
      return fail("The demo's services ended before they reported a port");
    }
    if (got > 0) line.append(buffer.data(), static_cast<std::size_t>(got));
  }
  services.port = port_of(line.substr(0, line.find('\n')));
  if (services.port == 0) {
    stop_demo_services(services);
    return fail("The demo's services reported no port");
  }
  return services;
}

void stop_demo_services(DemoServices& services) {
  if (services.pid > 0) {
    ::kill(services.pid, SIGTERM);
    int status = 0;
    while (::waitpid(services.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Resetting the fields makes a second call do nothing.
    services.pid = -1;
  }
  if (services.stdout_fd >= 0) {
    ::close(services.stdout_fd);
    services.stdout_fd = -1;
  }
}

Settings demo_settings(Settings base, int port) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  base.graph_url = origin + "/v1.0";
  base.login_url = origin;
  base.geo_url = origin;
  // A public client, as a desktop build with its own registration: no secret, a loopback redirect.
  base.client_id = kDemoClientId;
  base.client_secret = Secret();
  return base;
}

}  // namespace dupewise::shell

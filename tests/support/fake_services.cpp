/*
 * Starts a Python fake of the remote services as a child process, learns its port from the first
 * line it prints, and then drives it over HTTP control endpoints with libcurl; it also runs the
 * CLI binary with piped standard streams and a deadline. Spawning goes through posix_spawn, with
 * small RAII helpers owning the pipes, the argv/envp arrays, the file actions and the attributes.
 * The FakeServices constructor makes a temporary state directory, spawns the server and waits for
 * "PORT <n>". stop() ends the child, and the destructor also deletes that directory. Every control
 * method funnels through control(), and control_json() wraps it with JSON serialization and
 * parsing.
 */
#include "support/fake_services.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#ifndef DUPEWISE_SOURCE_DIR
#error "DUPEWISE_SOURCE_DIR must name the source tree"
#endif
#ifndef DUPEWISE_CLI_PATH
// With no path compiled in, the empty string makes run_cli report the CLI as not built instead of
// trying to spawn it.
#define DUPEWISE_CLI_PATH ""
#endif

// The process environment is the base that environment_with merges overrides into for each child.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace dupewise::test_support {

namespace {

using Clock = std::chrono::steady_clock;

std::runtime_error failure(const std::string& what) { return std::runtime_error("fake services: " + what); }

// Must run right after the failing call, before anything else can overwrite errno.
std::string errno_text(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

// argv / envp arrays over owned strings.
class CStrings {
 public:
  // pointers_ points into the strings of items_ and ends with nullptr, as the spawn calls expect;
  // items_ is never modified afterwards, so the pointers stay valid.
  explicit CStrings(std::vector<std::string> items) : items_(std::move(items)) {
    for (auto& item : items_) pointers_.push_back(item.data());
    pointers_.push_back(nullptr);
  }
  char* const* get() { return pointers_.data(); }

 private:
  std::vector<std::string> items_;
  std::vector<char*> pointers_;
};

// Overrides win over inherited values, and entries without '=' are dropped; emplace keeps the
// first of duplicate names. Example: environ PATH=/bin with override {PATH: /x} yields "PATH=/x".
// Output is sorted by name because of std::map.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& overrides) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    if (eq != std::string_view::npos) merged.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  for (const auto& [name, value] : overrides) merged[name] = value;
  std::vector<std::string> lines;
  lines.reserve(merged.size());
  for (const auto& [name, value] : merged) lines.push_back(name + "=" + value);
  return lines;
}

// Both ends are O_CLOEXEC, so only the descriptors dup2'd onto 0/1/2 by the file actions survive
// into a child, because dup2 targets do not inherit the flag.
struct Pipe {
  int read_end = -1;
  int write_end = -1;

  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw failure(errno_text("pipe2"));
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void close_read() {
    if (read_end >= 0) ::close(read_end);
    read_end = -1;
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
  // Hands ownership to the caller, so the destructor no longer closes that descriptor.
  int release_read() { return std::exchange(read_end, -1); }
};

// Spawned children start with no blocked signals and default handling of the ones used to end
// them, whatever this process has set up.
class SpawnAttributes {
 public:
  // A child inherits ignored signals across exec. Resetting SIGTERM, SIGINT and SIGPIPE to default
  // means stop()'s SIGTERM and broken pipes end the child even if this process ignores them.
  SpawnAttributes() {
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal_number : {SIGTERM, SIGINT, SIGPIPE}) sigaddset(&defaults, signal_number);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// write() to a pipe whose reader is gone, without the process-wide SIGPIPE: the signal is blocked
// in this thread for the call and a pending one is consumed.
ssize_t write_without_sigpipe(int fd, const char* data, size_t size) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  ssize_t sent = ::write(fd, data, size);
  // Saved because sigtimedwait and pthread_sigmask may change errno before it is restored for the
  // caller.
  int saved = errno;
  if (sent < 0 && saved == EPIPE) {
    timespec zero{0, 0};
    // A zero timeout only polls: it consumes any SIGPIPE the failed write left pending, so
    // unblocking afterwards does not deliver it.
    while (sigtimedwait(&pipe_only, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved;
  return sent;
}

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  void dup_to(int fd, int target) { posix_spawn_file_actions_adddup2(&actions_, fd, target); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Uses the shell convention for signal deaths, e.g. SIGKILL (9) gives 137. Any other status, such
// as a stopped child, gives -1.
int exit_status(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

// Waits up to `limit` for the child; true when it has ended (status stored).
bool wait_for(pid_t pid, std::chrono::milliseconds limit, int& status) {
  const auto deadline = Clock::now() + limit;
  while (true) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    // ECHILD means the child was already reaped, which counts as ended, but then status is left
    // untouched. Otherwise it polls every 5 ms until the deadline.
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// curl_global_init must run before the first curl_easy_init; call_once makes repeated FakeServices
// constructions do it only once.
void ensure_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl write callback: returning the full byte count tells curl every byte was taken, and a
// smaller value would abort the transfer.
size_t append_body(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Percent-encodes each byte outside the unreserved set, keeping '/' so paths stay readable.
// Example: "a b/c" becomes "a%20b/c". Multibyte UTF-8 characters are encoded byte by byte.
std::string form_query_value(std::string_view text) {
  std::string out;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

FakeServices::FakeServices(FakeOptions options) {
  ensure_curl();
  // mkdtemp replaces the XXXXXX suffix in place, so pattern becomes the created directory's path.
  std::string pattern = (std::filesystem::temp_directory_path() / "dupewise-state-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw failure("mkdtemp failed");
  state_home_ = pattern;
  // -S: the fake needs only the standard library, so site packages are not even looked at.
  std::vector<std::string> args = {"python3",
                                   "-S",
                                   std::string(DUPEWISE_SOURCE_DIR) + "/tools/fake_services.py",
                                   "--port",
                                   "0",
                                   "--parent-pid",
                                   std::to_string(::getpid())};
  // Port 0 lets the server pick a free port, which it reports on its first line.
  args.push_back(options.sample ? "--sample" : "--no-sample");
  if (!options.generate.empty()) {
    args.push_back("--generate");
    args.push_back(options.generate);
  }
  if (options.delay_ms > 0) {
    args.push_back("--delay-ms");
    args.push_back(std::to_string(options.delay_ms));
  }
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());

  Pipe out;
  SpawnActions actions;
  // Only stdout is captured; stderr stays inherited, which is why failures point to the server's
  // standard error.
  actions.dup_to(out.write_end, STDOUT_FILENO);
  CStrings argv(std::move(args));
  // PYTHONUNBUFFERED makes the PORT line arrive as soon as it is printed, instead of sitting in
  // Python's output buffer.
  CStrings envp(environment_with({{"PYTHONDONTWRITEBYTECODE", "1"}, {"PYTHONUNBUFFERED", "1"}}));
  SpawnAttributes attributes;
  // posix_spawnp searches PATH for python3. rc is an error number itself, not something set in
  // errno.
  int rc = ::posix_spawnp(&pid_, "python3", actions.get(), attributes.get(), argv.get(), envp.get());
  if (rc != 0) throw failure(std::string("cannot start python3: ") + std::strerror(rc));
  // The parent must drop its write end, or read would never return 0 when the server exits.
  out.close_write();
  stdout_fd_ = out.release_read();

  // The first line, "PORT <n>", says it is listening. Loading a large drive may take a while.
  std::string line;
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd watch{stdout_fd_, POLLIN, 0};
    // poll gets the milliseconds left before the 120-second deadline, and a return of 0 means it
    // expired without data.
    if (left <= 0 || ::poll(&watch, 1, static_cast<int>(left)) == 0) {
      stop();
      throw failure("no PORT line within 120 s");
    }
    char buffer[256];
    // A chunk may hold more than the first line; anything after the first newline is discarded by
    // the resize below.
    ssize_t got = ::read(stdout_fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      stop();
      throw failure("the server ended before it listened (see its standard error above)");
    }
    line.append(buffer, static_cast<size_t>(got));
  }
  line.resize(line.find('\n'));
  // "PORT 8080" gives 8080. "PORT x" parses to 0 and is rejected like a missing prefix.
  if (line.rfind("PORT ", 0) != 0 || (port_ = std::atoi(line.c_str() + 5)) <= 0) {
    stop();
    throw failure("unexpected first line \"" + line + "\"");
  }
}

FakeServices::~FakeServices() {
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(state_home_, ignored);
}

// Resets pid_ and stdout_fd_ to -1, so repeated calls from constructor failure paths and the
// destructor are harmless.
void FakeServices::stop() noexcept {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // The server gets 5 seconds after SIGTERM before SIGKILL and a blocking reap.
    if (!wait_for(pid_, std::chrono::seconds(5), status)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  stdout_fd_ = -1;
}

std::string FakeServices::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string FakeServices::graph_url() const { return base_url() + "/v1.0"; }
std::string FakeServices::login_url() const { return base_url(); }
std::string FakeServices::geo_url() const { return base_url(); }

// Points the CLI at the fake and keeps loopback traffic off proxies under both spellings. The XDG
// directories live under the temporary directory, so the destructor removes that state.
std::map<std::string, std::string> FakeServices::environment() const {
  return {{"DUPEWISE_GRAPH_URL", graph_url()},       {"DUPEWISE_LOGIN_URL", login_url()},
          {"DUPEWISE_GEO_URL", geo_url()},           {"no_proxy", "127.0.0.1,localhost"},
          {"NO_PROXY", "127.0.0.1,localhost"},       {"XDG_STATE_HOME", state_home_},
          {"XDG_CACHE_HOME", state_home_ + "/cache"}};
}

std::string FakeServices::control(std::string_view method, std::string_view path, std::string_view json_body) const {
  std::string url = base_url();
  url += path.starts_with("/") ? std::string(path) : "/_control/" + std::string(path);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) throw failure("curl_easy_init failed");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
  headers.reset(curl_slist_append(headers.release(), "Content-Type: application/json"));
  // An empty "Expect:" header stops curl from sending Expect: 100-continue and waiting before
  // sending a body.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  const std::string method_text(method);
  std::string answer;
  char error[CURL_ERROR_SIZE] = {};
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method_text.c_str());
  // Keeps curl from using signals for its timeouts, which matters when tests run threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // "*" bypasses any proxy set in the environment for every host.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 600L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  if (!json_body.empty()) {
    // POSTFIELDS does not copy the data, so json_body must stay alive until curl_easy_perform
    // returns. The size is given explicitly because a string_view need not be null-terminated.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, json_body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body.size()));
  } else if (method_text == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    throw failure(method_text + " " + url + ": " + (error[0] != '\0' ? error : curl_easy_strerror(code)));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // An HTTP error status is thrown with the response body, so the fake's explanation reaches the
  // test output.
  if (status >= 400) throw failure(method_text + " " + url + " answered " + std::to_string(status) + ": " + answer);
  return answer;
}

boost::json::value FakeServices::control_json(std::string_view method, std::string_view path,
                                              const boost::json::value& body) const {
  // A null body sends no body, which lets control() treat a bodiless GET as a plain GET.
  std::string text = body.is_null() ? std::string() : boost::json::serialize(body);
  std::string answer = control(method, path, text);
  boost::system::error_code ec;
  boost::json::value parsed = boost::json::parse(answer, ec);
  // Only the first 200 characters of a non-JSON answer go into the message.
  if (ec) throw failure(std::string(path) + " did not answer JSON: " + answer.substr(0, 200));
  return parsed;
}

// Uses control() directly, so the answer is not required to be JSON.
void FakeServices::reset() const { control("POST", "reset"); }

boost::json::value FakeServices::load_drive(const boost::json::value& tree) const {
  return control_json("POST", "drive", tree);
}

boost::json::value FakeServices::generate(int folders, int files, double dupes, int seed) const {
  boost::json::value spec = {{"folders", folders}, {"files", files}, {"dupes", dupes}, {"seed", seed}};
  return control_json("POST", "generate", spec);
}

void FakeServices::canned(std::string_view method, std::string_view path, const boost::json::array& answers) const {
  boost::json::value spec = {{"method", method}, {"path", path}, {"responses", answers}};
  control_json("POST", "canned", spec);
}

// Wraps the single answer in a one-element array for the list overload.
void FakeServices::canned(std::string_view method, std::string_view path, const boost::json::object& answer) const {
  boost::json::array answers;
  answers.push_back(answer);
  canned(method, path, answers);
}

void FakeServices::set_delay_ms(double ms) const {
  boost::json::value spec = {{"ms", ms}};
  control_json("POST", "delay", spec);
}

void FakeServices::set_page_size(std::string_view folder_id, std::optional<int> size) const {
  boost::json::object spec;
  spec["folder_id"] = folder_id;
  // An empty optional is sent as JSON null.
  spec["size"] = size ? boost::json::value(*size) : boost::json::value(nullptr);
  control_json("POST", "page_size", spec);
}

void FakeServices::set_tokens(const std::vector<std::string>& valid, const std::vector<std::string>& invalid) const {
  boost::json::array valid_json(valid.begin(), valid.end());
  boost::json::array invalid_json(invalid.begin(), invalid.end());
  boost::json::value spec = {{"valid", valid_json}, {"invalid", invalid_json}};
  control_json("POST", "tokens", spec);
}

void FakeServices::set_geo(int status, std::string_view body) const {
  boost::json::value spec = {{"status", status}, {"body", body}};
  control_json("POST", "geo", spec);
}

void FakeServices::configure(const boost::json::object& settings) const { control_json("POST", "config", settings); }

void FakeServices::add_code(std::string_view code, const boost::json::object& checks) const {
  // The code overwrites any "code" key already present in checks.
  boost::json::object spec = checks;
  spec["code"] = code;
  control_json("POST", "codes", spec);
}

void FakeServices::release_stalled() const { control("POST", "release"); }

boost::json::array FakeServices::requests() const {
  // at() and as_array() throw if the answer lacks a "requests" array.
  return control_json("GET", "requests").as_object().at("requests").as_array();
}

void FakeServices::clear_requests() const { control("DELETE", "requests"); }

boost::json::object FakeServices::stats() const { return control_json("GET", "stats").as_object(); }

std::string FakeServices::item_id(std::string_view path) const {
  // Example: "/Docs/a b.txt" gives "item?path=/Docs/a%20b.txt". It is relative, so it is sent
  // under /_control/.
  std::string query = "item?path=" + form_query_value(path);
  return std::string(control_json("GET", query).as_object().at("id").as_string());
}

std::vector<std::string> FakeServices::recycle_bin() const {
  std::vector<std::string> ids;
  // Keep the answer alive while walking it: a range-for over a member of a temporary would not.
  const boost::json::value answer = control_json("GET", "recycle_bin");
  for (const auto& item : answer.as_object().at("items").as_array()) {
    ids.emplace_back(item.as_object().at("id").as_string());
  }
  return ids;
}

std::string cli_path() { return DUPEWISE_CLI_PATH; }

// A missing binary or a failed spawn is reported in result.err and returned, not thrown.
CliResult run_cli(const std::vector<std::string>& args, std::string_view stdin_text,
                  const std::map<std::string, std::string>& env, std::chrono::milliseconds timeout) {
  CliResult result;
  const std::string program = cli_path();
  if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
    result.err = "run_cli: dupewise-cli is not built (\"" + program + "\")";
    return result;
  }
  Pipe in;
  Pipe out;
  Pipe err;
  SpawnActions actions;
  actions.dup_to(in.read_end, STDIN_FILENO);
  actions.dup_to(out.write_end, STDOUT_FILENO);
  actions.dup_to(err.write_end, STDERR_FILENO);
  std::vector<std::string> argv_items = {program};
  argv_items.insert(argv_items.end(), args.begin(), args.end());
  CStrings argv(std::move(argv_items));
  CStrings envp(environment_with(env));
  pid_t pid = -1;
  SpawnAttributes attributes;
  int rc = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.get(), envp.get());
  if (rc != 0) {
    result.err = std::string("run_cli: cannot start dupewise-cli: ") + std::strerror(rc);
    return result;
  }
  // Closing the child's ends here makes the output pipes reach EOF once the child exits, and lets
  // the child see EOF on stdin when the parent closes its write end.
  in.close_read();
  out.close_write();
  err.close_write();
  ::fcntl(in.write_end, F_SETFL, ::fcntl(in.write_end, F_GETFL) | O_NONBLOCK);

  // Feed standard input and drain both outputs together, so that no pipe fills up and blocks.
  size_t written = 0;
  // With no input, stdin is closed at once, so the child reads EOF immediately.
  if (stdin_text.empty()) in.close_write();
  const auto deadline = Clock::now() + timeout;
  bool timed_out = false;
  // The loop ends only when both outputs reach EOF; stdin may still be open then and is closed by
  // the Pipe destructor.
  while (out.read_end >= 0 || err.read_end >= 0) {
    std::vector<pollfd> watch;
    if (in.write_end >= 0) watch.push_back({in.write_end, POLLOUT, 0});
    if (out.read_end >= 0) watch.push_back({out.read_end, POLLIN, 0});
    if (err.read_end >= 0) watch.push_back({err.read_end, POLLIN, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    // The wait is capped at one second so the deadline is checked again at least that often.
    int ready = ::poll(watch.data(), watch.size(), static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) break;
    for (const pollfd& entry : watch) {
      if (entry.revents == 0) continue;
      if (entry.fd == in.write_end) {
        // stdin is non-blocking, so a child that is not reading yet cannot stall the draining of
        // its outputs. EPIPE, from a child that closed stdin, counts as everything written.
        ssize_t sent = write_without_sigpipe(in.write_end, stdin_text.data() + written, stdin_text.size() - written);
        if (sent > 0) written += static_cast<size_t>(sent);
        if (sent < 0 && errno != EAGAIN && errno != EINTR) written = stdin_text.size();  // reader gone
        if (written == stdin_text.size()) in.close_write();
        continue;
      }
      // Any descriptor other than stdin here is one of the two outputs, and its data goes to the
      // matching buffer.
      std::string& target = entry.fd == out.read_end ? result.out : result.err;
      char buffer[65536];
      ssize_t got = ::read(entry.fd, buffer, sizeof buffer);
      if (got > 0) {
        target.append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        (entry.fd == out.read_end ? out : err).close_read();
      }
    }
  }
  int status = 0;
  // The child gets only what is left of the overall deadline to exit after closing its outputs,
  // e.g. a 10000 ms timeout with 9000 ms spent leaves 1000 ms; a negative rest becomes 0.
  if (timed_out ||
      !wait_for(pid,
                std::chrono::milliseconds(std::max<long long>(
                    0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count())),
                status)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    // A timeout is appended to whatever the child already wrote to stderr, and status -1 marks it.
    result.err += "\nrun_cli: timed out after " + std::to_string(timeout.count()) + " ms";
    result.status = -1;
    return result;
  }
  result.status = exit_status(status);
  return result;
}

}  // namespace dupewise::test_support

// Test support: the fake Microsoft Graph, identity platform and geolocation services
// (tools/fake_services.py) started as a child process, a blocking client of their control API,
// and a runner of dupewise-cli.
//
// Failures to start the fake or to reach its control API throw std::runtime_error, so that a test
// stops at once with the reason.
#pragma once

#include <sys/types.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dupewise::test_support {

struct FakeOptions {
  bool sample = false;   // start with the demo drive (else an empty drive)
  std::string generate;  // "folders=N,files=M,dupes=P,seed=S": start with a synthetic drive
  double delay_ms = 0;   // delay before every answer
  std::vector<std::string> extra_args;
};

class FakeServices {
 public:
  explicit FakeServices(FakeOptions options = {});
  ~FakeServices();
  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;

  int port() const { return port_; }
  std::string base_url() const;   // http://127.0.0.1:<port>
  std::string graph_url() const;  // base_url() + "/v1.0"
  std::string login_url() const;  // base_url()
  std::string geo_url() const;    // base_url(); the service answers at "/json/"
  // DUPEWISE_GRAPH_URL, DUPEWISE_LOGIN_URL and DUPEWISE_GEO_URL naming this fake, no_proxy for the
  // loopback host, and XDG_STATE_HOME and XDG_CACHE_HOME folders of this fake's own (removed with
  // it), so that what dupewise-cli records stays out of the user's home: the environment for
  // run_cli().
  std::map<std::string, std::string> environment() const;

  // One control call. `path` is a control endpoint ("reset", "canned?x=1") or, when it begins with
  // "/", any path on the fake ("/json/"). Answers the response body; throws on a transport failure
  // or a status of 400 or more.
  std::string control(std::string_view method, std::string_view path, std::string_view json_body = {}) const;
  boost::json::value control_json(std::string_view method, std::string_view path,
                                  const boost::json::value& body = nullptr) const;

  // Back to the state at start: drive, tokens, canned answers, delay, record and counters.
  void reset() const;
  // Replaces the drive (tree format in tools/README.md); answers {"root_id": ..., "ids": {path: id}}.
  boost::json::value load_drive(const boost::json::value& tree) const;
  // Replaces the drive by a synthetic one; answers its summary.
  boost::json::value generate(int folders, int files, double dupes, int seed) const;
  // Queues answers for requests of `method` ("*" for any) to `path` (exact, or a glob with "*"; with
  // a "?" the query counts too), consumed in order before normal behaviour resumes. Each answer:
  // {"status", "headers": {...}, "body" | "json", "delay_ms", "repeat", "action": "close"|"stall"}.
  void canned(std::string_view method, std::string_view path, const boost::json::array& answers) const;
  void canned(std::string_view method, std::string_view path, const boost::json::object& answer) const;
  void set_delay_ms(double ms) const;
  // Caps the page size of one folder's listing (nullopt removes the cap).
  void set_page_size(std::string_view folder_id, std::optional<int> size) const;
  void set_tokens(const std::vector<std::string>& valid, const std::vector<std::string>& invalid = {}) const;
  void set_geo(int status, std::string_view body) const;
  // Settings: expected_client_id, expected_client_secret, token_lifetime_s, next_link_first, record_limit.
  void configure(const boost::json::object& settings) const;
  // Makes `code` redeemable once; fields left out are not checked.
  void add_code(std::string_view code, const boost::json::object& checks = {}) const;
  // Answers stalled requests by closing their connections.
  void release_stalled() const;

  // Recorded requests (not control calls), in arrival order: {"seq", "method", "path" (as received,
  // with the query), "headers": {name: value}, "header_list", "body", "start_ms", "end_ms", "status"}.
  boost::json::array requests() const;
  void clear_requests() const;
  // {"count", "in_flight", "peak_in_flight", "by_method", "recorded"}.
  boost::json::object stats() const;
  // Id of the item at a drive path ("/Photos/a.jpg"); throws when there is none.
  std::string item_id(std::string_view path) const;
  // Ids moved to the recycle bin, in deletion order.
  std::vector<std::string> recycle_bin() const;

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int port_ = 0;
  std::string state_home_;

  void stop() noexcept;
};

struct CliResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status; 128 + signal number when killed; -1 when it could not run or timed out
};

// Path of the dupewise-cli built with these tests (empty when the build has none).
std::string cli_path();

// Runs dupewise-cli with `args`, feeds `stdin_text` to its standard input and closes it, and waits
// for it to end. `env` adds to or replaces entries of this process's environment. A run longer than
// `timeout` is killed. Tests that call it should depend on the dupewise-cli target.
CliResult run_cli(const std::vector<std::string>& args, std::string_view stdin_text = {},
                  const std::map<std::string, std::string>& env = {},
                  std::chrono::milliseconds timeout = std::chrono::minutes(5));

}  // namespace dupewise::test_support

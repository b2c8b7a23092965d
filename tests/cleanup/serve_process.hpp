// One `dupewise-cli serve` process a test talks to line by line: requests written as they are
// needed, answers and events read as they come, and a real signal to end it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fake_services.hpp"

namespace dupewise::cleanup::testing {

// Owns one child process and the parent's ends of its two pipes: requests go out through in_, and
// every line read from out_ is parsed and kept in lines_, so an answer or event that arrives while
// another one is awaited can still be found later. Copying is deleted because the destructor
// closes the descriptors and kills the child.
class ServeProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts `dupewise-cli serve` with this process's environment and `env` on top.
  explicit ServeProcess(const std::map<std::string, std::string>& env) {
    int in[2];
    int out[2];
    // Both pipes are close-on-exec, so the child keeps only the ends that dup2 places on its
    // standard input and output; dup2 clears the flag on those copies.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::map<std::string, std::string> all;
    // The inherited environment goes into a map first, so an entry of `env` with the same name
    // replaces the inherited one; inherited entries without '=' are dropped.
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text(*entry);
      const auto eq = text.find('=');
      if (eq != std::string::npos) all[text.substr(0, eq)] = text.substr(eq + 1);
    }
    for (const auto& [name, value] : env) all[name] = value;
    std::vector<std::string> env_text;
    // The map's ordering hands the child its environment sorted by name; envp points into
    // env_text, which must stay alive until posix_spawn returns.
    for (const auto& [name, value] : all) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);
    const std::string program = test_support::cli_path();
    std::string serve = "serve";
    std::vector<char*> argv{const_cast<char*>(program.c_str()), serve.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // posix_spawn, unlike posix_spawnp, does no PATH search, so `program` must be a path to the
    // binary.
    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // Closing the child's ends above means a read on out_ sees end of file once the child exits,
    // and the child sees end of input once in_ is closed.
    in_ = in[1];
    out_ = out[0];
    // posix_spawn returns its error code rather than setting errno, which is why rc is passed to
    // strerror.
    if (rc != 0) throw std::runtime_error(std::string("cannot start dupewise-cli: ") + std::strerror(rc));
  }
  // in_ is closed before the kill, so the child reaches end of input first; waitpid then reaps it.
  // After kill() has run, pid_ is -1 and this step is skipped.
  ~ServeProcess() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  // Sends one request; answers its id.
  int send(std::string_view cmd, const boost::json::object& args) {
    // Ids start at 1 and rise by one with each request sent to this process.
    const int id = next_id_++;
    const std::string line =
        boost::json::serialize(boost::json::object{{"id", id}, {"cmd", cmd}, {"args", args}}) + "\n";
    // A short write counts as a failure and is not retried.
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      throw std::runtime_error("could not write to dupewise-cli");
    }
    return id;
  }

  // The answer line of request `id` ({"id", "ok"} or {"id", "error"}); absent after `timeout`.
  std::optional<boost::json::object> answer(int id, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    // Matches only an integer "id" equal to `id`, so event lines and answers with text ids never
    // match.
    return wait_for(
        [id](const boost::json::object& line) {
          const auto* got = line.if_contains("id");
          return got != nullptr && got->is_int64() && got->as_int64() == id;
        },
        timeout);
  }

  // The first event named `name` ({"event", "payload"}); absent after `timeout`.
  std::optional<boost::json::object> event(std::string_view name,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    // The same search as answer(), keyed on the "event" field; a repeated call returns the same
    // first matching line from lines_.
    return wait_for(
        [name](const boost::json::object& line) {
          const auto* got = line.if_contains("event");
          return got != nullptr && got->is_string() && got->as_string() == name;
        },
        timeout);
  }

  // Every line read so far.
  const std::vector<boost::json::object>& lines() const { return lines_; }

  // Sends `signal` and waits for the process to end.
  void kill(int signal) {
    ::kill(pid_, signal);
    ::waitpid(pid_, nullptr, 0);
    // Setting -1 stops the destructor from signalling and waiting on a process already reaped.
    pid_ = -1;
  }

 private:
  // Looks in lines_ first, then splits complete lines out of buffer_, skipping any that is not a
  // JSON object. It then polls for the time left (at least 1 ms) and appends whatever read
  // returns. A partial line stays in buffer_ until its newline arrives. A read of zero or less
  // (end of output or an error) ends the wait at once with nothing.
  std::optional<boost::json::object> wait_for(const std::function<bool(const boost::json::object&)>& wanted,
                                              std::chrono::milliseconds timeout) {
    for (const auto& line : lines_) {
      if (wanted(line)) return line;
    }
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      for (auto end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n')) {
        const std::string text = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        boost::system::error_code ec;
        auto parsed = boost::json::parse(text, ec);
        if (ec || !parsed.is_object()) continue;
        lines_.push_back(parsed.as_object());
        if (wanted(lines_.back())) return lines_.back();
      }
      pollfd watch{out_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // A timeout or an interrupted poll loops back to test the deadline and read buffer_ again.
      if (::poll(&watch, 1, static_cast<int>(std::max<long long>(1, left))) <= 0) continue;
      char chunk[65536];
      const ssize_t got = ::read(out_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
    return std::nullopt;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int next_id_ = 1;
  // Bytes read but not yet split into lines; lines_ holds every parsed object in the order it
  // arrived.
  std::string buffer_;
  std::vector<boost::json::object> lines_;
};

}  // namespace dupewise::cleanup::testing

// Runs commands of one table the way the bridge does, without a window or dupewise-cli.
#pragma once

#include <atomic>
#include <boost/json/parse.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/auth.hpp"
#include "auth/commands.hpp"
#include "bridge/bridge.hpp"
#include "bridge/events.hpp"
#include "bridge/platform.hpp"
#include "runtime/runtime.hpp"
#include "runtime/settings.hpp"

namespace dupewise::auth::testing {

// A platform with only a credential store; the window operations do nothing but count how often
// the window was brought to the front.
class StorePlatform final : public shell::Platform {
 public:
  explicit StorePlatform(shell::CredentialStore& store) : store_(store) {}
  void complete_splash() override {}
  void request_exit() override {}
  Result<std::filesystem::path> desktop_dir() override { return fail("no desktop in tests"); }
  shell::CredentialStore& credential_store() override { return store_; }
  void bring_to_front() override { ++brought_to_front; }

  std::atomic<int> brought_to_front{0};

 private:
  shell::CredentialStore& store_;
};

// Every event emitted, in order; wait_for() blocks until one of a name arrives.
class EventLog final : public shell::EventSink {
 public:
  void deliver(std::string_view name, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(name, payload);
    arrived_.notify_all();
  }
  // The payload of the first event named `name`, waiting up to `timeout` for it.
  std::optional<std::string> wait_for(std::string_view name, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    arrived_.wait_for(lock, timeout, [&] {
      for (const auto& [n, payload] : events_) {
        if (n == name) found = payload;
        if (found) return true;
      }
      return false;
    });
    return found;
  }
  std::vector<std::pair<std::string, std::string>> all() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// A store that refuses everything, for tests that never reach it.
class RefusingStore final : public shell::CredentialStore {
 public:
  Result<std::optional<std::string>> get(std::string_view) override { return fail("not available in this test"); }
  Status set(std::string_view, std::string_view) override { return fail("not available in this test"); }
  Status remove(std::string_view) override { return fail("not available in this test"); }
};

class Harness {
 public:
  Harness(Settings settings, shell::CredentialStore& store, const TokenEvents& token_events = {},
          const SignInLimits& limits = {})
      : settings_(std::move(settings)), platform_(store), table_(make_table(token_events, limits)) {
    events_.add_sink(log_);
  }
  // A sign-in still waiting ends with the table, as the application's does.
  ~Harness() { (void)call("cancel_sign_in", "{}"); }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // The command's answer: its serialized result or its error text.
  shell::Answer call(std::string_view name, std::string_view args_json) {
    auto args = boost::json::parse(args_json).as_object();
    std::promise<shell::Answer> promise;
    table_.dispatch(context_, name, args, [&](shell::Answer answer) { promise.set_value(std::move(answer)); });
    return promise.get_future().get();
  }

  // Dispatches a command without waiting; the future holds its answer.
  std::future<shell::Answer> start(std::string_view name, std::string_view args_json) {
    auto promise = std::make_shared<std::promise<shell::Answer>>();
    auto answer = promise->get_future();
    table_.dispatch(context_, name, boost::json::parse(args_json).as_object(),
                    [promise](shell::Answer a) { promise->set_value(std::move(a)); });
    return answer;
  }

  const Settings& settings() const { return settings_; }
  EventLog& events() { return *log_; }
  StorePlatform& platform() { return platform_; }

 private:
  static shell::CommandTable make_table(const TokenEvents& token_events, const SignInLimits& limits) {
    shell::CommandTable table;
    register_auth_commands(table, token_events, limits);
    return table;
  }

  Settings settings_;
  std::shared_ptr<EventLog> log_ = std::make_shared<EventLog>();
  shell::Events events_;
  StorePlatform platform_;
  shell::CommandTable table_;
  runtime::Runtime runtime_{2};  // joined before the state its tasks use is destroyed
  shell::Context context_{settings_, events_, platform_, runtime_.executor()};
};

}  // namespace dupewise::auth::testing

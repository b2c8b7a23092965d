// Runs the cleanup commands through a command table of their own, as the bridge does.
#pragma once

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/bridge.hpp"
#include "bridge/events.hpp"
#include "bridge/platform.hpp"
#include "cleanup/commands.hpp"
#include "desktop/linux/desktop_dir.hpp"
#include "runtime/runtime.hpp"
#include "runtime/settings.hpp"
#include "support/temp_dir.hpp"
#include "support/test_platform.hpp"

namespace dupewise::cleanup::testing {

using test_support::TestPlatform;

class CommandHarness {
 public:
  explicit CommandHarness(std::string graph_url = Settings::defaults().graph_url,
                          graph::RetryPolicy retry = graph::RetryPolicy{},
                          const std::shared_ptr<const graph::IssuedTokens>& issued_tokens = nullptr,
                          std::shared_ptr<scan::ScanRecords> scan_records = nullptr) {
    settings.graph_url = std::move(graph_url);
    platform.desktop = shell::xdg_desktop_dir;
    records = std::move(scan_records);
    register_cleanup_commands(table, records, retry, issued_tokens);
  }
  // Lets every task finish before the context and the table go.
  ~CommandHarness() { runtime.join(); }
  CommandHarness(const CommandHarness&) = delete;
  CommandHarness& operator=(const CommandHarness&) = delete;

  // The answer's JSON text, or the error text.
  shell::Answer call(std::string_view name, const boost::json::object& args) {
    return test_support::call_and_wait(table, context, name, args);
  }
  shell::Answer call(std::string_view name, std::string_view args_json) {
    return call(name, boost::json::parse(args_json).as_object());
  }

  runtime::Runtime runtime{2};
  Settings settings = Settings::defaults();
  shell::Events events;
  TestPlatform platform;
  shell::Context context{settings, events, platform, runtime.executor()};
  shell::CommandTable table;
  std::shared_ptr<scan::ScanRecords> records;
};

using test_support::TempDir;

// Sets an environment variable (or removes it, for nullptr) until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace dupewise::cleanup::testing

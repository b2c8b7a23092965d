// The application as a front end sees it: settings, runtime, events and the one command table holding every module's
// commands and the window operations.
#pragma once

#include <memory>
#include <string_view>

#include "bridge/bridge.hpp"
#include "bridge/events.hpp"
#include "bridge/platform.hpp"
#include "runtime/runtime.hpp"
#include "runtime/settings.hpp"

namespace dupewise::shell {

// Every command the page may call and every event it may hear, in one table.
CommandTable build_command_table();

class Application {
 public:
  Application(Settings settings, Platform& platform, std::size_t threads = 0);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs a command; `reply` is called exactly once (for a sync command, before this returns).
  // `window` labels the window whose page sent it, for the window operations.
  void dispatch(std::string_view name, const boost::json::object& args, Reply reply, std::string_view window = {});

  Events& events() { return events_; }
  const Settings& settings() const { return settings_; }
  const CommandTable& commands() const { return table_; }
  // Waits for the tasks in flight.
  void join() { runtime_.join(); }

 private:
  Settings settings_;
  Events events_;
  CommandTable table_;
  runtime::Runtime runtime_;
  Context context_;
};

}  // namespace dupewise::shell

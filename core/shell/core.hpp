// The application core as a transport sees it: settings, runtime, events, the shared scan state
// and the command table, wired together.
#pragma once

#include <memory>
#include <string_view>

#include "runtime/runtime.hpp"
#include "runtime/settings.hpp"
#include "scan/scan_state.hpp"
#include "shell/bridge.hpp"
#include "shell/events.hpp"
#include "shell/platform.hpp"

namespace dupewise::shell {

// Every command of the application, in one table.
CommandTable build_command_table();

class Core {
 public:
  Core(Settings settings, Platform& platform, std::size_t threads = 0);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Runs a command; `reply` is called exactly once (for a sync command, before this returns).
  void dispatch(std::string_view name, const boost::json::object& args, Reply reply);

  Events& events() { return events_; }
  const Settings& settings() const { return settings_; }
  const CommandTable& commands() const { return table_; }
  scan::ScanState& scan_state() { return scan_state_; }
  // Waits for the tasks in flight.
  void join() { runtime_.join(); }

 private:
  Settings settings_;
  Events events_;
  scan::ScanState scan_state_;
  CommandTable table_;
  runtime::Runtime runtime_;
  Context context_;
};

}  // namespace dupewise::shell

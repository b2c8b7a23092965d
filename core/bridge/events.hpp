// Events from the core to every listener: a name and a serialized JSON payload.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace dupewise::shell {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // May be called from any thread. Must not throw; failures are the sink's to swallow.
  virtual void deliver(std::string_view name, std::string_view payload_json) = 0;
};

// Emitting does not wait for the listeners and never fails.
class Events {
 public:
  void add_sink(std::shared_ptr<EventSink> sink);
  void emit(std::string_view name, std::string_view payload_json) const;

 private:
  mutable std::mutex mutex_;  // guards the sink list only; delivery happens outside the lock
  std::vector<std::shared_ptr<EventSink>> sinks_;
};

}  // namespace dupewise::shell

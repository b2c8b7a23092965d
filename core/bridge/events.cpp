/*
 * Holds the registered event sinks and hands each emitted name and payload to every one of them,
 * copying the list under the mutex so that delivery runs unlocked.
 */
#include "bridge/events.hpp"

namespace dupewise::shell {

void Events::add_sink(std::shared_ptr<EventSink> sink) {
  std::lock_guard lock(mutex_);
  sinks_.push_back(std::move(sink));
}

void Events::emit(std::string_view name, std::string_view payload_json) const {
  std::vector<std::shared_ptr<EventSink>> sinks;
  {
    std::lock_guard lock(mutex_);
    // A sink added while an emission is delivering receives only later events.
    sinks = sinks_;
  }
  for (const auto& sink : sinks) {
    try {
      sink->deliver(name, payload_json);
    } catch (...) {  // NOLINT(bugprone-empty-catch): a failed emission is ignored by design
    }
  }
}

}  // namespace dupewise::shell

// The pace of one Graph session: every request of a command asks the pacer for a place before it
// is sent and tells it how the answer went. The pacer caps the requests in flight, holds every
// request of the session during a shared pause after Graph throttles (429 or 503), then lets fewer
// requests in flight and grows back while answers succeed. After a 429 it also spaces the sends at
// the rate the session was allowed, rising slowly, so that the service's budget is rarely
// exceeded again. Waiting costs no CPU beyond one timer that polls the cancel predicate.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "runtime/runtime.hpp"

namespace dupewise::graph {

inline constexpr std::size_t kMaxRequestsInFlight = 16;

class Pacer {
 public:
  using Clock = std::chrono::steady_clock;

  // `cancelled` (may be empty) is polled while a request waits: once true, every wait ends at
  // once and no further place is given.
  explicit Pacer(std::size_t max_in_flight = kMaxRequestsInFlight, std::function<bool()> cancelled = {});
  ~Pacer();
  Pacer(const Pacer&) = delete;
  Pacer& operator=(const Pacer&) = delete;

  // A place for one request; give it back with exactly one of the calls below.
  struct Ticket {
    std::uint64_t epoch = 0;
  };

  // Waits, without blocking a thread, for a place in flight, for the end of any shared pause and
  // for the next send time. Absent when cancelled.
  runtime::Task<std::optional<Ticket>> acquire();

  // The answer succeeded (or failed for a reason other than throttling).
  void succeeded(Ticket ticket);
  void finished(Ticket ticket);
  // The answer was 429 (`rate_limited`) or 503. A `pause` above zero holds every request of the
  // session for that long; the first throttled answer after a change of pace halves the requests
  // in flight and, for a 429, sets the send rate to what the session was allowed since the last
  // such answer. Answers true when this answer started or lengthened the shared pause.
  bool throttled(Ticket ticket, Clock::duration pause, bool rate_limited);

  bool cancelled() const;

  // Figures, for tests and benchmarks.
  std::size_t in_flight() const;
  std::size_t window() const;
  double send_rate() const;  // requests per second; 0 when sends are not spaced

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace dupewise::graph

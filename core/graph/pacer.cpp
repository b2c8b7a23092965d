/*
 * Holds one session's pacing in a State under one mutex, shared through shared_ptr with the
 * detached ticker coroutine so the ticker keeps it alive while it runs. acquire grants a place at
 * once when no one is queued and can_grant allows it; otherwise it queues a Waiter and starts the
 * ticker if none runs. succeeded, finished and throttled each release a place, adjust the window
 * or the rate, then dispatch queued waiters. Every wakeup is sent after the lock is left. A Ticket
 * carries the epoch current when acquire returned, so a burst of throttled answers shrinks the
 * pace only once.
 */
#include "graph/pacer.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace dupewise::graph {

namespace {

// How often a waiting session looks at the cancel predicate.
constexpr auto kPollInterval = std::chrono::milliseconds(50);
// How fast the send rate rises after it was set from a 429: per second of pacing.
constexpr double kRateRisePerSecond = 1.01;
// Above the number in flight at which Graph last answered 503, the window grows this many times
// slower.
constexpr std::size_t kSlowGrowth = 32;

using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, bool)>;

// A channel of capacity one: dispatch wakes each waiter once as it leaves the queue, so try_send
// never finds it full.
struct Waiter {
  explicit Waiter(const runtime::Executor& executor) : channel(executor, 1) {}
  Channel channel;
};

using Wakeups = std::vector<std::pair<std::shared_ptr<Waiter>, bool>>;

double seconds(Pacer::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

struct Pacer::State {
  mutable std::mutex mutex;
  std::function<bool()> cancel_check;
  std::size_t cap = kMaxRequestsInFlight;
  std::size_t window = kMaxRequestsInFlight;
  std::size_t in_flight = 0;
  std::size_t successes_in_window = 0;
  std::size_t busy_ceiling = kMaxRequestsInFlight;  // below the number in flight of the last 503
  // Bumped by each new throttle event; tickets taken before the bump belong to an event already
  // counted.
  std::uint64_t epoch = 0;
  Clock::time_point paused_until{};
  // Sends per second; it stays 0, meaning sends are not spaced, until a 429 sets it.
  double rate = 0;
  Clock::time_point next_send{};
  Clock::time_point last_raise{};
  Clock::time_point last_event = Clock::now();
  std::uint64_t successes_since_event = 0;
  std::deque<std::shared_ptr<Waiter>> queue;
  bool ticker_running = false;
  bool cancelled = false;

  bool poll_cancel() {
    if (!cancelled && cancel_check && cancel_check()) cancelled = true;
    return cancelled;
  }

  bool can_grant(Clock::time_point now) const {
    return in_flight < window && now >= paused_until && (rate <= 0 || now >= next_send);
  }

  void grant(Clock::time_point now) {
    ++in_flight;
    if (rate > 0) {
      // The rate rises by 1% per second since the last grant, at most 10 seconds' worth. For
      // example, 10/s after 2 s becomes about 10.2/s, and the next send follows about 98 ms later.
      rate *= std::pow(kRateRisePerSecond, std::min(seconds(now - last_raise), 10.0));
      last_raise = now;
      // Counted from now when idle, so a quiet spell does not bank sends for a burst.
      next_send = std::max(now, next_send) +
                  std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    }
  }

  // Gives places to waiters in arrival order while the pace allows; a cancelled session wakes
  // them all without one.
  void dispatch(Clock::time_point now, Wakeups& wake) {
    if (poll_cancel()) {
      for (auto& waiter : queue) wake.emplace_back(std::move(waiter), false);
      queue.clear();
      return;
    }
    // Stops at the first waiter that cannot be granted, keeping arrival order.
    while (!queue.empty() && can_grant(now)) {
      grant(now);
      wake.emplace_back(std::move(queue.front()), true);
      queue.pop_front();
    }
  }

  void release() {
    if (in_flight > 0) --in_flight;
  }
};

namespace {

void deliver(Wakeups& wake) {
  for (auto& [waiter, granted] : wake) waiter->channel.try_send(boost::system::error_code{}, granted);
}

// Runs while requests wait: hands out places when a pause ends or the next send time comes, and
// notices a cancellation.
runtime::Task<void> tick(std::shared_ptr<Pacer::State> state) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    Wakeups wake;
    Pacer::Clock::time_point until;
    {
      std::lock_guard lock(state->mutex);
      const auto now = Pacer::Clock::now();
      state->dispatch(now, wake);
      // Cleared under the lock, so the next acquire that queues sees it false and spawns a new
      // ticker.
      if (state->queue.empty()) {
        state->ticker_running = false;
      } else {
        // Sleeps at most kPollInterval so a cancellation is noticed, and less when a pause ends or
        // a send falls due sooner.
        until = now + kPollInterval;
        if (state->paused_until > now) until = std::min(until, state->paused_until);
        if (state->rate > 0 && state->next_send > now) until = std::min(until, state->next_send);
      }
    }
    deliver(wake);
    // An unset `until` means the queue emptied and the ticker is done.
    if (until == Pacer::Clock::time_point{}) co_return;
    timer.expires_at(until);
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
}

}  // namespace

Pacer::Pacer(std::size_t max_in_flight, std::function<bool()> cancelled) : state_(std::make_shared<State>()) {
  // A max_in_flight of 0 becomes 1, so one request can still be let through.
  state_->cap = std::max<std::size_t>(1, max_in_flight);
  state_->window = state_->cap;
  state_->busy_ceiling = state_->cap;
  state_->cancel_check = std::move(cancelled);
}

Pacer::~Pacer() = default;

runtime::Task<std::optional<Pacer::Ticket>> Pacer::acquire() {
  auto executor = co_await boost::asio::this_coro::executor;
  std::shared_ptr<Waiter> waiter;
  bool start_ticker = false;
  std::uint64_t epoch = 0;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->poll_cancel()) co_return std::nullopt;
    const auto now = Clock::now();
    // A free place goes to a newcomer only when no one waits, so it cannot overtake the queue.
    if (state_->queue.empty() && state_->can_grant(now)) {
      state_->grant(now);
      co_return Ticket{state_->epoch};
    }
    waiter = std::make_shared<Waiter>(executor);
    state_->queue.push_back(waiter);
    start_ticker = !state_->ticker_running;
    state_->ticker_running = true;
  }
  if (start_ticker) boost::asio::co_spawn(executor, tick(state_), boost::asio::detached);
  auto [error, granted] = co_await waiter->channel.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (error || !granted) co_return std::nullopt;
  {
    std::lock_guard lock(state_->mutex);
    // A woken waiter takes the epoch current when it resumes, not the one in force when dispatch
    // granted its place.
    epoch = state_->epoch;
  }
  co_return Ticket{epoch};
}

void Pacer::succeeded(Ticket ticket) {
  (void)ticket;
  Wakeups wake;
  {
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    s.release();
    ++s.successes_since_event;
    // Below busy_ceiling the window grows by one after `window` successes, and at or above it only
    // after 32 times as many. For example, window 8 under a ceiling of 12 needs 8 successes, while
    // window 12 needs 384.
    const std::size_t needed = s.window >= s.busy_ceiling ? s.window * kSlowGrowth : s.window;
    if (s.window < s.cap && ++s.successes_in_window >= needed) {
      ++s.window;
      s.successes_in_window = 0;
    }
    s.dispatch(Clock::now(), wake);
  }
  deliver(wake);
}

void Pacer::finished(Ticket ticket) {
  (void)ticket;
  Wakeups wake;
  {
    std::lock_guard lock(state_->mutex);
    state_->release();
    state_->dispatch(Clock::now(), wake);
  }
  deliver(wake);
}

bool Pacer::throttled(Ticket ticket, Clock::duration pause, bool rate_limited) {
  Wakeups wake;
  bool reported = false;
  {
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    const auto now = Clock::now();
    s.release();
    // An answer to a request granted before the last event is part of that event, so only its
    // pause applies.
    const bool new_event = ticket.epoch == s.epoch;
    if (new_event) {
      ++s.epoch;
      // Example: 10 in flight when the 503 arrives leaves 9 after release. With a window of 16 the
      // ceiling becomes min(16, 10) - 1 = 9, and the window then halves to 8.
      if (!rate_limited) s.busy_ceiling = std::max<std::size_t>(1, std::min(s.window, s.in_flight + 1) - 1);
      s.window = std::max<std::size_t>(1, s.window / 2);
      s.successes_in_window = 0;
      if (rate_limited) {
        // What the service let through since its last 429, its pause included, is its rate, unless
        // its budget overflowed during the pause; then half of what it let through while the
        // session was sending is the better (lower) bound.
        const double span = seconds(now - s.last_event);
        const double active = seconds(now - std::max(s.last_event, s.paused_until));
        if (s.successes_since_event > 0 && span > 0) {
          const auto let_through = static_cast<double>(s.successes_since_event);
          // Example: 120 successes over the 60 s since the last 429 give 2/s. If the last pause
          // ended 20 s ago, 120 / 20 / 2 = 3/s is larger and wins.
          s.rate = let_through / span;
          if (active > 0) s.rate = std::max(s.rate, let_through / active / 2);
        }
        s.last_event = now;
        s.last_raise = now;
        s.successes_since_event = 0;
      }
    }
    if (pause > Clock::duration::zero()) {
      const bool was_paused = s.paused_until > now;
      const auto until = now + pause;
      if (until > s.paused_until) {
        s.paused_until = until;
        // A stale ticket that only lengthens a pause already running is not reported.
        reported = new_event || !was_paused;
      }
      // Spaced sends resume only after the pause ends.
      s.next_send = std::max(s.next_send, s.paused_until);
    }
    s.dispatch(now, wake);
  }
  deliver(wake);
  return reported;
}

bool Pacer::cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->poll_cancel();
}

std::size_t Pacer::in_flight() const {
  std::lock_guard lock(state_->mutex);
  return state_->in_flight;
}

std::size_t Pacer::window() const {
  std::lock_guard lock(state_->mutex);
  return state_->window;
}

double Pacer::send_rate() const {
  std::lock_guard lock(state_->mutex);
  return state_->rate;
}

}  // namespace dupewise::graph

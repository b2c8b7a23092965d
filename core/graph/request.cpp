#include "graph/request.hpp"

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <cctype>
#include <limits>

namespace dupewise::graph {

namespace {

bool is_throttled(long status) { return status == 429 || status == 503; }

// The shortest wait after a throttled answer, and the longest the backoff grows to (seconds).
constexpr std::uint64_t kShortestThrottleWait = 1;
constexpr std::uint64_t kLongestBackoff = 60;

// How often a transfer that the cancel predicate may end looks at it.
constexpr auto kCancelPoll = std::chrono::milliseconds(50);

// Completes when `cancelled` answers true, looking at it every kCancelPoll, or with an error when
// the operation is cancelled itself (a plain composed operation, not a coroutine: a coroutine
// spawned into a parallel group and cancelled before its first step throws out of co_spawn).
template <class Token>
auto async_watch_cancel(boost::asio::steady_timer& timer, const std::function<bool()>& cancelled, Token&& token) {
  return boost::asio::async_compose<Token, void(boost::system::error_code)>(
      [&timer, &cancelled, started = false](auto& self, boost::system::error_code error = {}) mutable {
        // A cancellation that came while no wait was pending is only recorded: look at it too.
        if (!error && self.cancelled() != boost::asio::cancellation_type::none) {
          error = boost::asio::error::operation_aborted;
        }
        if (error) {
          self.complete(error);
          return;
        }
        if (started && cancelled()) {
          self.complete(error);
          return;
        }
        started = true;
        timer.expires_after(kCancelPoll);
        timer.async_wait(std::move(self));
      },
      token, timer);
}

// What an id segment keeps: the unreserved and sub-delimiter characters, ":" and "@".
constexpr std::string_view kSegmentKept = "-._~!$&'()*+,;=:@";

struct Origin {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  // An address whose path does not start with "/" is one Boost.URL and curl read differently
  // ("http://127.0.0.1.evil.com/" has the host 127.0.0.1 here): no origin.
  if (!parsed->encoded_path().empty() && !parsed->encoded_path().starts_with('/')) return std::nullopt;
  Origin origin;
  for (char c : parsed->scheme())
    origin.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (char c : parsed->encoded_host())
    origin.host.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (parsed->has_port()) {
    if (parsed->port().empty()) {
      origin.port = 0;
    } else {
      origin.port = parsed->port_number();
      if (origin.port == 0) return std::nullopt;  // out of range
    }
  }
  if (origin.port == 0) origin.port = origin.scheme == "https" ? 443 : origin.scheme == "http" ? 80 : 0;
  return origin;
}

}  // namespace

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return std::nullopt;
  }
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t seconds = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (seconds > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    seconds = seconds * 10 + digit;
  }
  return seconds;
}

std::string encode_segment(std::string_view id) {
  const bool dots_only = !id.empty() && id.find_first_not_of('.') == std::string_view::npos;
  return http::percent_encode(id, dots_only ? std::string_view() : kSegmentKept);
}

GraphSession::GraphSession(std::string base_url, http::Client& client, std::string token, RetryPolicy retry,
                           SessionHooks hooks, std::size_t max_in_flight)
    : base_url_(std::move(base_url)),
      client_(client),
      token_(std::move(token)),
      retry_(retry),
      hooks_(std::move(hooks)),
      pacer_(max_in_flight, hooks_.cancelled) {
  if (hooks_.issued_tokens) token_serial_ = hooks_.issued_tokens->serial();
}

std::string GraphSession::current_token() const {
  std::lock_guard lock(token_mutex_);
  return token_;
}

bool GraphSession::renewed_since(const std::string& used) {
  if (!hooks_.issued_tokens) return false;
  std::lock_guard lock(token_mutex_);
  auto latest = hooks_.issued_tokens->latest();
  if (latest.serial > token_serial_ && latest.cleared_at <= token_serial_ && !latest.token.empty()) {
    token_serial_ = latest.serial;
    token_ = std::move(latest.token);
  }
  // Another request of the session may have adopted the newer token already.
  return token_ != used;
}

std::string GraphSession::item_url(std::string_view id, std::string_view suffix) const {
  std::string url = base_url_;
  url.append("/me/drive/items/").append(encode_segment(id)).append(suffix);
  return url;
}

bool GraphSession::same_origin(std::string_view url) const {
  auto base = origin_of(base_url_);
  auto other = origin_of(url);
  return base && other && *base == *other;
}

runtime::Task<Result<http::Response>> GraphSession::send_with_retry(http::Method method, std::string url,
                                                                    http::Headers headers, std::string body) {
  std::uint64_t backoff = 1;
  bool resent_after_401 = false;
  for (int attempt = 0;; ++attempt) {
    auto ticket = co_await pacer_.acquire();
    if (!ticket) co_return fail(std::string(kCancelled));
    http::Request request;
    request.method = method;
    request.url = url;
    request.headers = headers;
    request.body = body;
    std::string used = current_token();
    request.bearer_token = used;
    auto response = co_await transfer(std::move(request));
    if (!response) {
      pacer_.finished(*ticket);
      co_return response;
    }
    if (response->status == 401 && !resent_after_401 && renewed_since(used)) {
      // The token ran out during the command and a newer one has been issued: once more with it.
      pacer_.succeeded(*ticket);
      resent_after_401 = true;
      continue;
    }
    if (!is_throttled(response->status)) {
      pacer_.succeeded(*ticket);
      co_return response;
    }
    std::uint64_t wait = backoff;
    if (auto header = response->header("Retry-After")) {
      if (auto seconds = parse_retry_after(*header)) wait = *seconds;
    }
    // Never sooner than a second after a throttled answer, whatever it asked (a Retry-After of 0
    // answered at once would be asked again at once, thousands of times a second).
    wait = std::max(wait, kShortestThrottleWait);
    backoff = std::min(backoff * 2, kLongestBackoff);
    const bool rate_limited = response->status == 429;
    // However long, the wait is the session's shared pause: every request of the command waits
    // for its end (or for the cancel predicate) rather than each being throttled on its own.
    wait = std::min(wait, retry_.longest_wait_s);
    const auto pause = retry_.second * static_cast<std::int64_t>(wait);
    const bool paused = pacer_.throttled(*ticket, pause, rate_limited);
    if (paused && hooks_.on_pause) hooks_.on_pause(wait);
    if (attempt >= retry_.max_retries) co_return response;
  }
}

runtime::Task<Result<http::Response>> GraphSession::transfer(http::Request request) {
  if (!hooks_.abort_transfers_on_cancel || !hooks_.cancelled) co_return co_await client_.send(std::move(request));
  // The transfer and a watch of the cancel predicate: whichever ends first ends the other. Both
  // complete on one strand.
  auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  boost::asio::steady_timer timer(strand);
  auto send = client_.async_send(std::move(request), boost::asio::bind_executor(strand, boost::asio::deferred));
  auto watch = async_watch_cancel(timer, hooks_.cancelled, boost::asio::deferred);
  auto [order, response, watch_error] =
      co_await boost::asio::experimental::make_parallel_group(std::move(send), std::move(watch))
          .async_wait(boost::asio::experimental::wait_for_one(), boost::asio::use_awaitable);
  (void)order;
  (void)watch_error;  // the watch ends by the cancel predicate or by the transfer's end
  co_return std::move(response);
}

runtime::Task<Result<ReadOutcome>> GraphSession::get(std::string url, RequestTexts texts) {
  auto response = co_await send_with_retry(http::Method::get, std::move(url));
  if (!response) co_return fail(std::string(texts.send_failure) + ": " + response.error());
  if (response->status == 401) co_return fail(std::string(kUnauthorized));
  std::optional<std::string> location;
  if (auto header = response->header("Location")) location = std::string(*header);
  co_return ReadOutcome{response->status, std::move(response->body), std::move(location)};
}

runtime::Task<Result<http::Response>> GraphSession::send(http::Method method, std::string url, http::Headers headers,
                                                         std::string body) {
  co_return co_await send_with_retry(method, std::move(url), std::move(headers), std::move(body));
}

}  // namespace dupewise::graph

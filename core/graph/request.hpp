// How every request to Microsoft Graph is made: the base address, the bearer token, the 401 rule,
// the error texts, the throttled retry and the origin rule for next-page links.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "graph/pacer.hpp"
#include "graph/records.hpp"
#include "graph/tokens.hpp"
#include "http/client.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"

namespace dupewise::graph {

// The error prefixes of one kind of read request.
struct RequestTexts {
  std::string_view send_failure;
  std::string_view body_failure;
};

inline constexpr RequestTexts kUserRequest{"User request failed", "Failed to parse user"};
inline constexpr RequestTexts kDriveRequest{"Drive request failed", "Failed to parse drive"};
inline constexpr RequestTexts kFolderRequest{"Folder request failed", "Failed to parse folders"};
inline constexpr RequestTexts kListRequest{"List files failed", "Failed to parse items"};

inline constexpr std::string_view kUnauthorized = "Unauthorized";
inline constexpr std::string_view kOutsideGraph = "next page address is outside the Graph service";
inline constexpr std::string_view kCancelled = "cancelled";

// Waits between attempts of a throttled request (429 or 503): Retry-After when it is a whole
// number of seconds, else the backoff, which starts at one second and doubles after every wait up
// to a minute. Never less than one second, whatever Retry-After says (0, or a value that is no
// number: a negative one, a date). Every wait is a pause of the whole session (so a caller that
// asks again after the retries waits it out too); a Retry-After above `longest_wait_s` (a day)
// counts as that long.
struct RetryPolicy {
  int max_retries = 5;
  std::chrono::milliseconds second{1000};  // the length of "one second" (tests shorten it)
  std::uint64_t longest_wait_s = 86400;
};

// What the command that owns a session tells it: both may be empty.
struct SessionHooks {
  // Polled while a request waits for its turn; true ends every wait at once (the request is not
  // sent and fails with kCancelled).
  std::function<bool()> cancelled;
  // Graph asked the session to slow down: every request now waits about this many seconds.
  std::function<void(std::uint64_t seconds)> on_pause;
  // The application's newest access token: a request answered 401 is sent once more with a token
  // issued after the session started (and the session goes on with it). Null: no such resend.
  std::shared_ptr<const IssuedTokens> issued_tokens;
  // True: `cancelled` also ends a request already sent (its transfer is dropped and it fails), so
  // that a held answer cannot hold the command. For reads only: a removal whose transfer were
  // dropped would have an unknown outcome.
  bool abort_transfers_on_cancel = false;
};

// How a removal removes: into the recycle bin (DELETE) or for good (POST .../permanentDelete).
enum class Removal { recycle, permanent };

// A whole number of seconds in a Retry-After value: decimal digits, one leading "+" allowed,
// surrounding spaces and tabs ignored; anything else (an HTTP date, a fraction) is absent.
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

// An item id as one path segment: unreserved characters and "!$&'()*+,;=:@" stay, everything else
// (so "/", "?", "#", "%" and spaces) is percent-encoded; an id of dots only ("." or "..", which
// would name another path) has its dots encoded too.
std::string encode_segment(std::string_view id);

// The outcome of a read: the answer (any status but 401), after the throttled retries.
struct ReadOutcome {
  long status = 0;
  std::string body;
  std::optional<std::string> location;  // the Location header, if any
};

// The Graph requests of one command: one client, one token, one pacer through which every
// request of the session goes (at most `max_in_flight` at a time, one shared pause when throttled).
class GraphSession {
 public:
  GraphSession(std::string base_url, http::Client& client, std::string token, RetryPolicy retry = {},
               SessionHooks hooks = {}, std::size_t max_in_flight = kMaxRequestsInFlight);

  const std::string& base_url() const { return base_url_; }
  // base + "/me/drive/items/" + encoded id + suffix
  std::string item_url(std::string_view id, std::string_view suffix = "") const;
  // True when `url` has the scheme, host and port of the base address.
  bool same_origin(std::string_view url) const;

  // GET under the read rules: a send failure becomes "{send_failure}: {description}", 401 becomes
  // "Unauthorized", 429 and 503 are retried through the pacer; any other status (also a 429 or 503
  // still there after the retries) is returned with its body. A cancelled wait fails with
  // "{send_failure}: cancelled".
  runtime::Task<Result<ReadOutcome>> get(std::string url, RequestTexts texts);

  // get() and decode the body; a decode failure becomes "{body_failure}: {message}".
  template <class T, class Decode>
  runtime::Task<Result<T>> get_record(std::string url, RequestTexts texts, Decode decode) {
    auto outcome = co_await get(std::move(url), texts);
    if (!outcome) co_return fail(outcome.error());
    auto record = decode(outcome->body);
    if (!record) co_return fail(std::string(texts.body_failure) + ": " + record.error());
    co_return std::move(record).value();
  }

  // Any request under the session's rules (the pacer, the throttled retry, the one 401 resend):
  // the answer whatever its status, or the send failure; a cancelled wait fails with kCancelled.
  runtime::Task<Result<http::Response>> send(http::Method method, std::string url, http::Headers headers = {},
                                             std::string body = {});

  Pacer& pacer() { return pacer_; }

 private:
  runtime::Task<Result<http::Response>> send_with_retry(http::Method method, std::string url,
                                                        http::Headers headers = {}, std::string body = {});
  // client_.send(), ended by the cancel predicate when the hooks ask for it.
  runtime::Task<Result<http::Response>> transfer(http::Request request);
  std::string current_token() const;
  // After a 401 to a request sent with `used`: true when a newer token than `used` is there to
  // resend with (a token issued since the session started; the session adopts it).
  bool renewed_since(const std::string& used);

  std::string base_url_;
  http::Client& client_;
  mutable std::mutex token_mutex_;  // requests of one session may run on several threads
  std::string token_;
  std::uint64_t token_serial_ = 0;  // the serial of the issued token in use (at start: the latest)
  RetryPolicy retry_;
  SessionHooks hooks_;
  Pacer pacer_;
};

}  // namespace dupewise::graph

// How every request to Microsoft Graph is made: the base address, the bearer token, the 401 rule,
// the error texts, the throttled retry and the origin rule for next-page links.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "graph/records.hpp"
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

// Waits between attempts of a throttled request (429 or 503): Retry-After when it is a whole
// number of seconds, else the backoff, which starts at one second and doubles after every wait.
struct RetryPolicy {
  int max_retries = 5;
  std::chrono::milliseconds second{1000};  // the length of "one second" (tests shorten it)
};

// A whole number of seconds in a Retry-After value: decimal digits, one leading "+" allowed,
// surrounding spaces and tabs ignored; anything else (an HTTP date, a fraction) is absent.
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

// An item id as one path segment: unreserved characters and "!$&'()*+,;=:@" stay, everything else
// (so "/", "?", "#", "%" and spaces) is percent-encoded.
std::string encode_segment(std::string_view id);

// The outcome of a read: the answer (any status but 401), after the throttled retries.
struct ReadOutcome {
  long status = 0;
  std::string body;
};

// The Graph requests of one command: one client, one token.
class GraphSession {
 public:
  GraphSession(std::string base_url, http::Client& client, std::string token, RetryPolicy retry = {});

  const std::string& base_url() const { return base_url_; }
  // base + "/me/drive/items/" + encoded id + suffix
  std::string item_url(std::string_view id, std::string_view suffix = "") const;
  // True when `url` has the scheme, host and port of the base address.
  bool same_origin(std::string_view url) const;

  // GET under the read rules: a send failure becomes "{send_failure}: {description}", 401 becomes
  // "Unauthorized", 429 and 503 are retried; any other status is returned with its body.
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

  // DELETE of one item under the throttled retry; true on a 2xx answer.
  runtime::Task<bool> remove(std::string id);

 private:
  runtime::Task<Result<http::Response>> send_with_retry(http::Method method, std::string url);

  std::string base_url_;
  http::Client& client_;
  std::string token_;
  RetryPolicy retry_;
};

}  // namespace dupewise::graph

// HTTPS client: libcurl's multi interface on one dedicated thread, awaitable from coroutines.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/result.hpp"
#include "runtime/runtime.hpp"

namespace dupewise::http {

enum class Method { get, post, del };

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response;

struct Request {
  Method method = Method::get;
  std::string url;
  // Sent as "Authorization: Bearer <token>". Sensitive: never appears in a log, an error text or
  // debug output.
  std::optional<std::string> bearer_token;
  // Extra headers (not sensitive), e.g. Content-Type of a form body.
  Headers headers;
  // POST body.
  std::string body;
  // When set, the body of a 2xx answer is handed over piece by piece as it arrives, on the client's
  // transfer thread (keep it short), instead of being kept in Response::body, and no length limit
  // applies to it; `head` carries the status and headers. Returning false ends the transfer, which
  // then fails. Bodies of other answers are read whole as usual.
  std::function<bool(const Response& head, std::string_view piece)> body_sink;
};

struct Response {
  long status = 0;
  Headers headers;  // in arrival order, names as the server sent them
  std::string body;

  // First header of that name (case-insensitive), if any.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct Limits {
  // A connection that cannot be made in this time fails.
  std::chrono::seconds connect_timeout{30};
  // A transfer that receives no byte for this long fails.
  std::chrono::seconds stall_timeout{120};
  // A response body longer than this fails the transfer (a page that never ends cannot fill the
  // memory; Graph's largest pages are a few MB).
  std::size_t max_body_bytes = std::size_t{256} << 20;
};

// One client per command (one per scan). Cheap to create; many requests may be in flight at once
// from one or many coroutines. The client must outlive the requests it sends.
class Client {
 public:
  explicit Client(Limits limits = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and reads the whole answer. Redirects are never followed: a 3xx is the
  // answer, with its own headers (Location) and body. The error is the client's one-line
  // description of a send failure (no connection, TLS, malformed address, time-out...).
  runtime::Task<Result<Response>> send(Request request);

  // send() as an asynchronous operation for any completion token: use_awaitable, deferred (e.g. for
  // a parallel group, as coroutines of Result<Response> cannot be co_spawned) or a callback. The
  // handler runs on its associated executor, which counts the request as outstanding work until
  // then. A cancellation slot bound to the handler cancels the transfer; it then completes with an
  // error. A client destroyed with requests in flight cancels them the same way.
  template <boost::asio::completion_token_for<void(Result<Response>)> Token>
  auto async_send(Request request, Token&& token) {
    return boost::asio::async_initiate<Token, void(Result<Response>)>(
        // Both are moved on; clang-tidy 14 reads the uninstantiated generic lambda as copying them.
        // NOLINTNEXTLINE(performance-unnecessary-value-param)
        [](auto handler, std::shared_ptr<Impl> impl, Request req) {
          start(std::move(impl), std::move(req), std::move(handler));
        },
        token, impl_, std::move(request));
  }

  struct Impl;

 private:
  using Handler = boost::asio::any_completion_handler<void(Result<Response>)>;
  static void start(std::shared_ptr<Impl> impl, Request request, Handler handler);

  std::shared_ptr<Impl> impl_;
};

// The User-Agent of every request unless the request sets its own: the app and its version,
// decorated as Microsoft asks of callers of its services ("ISV|Corvane|Dupewise/1.2.0").
std::string_view user_agent();

// "400 Bad Request"; "599 <unknown status code>" for a code without a standard reason phrase.
std::string status_text(long status);

// Percent-encodes every byte but ASCII letters, digits and the characters of `kept` as "%XX"
// (upper-case hex); with `space_as_plus` a space becomes "+".
std::string percent_encode(std::string_view text, std::string_view kept, bool space_as_plus = false);

// The punctuation a form value keeps.
inline constexpr std::string_view kFormKept = "*-._";

// application/x-www-form-urlencoded value: ASCII letters, digits and "*-._" stay, a space becomes
// "+", every other byte becomes "%XX" (upper-case hex).
std::string form_encode(std::string_view text);

// name=value pairs form-encoded and joined with "&", in the given order.
std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields);

// Call once before any thread starts (curl_global_init).
void global_init();

}  // namespace dupewise::http

// The loopback redirect of a public client's sign-in: a small HTTP listener on the loopback
// interface that waits for the one browser request carrying the authorization response.
//
// It binds 127.0.0.1 on a port the system chooses (and [::1] on the same port where it can; [::1]
// alone if IPv4 fails), so it is never reachable from another host. It accepts exactly one request:
// GET on the redirect's path ("/") with the expected `state` and either `code` or `error`. Anything
// else (another path, another or a missing `state`, a request longer than the limit, a client that
// does not finish its request in time) is answered 400 and the listener goes on waiting, until the
// right request came, it is cancelled, or the wait runs out. The code is never logged.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/result.hpp"
#include "runtime/runtime.hpp"

namespace dupewise::auth {

struct LoopbackLimits {
  std::chrono::milliseconds wait{std::chrono::minutes(5)};     // the whole sign-in
  std::chrono::milliseconds client{std::chrono::seconds(10)};  // one connection, to its request's end
  std::size_t max_request = std::size_t{8} * 1024;             // bytes of request line and headers
  std::size_t max_connections = 16;                            // open at once; more are closed unread
};

// How a loopback sign-in ended.
struct LoopbackOutcome {
  enum class Kind { code, error, timed_out, cancelled };
  Kind kind = Kind::cancelled;
  std::string code;         // kind == code
  std::string error;        // kind == error: the `error` parameter
  std::string description;  // kind == error: the `error_description` parameter (may be empty)
};

class LoopbackListener {
 public:
  // Called once, on the listener's strand, when the sign-in ends however it ends.
  using Done = std::function<void(const LoopbackOutcome&)>;

  // Binds the loopback interface and starts waiting on `executor`. The error names what failed.
  static Result<std::shared_ptr<LoopbackListener>> open(const runtime::Executor& executor, std::string state, Done done,
                                                        LoopbackLimits limits = {});

  virtual ~LoopbackListener() = default;
  // The port both addresses listen on.
  virtual int port() const = 0;
  // "http://localhost:{port}", the redirect URI registered for desktop apps (any port matches).
  virtual std::string redirect_uri() const = 0;
  // Stops listening at once (from any thread); `done` is called with `cancelled` unless the
  // sign-in has already ended.
  virtual void cancel() = 0;
};

// The authorization response in a request's head (request line and headers), if it is the one
// awaited: GET on "/" with exactly one `state`, equal to `state`, and one non-empty `code` or one
// non-empty `error` (with `error_description` if any), not both. Anything else: nullopt.
std::optional<LoopbackOutcome> authorization_response(std::string_view head, std::string_view state);

// A fresh random `state` value (base64url of 24 random bytes).
std::string make_state();

}  // namespace dupewise::auth

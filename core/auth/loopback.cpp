/*
 * Serves the loopback redirect of a public client's sign-in. LoopbackListener::open builds a
 * Listener, binds its acceptors, then starts one accept loop per acceptor plus the overall wait
 * timer. The coroutines, the timers' handlers and finish all run on one strand, so finished_,
 * connections_ and done_ are used without locks. Each accepted connection gets its own serve
 * coroutine, which reads the request head under a per-client deadline and answers with a small
 * HTML page. serve checks the head with authorization_response and calls finish on a match; finish
 * runs once, closing everything else before calling done.
 */
#include "auth/loopback.hpp"

#include <openssl/rand.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "auth/pkce.hpp"

namespace dupewise::auth {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::string_view kSignedIn = "Signed in. You can close this tab and return to Dupewise.";
constexpr std::string_view kRefused = "This is not the sign-in Dupewise is waiting for.";

// Replaces the five HTML-special characters with entities, so an error description taken from the
// query string is shown as text: "<b>" becomes "&lt;b&gt;".
std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&quot;"); break;
      case '\'': out.append("&#39;"); break;
      default: out.push_back(c);
    }
  }
  return out;
}

// A complete answer; the connection closes after it.
std::string http_answer(std::string_view status, std::string_view message) {
  std::string body =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Dupewise</title>"
      "<style>body{font-family:system-ui,sans-serif;margin:4em auto;max-width:32em;padding:0 1em;color:#1e293b}"
      "</style></head><body><p>" +
      escaped(message) + "</p></body></html>\n";
  std::string answer = "HTTP/1.1 ";
  answer.append(status).append("\r\n");
  answer.append("Content-Type: text/html; charset=utf-8\r\n");
  answer.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  answer.append("Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n");
  answer.append("Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n");
  answer.append("Connection: close\r\n\r\n").append(body);
  return answer;
}

class Listener final : public LoopbackListener, public std::enable_shared_from_this<Listener> {
 public:
  // timer_ is built on strand_, which works only because strand_ is declared, and so initialized,
  // before timer_.
  Listener(const runtime::Executor& executor, std::string state, Done done, LoopbackLimits limits)
      : strand_(asio::make_strand(executor)),
        state_(std::move(state)),
        done_(std::move(done)),
        limits_(limits),
        timer_(strand_) {}

  // Binds 127.0.0.1 on a port of the system's choosing, then [::1] on the same port where it can.
  Status bind() {
    // ec keeps the IPv4 error, so the failure message names it when both binds fail. Port 0 lets
    // the system choose, and the IPv6 bind then asks for that same port; if IPv4 failed, port_ is
    // still 0 and [::1] gets a port of its own.
    error_code ec;
    auto v4 = std::make_unique<tcp::acceptor>(strand_);
    if (open_on(*v4, tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec)) {
      port_ = v4->local_endpoint(ec).port();
      acceptors_.push_back(std::move(v4));
    }
    auto v6 = std::make_unique<tcp::acceptor>(strand_);
    error_code ec6;
    if (open_on(*v6, tcp::endpoint(asio::ip::address_v6::loopback(), static_cast<unsigned short>(port_)), ec6)) {
      if (port_ == 0) port_ = v6->local_endpoint(ec6).port();
      acceptors_.push_back(std::move(v6));
    }
    if (acceptors_.empty()) return fail("Cannot listen on the loopback interface: " + ec.message());
    return success();
  }

  // Each acceptor gets its own accept loop. When finish cancels the timer, its handler receives an
  // error and skips the timed_out call.
  void start() {
    auto self = shared_from_this();
    for (auto& acceptor : acceptors_) asio::co_spawn(strand_, accept_loop(self, *acceptor), asio::detached);
    timer_.expires_after(limits_.wait);
    timer_.async_wait([self](error_code ec) {
      if (!ec) self->finish(LoopbackOutcome{LoopbackOutcome::Kind::timed_out, {}, {}, {}}, nullptr);
    });
  }

  int port() const override { return port_; }
  std::string redirect_uri() const override { return "http://localhost:" + std::to_string(port_); }

  // Finishes with a default LoopbackOutcome, whose kind is cancelled. On the strand it finishes at
  // once, since posting and then waiting there would block forever. From any other thread it posts
  // the finish and blocks until it has run.
  void cancel() override {
    auto self = shared_from_this();
    auto finish_now = [self] { self->finish(LoopbackOutcome{}, nullptr); };
    if (strand_.running_in_this_thread()) return finish_now();
    // Waits for the strand, so that nothing is accepted once this returns.
    std::promise<void> closed;
    auto waited = closed.get_future();
    // closed is captured by reference; it stays in scope because this thread blocks until
    // set_value has run.
    asio::post(strand_, [finish_now, &closed] {
      finish_now();
      closed.set_value();
    });
    waited.wait();
  }

 private:
  using Socket = std::shared_ptr<tcp::socket>;

  static bool open_on(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, error_code& ec) {
    acceptor.open(endpoint.protocol(), ec);
    if (!ec && endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      error_code ignored;
      acceptor.close(ignored);
      return false;
    }
    return true;
  }

  // `self` keeps the listener alive while the loop runs.
  asio::awaitable<void> accept_loop(std::shared_ptr<Listener> self, tcp::acceptor& acceptor) {
    // Closing the acceptor in finish makes the pending accept complete with an error, which ends
    // this loop.
    while (!finished_) {
      error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      // finish may have run while the accept was suspended; a socket taken then is dropped with
      // the coroutine.
      if (finished_) co_return;
      if (ec) {
        // A connection reset before it was taken is the client's; anything else ends this acceptor.
        if (ec == asio::error::connection_aborted) continue;
        co_return;
      }
      // With the default 16, a 17th connection arriving while 16 are being served is closed
      // unread, so connections_ stays bounded.
      if (connections_.size() >= limits_.max_connections) {
        socket.close(ec);
        continue;
      }
      auto connection = std::make_shared<tcp::socket>(std::move(socket));
      // The set holds each served socket so finish can close it; serve removes it when it is done.
      connections_.insert(connection);
      asio::co_spawn(strand_, self->serve(self, connection), asio::detached);
    }
  }

  asio::awaitable<void> serve(std::shared_ptr<Listener> self, Socket connection) {
    (void)self;  // kept alive while the connection is served
    // A client that has not sent its whole request in time is refused.
    asio::steady_timer deadline(strand_);
    deadline.expires_after(limits_.client);
    deadline.async_wait([connection](error_code ec) {
      if (!ec) connection->cancel(ec);
    });

    std::string request;
    std::array<char, 2048> buffer{};
    std::optional<std::size_t> head_end;
    while (!head_end && request.size() <= limits_.max_request) {
      error_code ec;
      const std::size_t n =
          co_await connection->async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
      if (ec || finished_) break;
      // The search restarts three bytes back so that a blank line split across reads is still
      // found, such as "\r\n\r" at the end of one read and "\n" at the start of the next.
      const std::size_t searched_from = request.size() < 3 ? 0 : request.size() - 3;
      request.append(buffer.data(), n);
      // The head counts only if it ends within max_request. With 8192, a head ending at byte 8200
      // is refused, and once the data read passes the limit the loop stops.
      if (auto at = request.find("\r\n\r\n", searched_from); at != std::string::npos && at + 4 <= limits_.max_request) {
        head_end = at;
      }
    }
    deadline.cancel();

    std::optional<LoopbackOutcome> outcome;
    // If another request or the timer has already finished the sign-in, even a correct request is
    // answered 400.
    if (head_end && !finished_)
      outcome = authorization_response(std::string_view(request).substr(0, *head_end), state_);
    std::string answer;
    if (outcome) {
      // For an error answer, the page shows the description, or the bare error when the
      // description is empty; http_answer escapes either one.
      answer = http_answer("200 OK", outcome->kind == LoopbackOutcome::Kind::code ? kSignedIn
                                     : outcome->description.empty()               ? outcome->error
                                                                                  : outcome->description);
      // This connection is passed as `keep`, so finish leaves it open and the answer can still be
      // written.
      finish(*outcome, connection);
    } else {
      answer = http_answer("400 Bad Request", kRefused);
    }
    // A connection that finish closed for another request's outcome gets no answer.
    if (connection->is_open()) {
      // The answer is small: it fits the socket's buffer, and a client that never reads cannot
      // hold it past the deadline.
      deadline.expires_after(limits_.client);
      deadline.async_wait([connection](error_code ec) {
        if (!ec) connection->close(ec);
      });
      error_code ec;
      co_await asio::async_write(*connection, asio::buffer(answer), asio::redirect_error(asio::use_awaitable, ec));
      deadline.cancel();
      connection->shutdown(tcp::socket::shutdown_both, ec);
      connection->close(ec);
    }
    // Drops the set's reference; the socket itself goes when this coroutine's copy does.
    connections_.erase(connection);
  }

  // Ends the sign-in once: no further connection is taken, those open are closed (but `keep`, which
  // is being answered), and `done` hears how it ended.
  void finish(const LoopbackOutcome& outcome, const Socket& keep) {
    // finished_ turns later calls into no-ops, so whichever comes first of the timer, cancel or a
    // matching request is the only one reported.
    if (finished_) return;
    finished_ = true;
    error_code ec;
    for (auto& acceptor : acceptors_) acceptor->close(ec);
    timer_.cancel();
    for (const auto& connection : connections_) {
      if (connection != keep) connection->close(ec);
    }
    // done_ is moved out and cleared before the call, so a cancel made from inside done stops at
    // the finished_ check and calls nothing again.
    Done done = std::move(done_);
    done_ = nullptr;
    if (done) done(outcome);
  }

  // Every timer, acceptor and connection is bound to this strand, and all of the listener's state
  // is read and written only on it.
  asio::strand<runtime::Executor> strand_;
  std::string state_;
  Done done_;
  LoopbackLimits limits_;
  asio::steady_timer timer_;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors_;
  // Connections now being served, shared with their serve coroutines.
  std::set<Socket> connections_;
  // Zero until bind; it stays zero only when both binds fail, in which case open returns the
  // error.
  int port_ = 0;
  bool finished_ = false;
};

}  // namespace

// A bind failure returns before start, so no accept loop or timer ever runs for a listener without
// acceptors.
Result<std::shared_ptr<LoopbackListener>> LoopbackListener::open(const runtime::Executor& executor, std::string state,
                                                                 Done done, LoopbackLimits limits) {
  auto listener = std::make_shared<Listener>(executor, std::move(state), std::move(done), limits);
  if (auto bound = listener->bind(); !bound) return fail(bound.error());
  listener->start();
  return std::shared_ptr<LoopbackListener>(std::move(listener));
}

// 24 random bytes encode to exactly 32 base64url characters with no padding. A failed random
// source throws instead of returning a value.
std::string make_state() {
  std::array<unsigned char, 24> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("The random number generator failed");
  }
  return base64url(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace dupewise::auth

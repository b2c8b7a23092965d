/*
 * Runs a loopback HTTP/1.1 server on its own thread. The constructor binds a free port, queues the
 * first accept and runs the io_context. Each accepted socket gets a coroutine session that reads
 * request heads and bodies, records each request under the mutex, and asks the handler for a
 * Reply. The session then writes the reply, stalls, or closes, as the reply's mode says. Only
 * after a normal reply does the session loop for another request on the same connection. Tests on
 * other threads read the recorded requests and the connection count back through the same mutex.
 */
#include "test_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cctype>

namespace dupewise::http::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Compares two header names without regard to ASCII case; casting to unsigned char keeps tolower
// defined for bytes above 127.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Strips only spaces and tabs from both ends, so "  7 \t" becomes "7".
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Parses the request line and header lines of one request head (without the blank line).
bool parse_head(std::string_view head, RecordedRequest& request) {
  // Returns the text up to the next CRLF and consumes it together with the CRLF. With no CRLF
  // left, the rest of head is the line and head becomes empty, which ends the header loop below.
  auto next_line = [&head]() {
    const auto end = head.find("\r\n");
    auto line = head.substr(0, end);
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
    return line;
  };
  const auto request_line = next_line();
  const auto first_space = request_line.find(' ');
  const auto second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) return false;
  // The target is the text between the first two spaces, so "GET /a HTTP/1.1" yields method GET
  // and target /a; the version is not kept.
  request.method = request_line.substr(0, first_space);
  request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
  while (!head.empty()) {
    const auto line = next_line();
    const auto colon = line.find(':');
    // A header line without a colon fails the whole head, and the session then drops the
    // connection.
    if (colon == std::string_view::npos) return false;
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  }
  return true;
}

// A Content-Length header from the handler, in any letter case, suppresses the computed one, so a
// test can announce a length that differs from the body.
std::string response_head(const Reply& reply, std::size_t content_length) {
  std::string head = "HTTP/1.1 " + status_text(reply.status) + "\r\n";
  bool has_length = false;
  for (const auto& [name, value] : reply.headers) {
    head += name + ": " + value + "\r\n";
    has_length = has_length || same_name(name, "Content-Length");
  }
  if (!has_length) head += "Content-Length: " + std::to_string(content_length) + "\r\n";
  head += "\r\n";
  return head;
}

}  // namespace

// Returns the first header whose name matches in any case; later headers of the same name are not
// seen.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

struct TestServer::Session {
  static asio::awaitable<void> run(TestServer* server, tcp::socket socket, int number) {
    std::string buffer;
    boost::system::error_code ec;
    for (;;) {
      // The head: a request that does not start like an HTTP method (a TLS hello) is dropped.
      std::size_t head_end = std::string::npos;
      while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        // Only the first byte is checked: anything but an uppercase letter ends the session before
        // more is read.
        if (!buffer.empty() && !std::isupper(static_cast<unsigned char>(buffer.front()))) co_return;
        char chunk[4096];
        const auto n =
            co_await socket.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        buffer.append(chunk, n);
      }
      RecordedRequest request;
      request.connection = number;
      if (!parse_head(std::string_view(buffer).substr(0, head_end), request)) co_return;
      // Removes the head and its 4-byte blank line, so the buffer starts at the body.
      buffer.erase(0, head_end + 4);

      std::size_t length = 0;
      // Without a Content-Length the body is empty, and any bytes already buffered are taken as
      // the start of the next request.
      if (auto value = request.header("Content-Length")) length = std::stoul(*value);
      while (buffer.size() < length) {
        char chunk[4096];
        const auto n =
            co_await socket.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        buffer.append(chunk, n);
      }
      // Only length bytes form the body; extra bytes stay buffered for the next request on this
      // connection.
      request.body = buffer.substr(0, length);
      buffer.erase(0, length);

      Reply reply;
      {
        // The request is recorded before the handler runs, so a test sees it even when the reply
        // closes the connection at once.
        std::lock_guard lock(server->mutex_);
        server->requests_.push_back(request);
      }
      reply = server->handler_(request);

      if (reply.delay.count() > 0) {
        asio::steady_timer timer(socket.get_executor(), reply.delay);
        // A failed wait does not stop the reply: the error is ignored and the chosen mode still
        // runs.
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      switch (reply.mode) {
        case Reply::Mode::close_at_once: co_return;
        case Reply::Mode::stall: {
          // The head announces 10 bytes more than the body and sends no body at all. The 5-minute
          // wait then keeps the socket open until it ends or io_ stops.
          const auto head = response_head(reply, reply.body.size() + 10);
          co_await asio::async_write(socket, asio::buffer(head), asio::redirect_error(asio::use_awaitable, ec));
          asio::steady_timer timer(socket.get_executor(), std::chrono::minutes(5));
          co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
          co_return;
        }
        case Reply::Mode::close_mid_body: {
          // The head announces the full length, but only the first half follows, rounded down (5
          // of an 11-byte body). The socket closes as the coroutine returns.
          auto data = response_head(reply, reply.body.size()) + reply.body.substr(0, reply.body.size() / 2);
          co_await asio::async_write(socket, asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
          co_return;
        }
        case Reply::Mode::normal: {
          auto data = response_head(reply, reply.body.size()) + reply.body;
          co_await asio::async_write(socket, asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
          if (ec) co_return;
          // Only a normal reply loops back to read another request on this connection.
          break;
        }
      }
    }
  }
};

TestServer::TestServer(Handler handler)
    : handler_(std::move(handler)), acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
  port_ = acceptor_.local_endpoint().port();
  // The accept is queued before the thread starts, so io_.run has work and does not return at
  // once.
  accept();
  thread_ = std::thread([this] { io_.run(); });
}

TestServer::~TestServer() {
  // Stopping io_ abandons open sessions and the pending accept; join then waits for the thread to
  // leave run.
  io_.stop();
  thread_.join();
}

void TestServer::accept() {
  // A successful accept numbers the connection under the mutex, spawns a detached session and
  // re-arms itself; an error ends the accept loop.
  acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    if (ec) return;
    int number = 0;
    {
      std::lock_guard lock(mutex_);
      number = ++connections_;
    }
    asio::co_spawn(io_, Session::run(this, std::move(socket), number), asio::detached);
    accept();
  });
}

std::string TestServer::url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

std::vector<RecordedRequest> TestServer::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller can inspect it while sessions keep appending.
  return requests_;
}

int TestServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

unsigned short closed_port() {
  asio::io_context io;
  // Binds port 0 only to learn a free port number; the acceptor closes when the function returns.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();  // closed again when the acceptor goes
}

}  // namespace dupewise::http::testing

// A small HTTP/1.1 server on 127.0.0.1 for the client's tests: answers each request with what a
// handler decides (status, headers, body, a delay, a stall or a connection closed mid-body) and
// records every request it reads.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/client.hpp"

namespace dupewise::http::testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  Headers headers;
  std::string body;
  int connection = 0;  // numbered in accept order, from 1

  std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
  enum class Mode {
    normal,
    stall,           // status line and headers, then nothing while the connection stays open
    close_mid_body,  // half of the body, then the connection is closed
    close_at_once,   // the connection is closed without an answer
  };

  int status = 200;
  Headers headers;
  std::string body;
  std::chrono::milliseconds delay{0};
  Mode mode = Mode::normal;
};

class TestServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  explicit TestServer(Handler handler);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  unsigned short port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by the target.
  std::string url(std::string_view target) const;
  std::vector<RecordedRequest> requests() const;
  int connections() const;

 private:
  struct Session;
  void accept();

  Handler handler_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  int connections_ = 0;
  std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens.
unsigned short closed_port();

}  // namespace dupewise::http::testing

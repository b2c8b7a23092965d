// The newest access token the application has issued (through the sign-in commands), for the
// Graph requests of long commands: a request answered 401 is sent once more with a token issued
// after its command started. The application owns one holder; the sign-in commands write it and
// the scan and removal commands read it. Tokens are never logged.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

namespace dupewise::graph {

class IssuedTokens {
 public:
  struct Latest {
    std::uint64_t serial = 0;  // 0: nothing issued yet; grows by one per token
    std::string token;
  };

  void issue(std::string token) {
    std::lock_guard lock(mutex_);
    ++latest_.serial;
    latest_.token = std::move(token);
  }

  Latest latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
  }

  std::uint64_t serial() const {
    std::lock_guard lock(mutex_);
    return latest_.serial;
  }

 private:
  mutable std::mutex mutex_;
  Latest latest_;
};

}  // namespace dupewise::graph

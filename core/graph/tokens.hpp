// The newest access token that refresh_token has issued for the current sign-in, for the Graph
// requests of long commands: a request answered 401 is sent once more with a token issued after
// its command started, unless the sign-in ended since (a new sign-in through exchange_code, which
// may be another account, or the stored tokens deleted). The application owns one holder; the
// sign-in commands write it and the scan and removal commands read it. Tokens are never logged.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

namespace dupewise::graph {

class IssuedTokens {
 public:
  struct Latest {
    std::uint64_t serial = 0;  // 0: nothing issued yet; grows by one per token and per clear()
    std::string token;         // empty after clear()
    // The serial of the last clear(): a command that began before it must not take this token.
    std::uint64_t cleared_at = 0;
  };

  void issue(std::string token) {
    std::lock_guard lock(mutex_);
    ++latest_.serial;
    latest_.token = std::move(token);
  }

  // The sign-in ended: no command that began before takes a token issued from now on.
  void clear() {
    std::lock_guard lock(mutex_);
    ++latest_.serial;
    latest_.token.clear();
    latest_.cleared_at = latest_.serial;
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

// For tests that dispatch commands without a window: a platform with no credential store and a
// desktop folder the test chooses, and a blocking call of one command.
#pragma once

#include <boost/json/object.hpp>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/bridge.hpp"
#include "bridge/platform.hpp"

namespace dupewise::test_support {

class NoCredentials final : public shell::CredentialStore {
 public:
  Result<std::optional<std::string>> get(std::string_view) override { return fail("no store"); }
  Status set(std::string_view, std::string_view) override { return fail("no store"); }
  Status remove(std::string_view) override { return fail("no store"); }
};

class TestPlatform final : public shell::Platform {
 public:
  void complete_splash() override {}
  void request_exit() override {}
  Result<std::filesystem::path> desktop_dir() override {
    return desktop ? desktop() : Result<std::filesystem::path>(fail("no desktop"));
  }
  shell::CredentialStore& credential_store() override { return store_; }
  Result<std::filesystem::path> state_dir() override {
    return state ? state() : Result<std::filesystem::path>(fail("no state folder"));
  }
  Result<std::filesystem::path> cache_dir() override {
    return cache ? cache() : Result<std::filesystem::path>(fail("no cache folder"));
  }

  // The desktop folder's and the state folder's lookups; none by default.
  std::function<Result<std::filesystem::path>()> desktop;
  std::function<Result<std::filesystem::path>()> state;
  std::function<Result<std::filesystem::path>()> cache;

 private:
  NoCredentials store_;
};

// Dispatches one command and waits for its answer: the JSON text of the result, or the error text.
inline shell::Answer call_and_wait(const shell::CommandTable& table, shell::Context& context, std::string_view name,
                                   const boost::json::object& args) {
  std::promise<shell::Answer> promise;
  table.dispatch(context, name, args, [&](shell::Answer answer) { promise.set_value(std::move(answer)); });
  return promise.get_future().get();
}

}  // namespace dupewise::test_support

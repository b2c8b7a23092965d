// A platform for tests that dispatch commands without a window: no credential store, and a desktop
// folder the test chooses.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/platform.hpp"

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

  // The desktop folder's lookup; none by default.
  std::function<Result<std::filesystem::path>()> desktop;

 private:
  NoCredentials store_;
};

}  // namespace dupewise::test_support

// The credential store on Linux: the Secret Service (GNOME Keyring, KWallet...) through libsecret.
// Entries are passwords of the schema "com.corvane.dupewise" with one attribute, "name", kept in
// the default collection.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/platform.hpp"
#include "runtime/result.hpp"

namespace dupewise::shell {

class SecretStore final : public CredentialStore {
 public:
  // Errors are the Secret Service's (GLib's) message, e.g. "Could not connect: No such file or
  // directory" when no session bus is reachable.
  Result<std::optional<std::string>> get(std::string_view name) override;
  Status set(std::string_view name, std::string_view value) override;
  Status remove(std::string_view name) override;

 private:
  // libsecret's blocking calls each run a private main loop; one call at a time keeps them simple.
  std::mutex mutex_;
};

}  // namespace dupewise::shell

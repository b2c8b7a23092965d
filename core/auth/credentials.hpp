// Commands over the operating system's credential store, which keeps the sign-in tokens between
// runs. Only the token entries can be read or written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/writer.hpp"

namespace dupewise::shell {
class CommandTable;
}

namespace dupewise::auth {

inline constexpr std::string_view kAccessTokenEntry = "onedrive_access_token";
inline constexpr std::string_view kRefreshTokenEntry = "onedrive_refresh_token";

bool is_credential_name(std::string_view name);

// secret_get's answer: the stored text, or null when there is none.
struct StoredSecret {
  std::optional<std::string> value;
};
void write_json(json::Writer& out, const StoredSecret& secret);

// secret_get {name}, secret_set {name, value}, secret_delete {name}. The store's blocking calls run
// one at a time on a thread of their own (owned by the table), never on the runtime's workers.
void register_credential_commands(shell::CommandTable& table);

}  // namespace dupewise::auth

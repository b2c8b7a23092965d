// The sign-in commands: get_auth_url, exchange_code and refresh_token (sharing the pending code
// verifier of the sign-in in progress), and the credential store's secret_get, secret_set and
// secret_delete, whose blocking calls run one at a time on a thread of their own (owned by the
// table), never on the runtime's workers.
#pragma once

#include <functional>
#include <string>

#include "bridge/bridge.hpp"

namespace dupewise::auth {

// Told of every access token that exchange_code or refresh_token answers with (may be empty).
using OnTokenIssued = std::function<void(const std::string& access_token)>;

void register_auth_commands(shell::CommandTable& table, const OnTokenIssued& on_token_issued = {});
void register_credential_commands(shell::CommandTable& table);

}  // namespace dupewise::auth

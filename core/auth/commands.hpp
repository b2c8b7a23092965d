// The sign-in commands: get_auth_url, exchange_code and refresh_token (sharing the pending code
// verifier of the sign-in in progress), and the credential store's secret_get, secret_set and
// secret_delete, whose blocking calls run one at a time on a thread of their own (owned by the
// table), never on the runtime's workers.
#pragma once

#include <functional>
#include <string>

#include "bridge/bridge.hpp"

namespace dupewise::auth {

// What the sign-in commands tell the rest of the application; either may be empty.
struct TokenEvents {
  // refresh_token answered with a new access token for the current sign-in.
  std::function<void(const std::string& access_token)> renewed;
  // The tokens issued so far belong to a sign-in that has ended: exchange_code began a new one
  // (maybe of another account), or secret_delete was asked to delete a stored token.
  std::function<void()> sign_in_ended;
};

void register_auth_commands(shell::CommandTable& table, const TokenEvents& events = {});
void register_credential_commands(shell::CommandTable& table, const std::function<void()>& on_tokens_deleted = {});

}  // namespace dupewise::auth

// The sign-in commands: get_auth_url, exchange_code and refresh_token (sharing the pending code
// verifier of the sign-in in progress and, for a public client, its loopback listener),
// cancel_sign_in, sign_in_device (device code, for dupewise-cli), and the credential store's
// secret_get, secret_set and secret_delete, whose blocking calls run one at a time on a thread of
// their own (owned by the table), never on the runtime's workers.
//
// For a public client get_auth_url starts the loopback listener (ending any still waiting) and
// gives the address with its redirect; the code that comes back is emitted as `auth-callback`, a
// refusal as `auth-error`, the wait running out as `auth-error` {"error": "timed_out",
// "description": "Sign-in timed out."}. sign_in_device emits `device-code` with what the user
// must enter where.
#pragma once

#include <functional>
#include <string>

#include "auth/device_code.hpp"
#include "auth/loopback.hpp"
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

inline constexpr std::string_view kSignInTimedOut = "Sign-in timed out.";

// Limits of the sign-in's waits; tests make them short.
struct SignInLimits {
  LoopbackLimits loopback;
  DevicePolling device;
};

void register_auth_commands(shell::CommandTable& table, const TokenEvents& events = {},
                            const SignInLimits& limits = {});
void register_credential_commands(shell::CommandTable& table, const std::function<void()>& on_tokens_deleted = {});

}  // namespace dupewise::auth

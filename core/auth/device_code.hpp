// Device code sign-in (RFC 8628) for a client without a browser, such as dupewise-cli on a server:
// the identity platform gives a code that the user enters on another device, and the client polls
// the token endpoint until the user has signed in there, refused, or the code expired.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "auth/auth.hpp"
#include "json/writer.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"
#include "runtime/settings.hpp"

namespace dupewise::auth {

inline constexpr std::string_view kDeviceCodeExpired = "The code expired: start again.";
inline constexpr std::string_view kSignInCancelled = "Sign-in was cancelled.";

// The device authorization answer. `device_code` is a secret of the sign-in: it is never written
// to the `device-code` event.
struct DeviceCode {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::uint64_t expires_in = 0;           // seconds
  std::optional<std::uint64_t> interval;  // seconds between polls; 5 when absent
  std::optional<std::string> message;     // a ready sentence for the user
};

// {"user_code", "verification_uri", "expires_in", "message"} (message null when absent).
void write_json(json::Writer& out, const DeviceCode& code);

Result<DeviceCode> decode_device_code(std::string_view body);

// login base + "/common/oauth2/v2.0/devicecode" for exactly "business", else "/consumers/...".
std::string device_code_endpoint(const Settings& settings, std::string_view account_type);

struct DevicePolling {
  // The length of one second of the platform's `interval` and `expires_in`; shorter in tests.
  std::chrono::milliseconds second{1000};
};

// Asks for a device code, hands it to `show` (once), then polls the token endpoint at the interval
// given: `authorization_pending` waits, `slow_down` adds 5 seconds to the interval, `expired_token`
// or the code's lifetime running out fails with kDeviceCodeExpired, `access_denied` with
// kSignInCancelled. No client secret is sent.
runtime::Task<Result<TokenResponse>> sign_in_with_device_code(const Settings& settings, std::string account_type,
                                                              std::function<void(const DeviceCode&)> show,
                                                              DevicePolling polling = {});

}  // namespace dupewise::auth

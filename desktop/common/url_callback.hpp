// The custom URL scheme through which the sign-in comes back: which texts are callback URLs, and
// the `code` they carry. Platform-independent; every desktop backend feeds its deliveries here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/window_commands.hpp"
#include "bridge/events.hpp"

namespace dupewise::shell {

inline constexpr std::string_view kUrlScheme = "corvane-dupewise";

// The query of an absolute URL read as a form (pairs split at "&", name and value at the first
// "=", "+" as a space, percent escapes decoded; the last value of a repeated name wins), and its
// `code`. Nothing when the text is not an absolute URL or the query has no `code`.
std::optional<std::string> callback_code(std::string_view url_text);

// Second launch: every argument whose raw text starts with "corvane-dupewise:" is a callback URL;
// the codes found, in argument order. Arguments that do not parse are skipped.
std::vector<std::string> codes_from_arguments(const std::vector<std::string>& arguments);

// URLs the operating system asks the application to open. Nothing at all when any element is not
// a valid absolute URL (the whole delivery is ignored); otherwise the codes of the elements whose
// normalised text (scheme in lower case) starts with "corvane-dupewise://", in list order.
std::optional<std::vector<std::string>> codes_from_opened_urls(const std::vector<std::string>& urls);

// Emits `auth-callback` with the code as a JSON string.
void emit_auth_callback(const Events& events, std::string_view code);

// A callback URL that carries no `code` but an `error` (the user cancelled in the browser:
// "access_denied"; or the identity platform refused), with its `error_description`.
struct AuthError {
  std::string error;
  std::string description;
};
std::optional<AuthError> callback_error(std::string_view url_text);

// The errors among the callback URLs of a second launch's arguments and of the URLs the system
// asks to open, chosen as the codes are above.
std::vector<AuthError> errors_from_arguments(const std::vector<std::string>& arguments);
std::vector<AuthError> errors_from_opened_urls(const std::vector<std::string>& urls);

// Emits `auth-error` with {"error", "description"}.
void emit_auth_error(const Events& events, const AuthError& error);

}  // namespace dupewise::shell

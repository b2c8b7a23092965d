// The entries of the operating system's credential store, which keeps the sign-in tokens between
// runs. Only the token entries can be read or written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/writer.hpp"

namespace dupewise::auth {

inline constexpr std::string_view kAccessTokenEntry = "onedrive_access_token";
inline constexpr std::string_view kRefreshTokenEntry = "onedrive_refresh_token";

bool is_credential_name(std::string_view name);

// secret_get's answer: the stored text, or null when there is none.
struct StoredSecret {
  std::optional<std::string> value;
};
void write_json(json::Writer& out, const StoredSecret& secret);

}  // namespace dupewise::auth

/*
 * Tells whether a name is one of the two token entries, and writes a stored secret as a string or
 * null.
 */
#include "auth/credentials.hpp"

namespace dupewise::auth {

bool is_credential_name(std::string_view name) { return name == kAccessTokenEntry || name == kRefreshTokenEntry; }

void write_json(json::Writer& out, const StoredSecret& secret) { out.string_or_null(secret.value); }

}  // namespace dupewise::auth

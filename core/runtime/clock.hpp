// The wall clock as the application's records write it.
#pragma once

#include <string>

namespace dupewise {

// Now, in UTC, as ISO 8601 to the second: "2026-12-16T04:05:06Z".
std::string utc_now();

}  // namespace dupewise

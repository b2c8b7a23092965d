/*
 * Formats the current system time, cut to whole seconds, as UTC ISO 8601 text ending in "Z".
 */
#include "runtime/clock.hpp"

#include <chrono>
#include <ctime>

namespace dupewise {

std::string utc_now() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace dupewise

// The CSV report file: written unchanged into the desktop folder under a time-stamped name.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/result.hpp"

namespace dupewise::cleanup {

// "Corvane_Duplicate_Report_{%Y-%m-%d_%H-%M-%S}.csv" with `when` in the local time zone (TZ is
// read again on every call).
std::string report_file_name(std::chrono::system_clock::time_point when);

// Writes `content` byte for byte to `folder` / report_file_name(when), creating the file or
// replacing its whole content. Fails with "Failed to write file: {reason}".
Result<std::filesystem::path> write_report(const std::filesystem::path& folder, std::string_view content,
                                           std::chrono::system_clock::time_point when);

// The bytes as UTF-8 text: every maximal ill-formed sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace dupewise::cleanup

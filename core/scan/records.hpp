// The records a scan reports: progress, duplicate groups and the result.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/writer.hpp"

namespace dupewise::scan {

enum class Mode { quick, deep };

struct ScanProgress {
  std::uint32_t current = 0;
  std::uint32_t total = 0;
  std::string phase;  // "listing", "cancelled" or "complete"
  std::string message;
};

void write_json(json::Writer& out, const ScanProgress& progress);

inline constexpr std::string_view kScanProgress = "scan-progress";
inline constexpr std::string_view kDuplicateFound = "duplicate-found";
inline constexpr std::string_view kDuplicateUpdated = "duplicate-updated";

inline std::string_view match_type(Mode mode) { return mode == Mode::quick ? "name_size" : "hash"; }
inline std::string_view scan_mode(Mode mode) { return mode == Mode::quick ? "quick" : "deep"; }

}  // namespace dupewise::scan

// The CSV report file: written unchanged into the desktop folder under a time-stamped name.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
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

// A report sent in pieces, for texts too large for one message: begun, its numbered pieces
// appended in any order (a transport may run two appends at once), then finished into the whole
// text, the pieces in the order of their numbers. One report at a time: a begin drops a report
// begun before and not finished. A failed append or finish drops the report, so a partial text is
// never handed out. Safe to call from several threads.
class ReportPieces {
 public:
  // The most bytes one report holds unless told otherwise.
  static constexpr std::size_t kMaxBytes = std::size_t{1} << 30;

  explicit ReportPieces(std::size_t max_bytes = kMaxBytes) : max_bytes_(max_bytes) {}

  // A new report's id (random, 32 hex digits).
  std::string begin();
  // Adds piece number `index` (0, 1, ...) of the report `id`. Fails with "Report not begun" for
  // an id that is not the open report, "Report piece {index} sent twice", or "Report too large".
  Status append(std::string_view id, std::uint64_t index, std::string piece);
  // The whole text of the report `id`, made of the pieces 0 to `pieces` - 1; the report is closed.
  // Fails with "Report not begun", "Report incomplete: {n} of {pieces} pieces" or "Report piece
  // {index} beyond {pieces} pieces".
  Result<std::string> finish(std::string_view id, std::uint64_t pieces);

 private:
  void drop();

  const std::size_t max_bytes_;
  std::mutex mutex_;
  std::string id_;  // empty: no report open
  std::map<std::uint64_t, std::string> pieces_;
  std::size_t bytes_ = 0;
};

// The bytes as UTF-8 text: every maximal ill-formed sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace dupewise::cleanup

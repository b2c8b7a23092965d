/*
 * Writes the duplicate report as a CSV file, assembles it from numbered pieces that may arrive in
 * any order, and repairs invalid UTF-8. ReportPieces keeps one report at a time under a mutex.
 * begin starts a fresh random id and discards earlier pieces; append stores pieces by index under
 * a byte cap; finish checks that the indexes are exactly 0 to n-1 and joins them in order. Any
 * error drops the whole report, so the caller must begin again. utf8_lossy replaces each maximal
 * ill-formed prefix with kReplacement.
 */
#include "cleanup/report.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <random>
#include <system_error>

namespace dupewise::cleanup {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string errno_text(int error) { return std::generic_category().message(error); }

Error write_failure(int error) { return fail("Failed to write file: " + errno_text(error)); }

bool in(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

// Length of the well-formed sequence starting at `at`, or 0 together with the length of the
// maximal ill-formed prefix in `bad`.
std::size_t sequence_length(std::string_view bytes, std::size_t at, std::size_t& bad) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 are not accepted as leads, since they would only encode overlong two-byte forms.
  if (in(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (in(lead, 0xE0, 0xEF)) {
    length = 3;
    // After E0 the range 0xA0-0xBF rejects overlong forms; after ED the range 0x80-0x9F rejects
    // surrogates.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (in(lead, 0xF0, 0xF4)) {
    length = 4;
    // After F0 the floor of 0x90 rejects overlong forms; after F4 the ceiling of 0x8F keeps code
    // points at or below U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // A stray continuation byte, or a lead from F5 to FF, is ill-formed on its own.
    bad = 1;
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    // A truncated sequence at the end, such as E2 82, gives bad = 2, so both bytes become one
    // replacement.
    if (at + i >= bytes.size()) {
      bad = i;
      return 0;
    }
    const auto byte = static_cast<unsigned char>(bytes[at + i]);
    // Only the first continuation byte has a narrowed range.
    if (i == 1 ? !in(byte, low, high) : !in(byte, 0x80, 0xBF)) {
      // For E2 41, bad = 1, so the 41 is examined afresh and kept as "A".
      bad = i;
      return 0;
    }
  }
  return length;
}

}  // namespace

std::string report_file_name(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  ::tzset();
  std::tm local{};
  // Falls back to UTC when local conversion fails.
  if (::localtime_r(&seconds, &local) == nullptr) ::gmtime_r(&seconds, &local);
  char stamp[64];
  // strftime answers 0 when the stamp does not fit; this format needs 19 characters, far below 64.
  const std::size_t size = std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
  return "Corvane_Duplicate_Report_" + std::string(stamp, size) + ".csv";
}

Result<std::filesystem::path> write_report(const std::filesystem::path& folder, std::string_view content,
                                           std::chrono::system_clock::time_point when) {
  std::filesystem::path path = folder / report_file_name(when);
  // O_TRUNC overwrites a report written in the same second; mode 0666 is reduced by the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return write_failure(errno);
  std::size_t written = 0;
  // write may store only part of the buffer, so the loop continues from `written`; EINTR is
  // retried.
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return write_failure(error);
    }
    written += static_cast<std::size_t>(n);
  }
  // Errors from close are reported too, since deferred write errors can surface there.
  if (::close(fd) != 0) return write_failure(errno);
  return path;
}

std::string ReportPieces::begin() {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::random_device random;
  std::string id;
  id.reserve(32);
  for (int word = 0; word < 4; ++word) {
    // Four 32-bit words of eight hex digits each give 32 characters, lowest nibble first.
    auto bits = static_cast<std::uint32_t>(random());
    for (int digit = 0; digit < 8; ++digit, bits >>= 4U) id.push_back(kHex[bits & 0xFU]);
  }
  // A new begin drops any report in progress, so an earlier id stops being accepted.
  std::lock_guard lock(mutex_);
  drop();
  id_ = id;
  return id;
}

Status ReportPieces::append(std::string_view id, std::uint64_t index, std::string piece) {
  std::lock_guard lock(mutex_);
  if (id_.empty() || id != id_) return fail("Report not begun");
  if (pieces_.contains(index)) {
    drop();
    return fail("Report piece " + std::to_string(index) + " sent twice");
  }
  // Written as a subtraction so it cannot overflow, keeping bytes_ at or below max_bytes_. With a
  // limit of 100 and 90 bytes stored, an 11-byte piece fails.
  if (piece.size() > max_bytes_ - bytes_) {
    drop();
    return fail("Report too large");
  }
  bytes_ += piece.size();
  pieces_.emplace(index, std::move(piece));
  return success();
}

Result<std::string> ReportPieces::finish(std::string_view id, std::uint64_t pieces) {
  std::lock_guard lock(mutex_);
  if (id_.empty() || id != id_) return fail("Report not begun");
  // The numbers are distinct: all below `pieces` and as many as `pieces` means 0 to pieces - 1.
  std::string error;
  // Pieces are keyed in an ordered map, so rbegin holds the largest index. With pieces = 3:
  // {0,1,2} passes, {0,2} is incomplete, and {0,1,5} is beyond.
  if (!pieces_.empty() && pieces_.rbegin()->first >= pieces) {
    error = "Report piece " + std::to_string(pieces_.rbegin()->first) + " beyond " + std::to_string(pieces) + " pieces";
  } else if (pieces_.size() != pieces) {
    error = "Report incomplete: " + std::to_string(pieces_.size()) + " of " + std::to_string(pieces) + " pieces";
  }
  if (!error.empty()) {
    drop();
    return fail(std::move(error));
  }
  std::string content;
  content.reserve(bytes_);
  for (const auto& [index, piece] : pieces_) content.append(piece);
  // Dropping after success makes each id usable for one finish only.
  drop();
  return content;
}

void ReportPieces::drop() {
  id_.clear();
  pieces_.clear();
  bytes_ = 0;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t length = sequence_length(bytes, at, bad);
    if (length == 0) {
      // bad is at least 1, so the loop always advances.
      out.append(kReplacement);
      at += bad;
    } else {
      out.append(bytes.substr(at, length));
      at += length;
    }
  }
  return out;
}

}  // namespace dupewise::cleanup

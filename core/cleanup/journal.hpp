// The removal journal: one JSON line per id a removal removed or failed to remove, and per id
// restored later, in `removals.jsonl` of the application's state folder (the folder 0700, the file
// 0600). It is the only record of what went to a recycle bin that Graph cannot list. No token or
// secret is ever written to it.
//
// Every append and every rewrite holds an flock on `removals.lock` beside it, so that processes
// never write over each other: a line is whole once its append returns, and a removal writes each
// id's line as soon as its outcome is known (so a killed removal leaves what it did). A line cut
// short (a crash while writing) is skipped on reading and dropped by the next append; lines that
// are not entries are set aside in `removals.jsonl.corrupt-<time>` (said on standard error and in
// the read's report) and every other line stays; a journal that cannot be read at all is moved
// aside whole, never emptied in place. Past `rotate_bytes` the records whose files can no longer
// be in a recycle bin (older than 30 days on a personal drive, 93 on others) move to
// `removals.1.jsonl`, whose own such records then go; nothing is set aside for its size alone.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.hpp"
#include "runtime/clock.hpp"
#include "runtime/result.hpp"

namespace dupewise::cleanup {

inline constexpr std::string_view kJournalName = "removals.jsonl";
inline constexpr std::string_view kOlderJournalName = "removals.1.jsonl";
inline constexpr std::string_view kJournalLockName = "removals.lock";
inline constexpr std::size_t kJournalRotateBytes = std::size_t{50} << 20;
// How long a file removed into a recycle bin may stay there: a personal drive's bin keeps it 30
// days, a work drive's (first and second stage) 93.
inline constexpr int kPersonalBinDays = 30;
inline constexpr int kWorkBinDays = 93;

struct JournalEntry {
  std::string time;  // UTC, ISO 8601, when the outcome was known
  // The removal command that removed (or failed to remove) the id, and when it started: the lines
  // of one command share both, and a restored line keeps them. Absent in lines written before
  // removals were told apart.
  std::optional<std::string> session;
  std::optional<std::string> session_time;
  std::string drive_id;
  std::string drive_type;
  std::string mode;  // "bin" or "permanent"
  std::string id;
  std::string name;
  std::string path;
  std::uint64_t size = 0;
  std::optional<std::string> quick_xor_hash;
  std::optional<std::string> sha1_hash;
  std::optional<std::string> sha256_hash;
  std::optional<std::string> etag;
  std::optional<std::string> kept_id;  // the copy that stayed, for a file of a scan's group
  std::string outcome;                 // "removed", "failed" or "restored"
  std::optional<std::string> reason;   // why it failed
};

// The entry as one JSON object (also the page's record of it).
void write_json(json::Writer& out, const JournalEntry& entry);
// An entry from one journal line; absent when the line is not an entry.
std::optional<JournalEntry> parse_entry(std::string_view line);

// A new removal's session id: 16 random hex digits.
std::string new_session_id();

// True when the entry's file can no longer be in its drive's recycle bin at `now` (an entry whose
// time cannot be read never is).
bool past_recycle_bin(const JournalEntry& entry, std::chrono::system_clock::time_point now);

// What a read set aside.
struct JournalRepair {
  std::size_t skipped = 0;         // lines that were not entries, set aside
  std::vector<std::string> aside;  // where they went
};

class Journal {
 public:
  explicit Journal(std::filesystem::path folder, std::size_t rotate_bytes = kJournalRotateBytes);

  // Appends the entries' lines; `sync`: on disk before it returns (else only written: they outlive
  // the process, not a power cut, until sync()).
  Status append(const std::vector<JournalEntry>& entries, bool sync = true);
  Status sync();
  // Every entry, oldest first: the older file's, then the journal's. What was set aside is added
  // to `repair` when given.
  Result<std::vector<JournalEntry>> read_all(JournalRepair* repair = nullptr);
  // The latest entry of each id, newest first; at most `limit` when given.
  Result<std::vector<JournalEntry>> history(std::optional<std::size_t> limit = std::nullopt,
                                            JournalRepair* repair = nullptr);

  const std::filesystem::path& folder() const { return folder_; }

 private:
  Status ensure_folder();
  Status rotate_if_due(std::size_t adding);
  Result<std::vector<JournalEntry>> read_file(const std::filesystem::path& path, JournalRepair* repair);

  std::filesystem::path folder_;
  std::size_t rotate_bytes_;
  // One journal per process is written at a time.
  static std::mutex mutex_;
};

}  // namespace dupewise::cleanup

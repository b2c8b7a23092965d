#include "cleanup/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "runtime/file_lock.hpp"

namespace dupewise::cleanup {

std::mutex Journal::mutex_;

namespace {

namespace fs = std::filesystem;

std::string errno_text(int error) { return std::generic_category().message(error); }

std::optional<std::string> optional_string(const boost::json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->as_string());
}

std::string string_or_empty(const boost::json::object& object, std::string_view key) {
  return optional_string(object, key).value_or(std::string());
}

// Writes the whole text to a new file beside `path`, then puts it in its place.
Status replace_file(const fs::path& path, std::string_view text) {
  const fs::path temporary = path.string() + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail("Could not write " + temporary.string() + ": " + errno_text(errno));
  std::size_t written = 0;
  while (written < text.size()) {
    const auto n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      return fail("Could not write " + temporary.string() + ": " + errno_text(error));
    }
    written += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) return fail("Could not write " + path.string() + ": " + ec.message());
  return success();
}

// The text of a file; absent when it cannot be read.
std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return content.str();
}

// The complete lines of a text (each without its end), and what follows the last line end.
std::vector<std::string_view> complete_lines(std::string_view text, std::string_view* tail = nullptr) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (tail != nullptr) *tail = text.substr(start);
  return lines;
}

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// "2026-12-16T04:05:06Z" as a time; absent when it is not one.
std::optional<std::chrono::system_clock::time_point> parse_time(std::string_view text) {
  if (text.size() < 20) return std::nullopt;
  std::tm parts{};
  char zone = 0;
  const std::string copy(text.substr(0, 20));
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                  &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &zone) != 7 ||
      zone != 'Z') {
    return std::nullopt;
  }
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  const std::time_t seconds = ::timegm(&parts);
  if (seconds == -1) return std::nullopt;
  return std::chrono::system_clock::from_time_t(seconds);
}

// A name for lines set aside beside `path` that no file has yet.
fs::path aside_name(const fs::path& path) {
  const std::string base = path.string() + ".corrupt-" + utc_now();
  fs::path candidate = base;
  std::error_code ec;
  for (int n = 1; fs::exists(candidate, ec); ++n) candidate = base + "-" + std::to_string(n);
  return candidate;
}

}  // namespace

bool past_recycle_bin(const JournalEntry& entry, std::chrono::system_clock::time_point now) {
  const auto when = parse_time(entry.time);
  if (!when) return false;
  const int days = entry.drive_type == "personal" ? kPersonalBinDays : kWorkBinDays;
  return now - *when > std::chrono::hours(24 * days);
}

std::string new_session_id() {
  std::random_device source;
  std::uint64_t bits = (std::uint64_t{source()} << 32) | source();
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
  return text;
}

void write_json(json::Writer& out, const JournalEntry& entry) {
  out.begin_object();
  out.key("time").string(entry.time);
  out.key("session").string_or_null(entry.session);
  out.key("session_time").string_or_null(entry.session_time);
  out.key("drive_id").string(entry.drive_id);
  out.key("drive_type").string(entry.drive_type);
  out.key("mode").string(entry.mode);
  out.key("id").string(entry.id);
  out.key("name").string(entry.name);
  out.key("path").string(entry.path);
  out.key("size").number(entry.size);
  out.key("hashes").begin_object();
  out.key("quickXorHash").string_or_null(entry.quick_xor_hash);
  out.key("sha1Hash").string_or_null(entry.sha1_hash);
  out.key("sha256Hash").string_or_null(entry.sha256_hash);
  out.end_object();
  out.key("etag").string_or_null(entry.etag);
  out.key("kept_id").string_or_null(entry.kept_id);
  out.key("outcome").string(entry.outcome);
  out.key("reason").string_or_null(entry.reason);
  out.end_object();
}

std::optional<JournalEntry> parse_entry(std::string_view line) {
  boost::system::error_code ec;
  const auto parsed = boost::json::parse(line, ec);
  if (ec || !parsed.is_object()) return std::nullopt;
  const auto& object = parsed.as_object();
  auto id = optional_string(object, "id");
  auto outcome = optional_string(object, "outcome");
  auto time = optional_string(object, "time");
  if (!id || !time || !outcome || (*outcome != "removed" && *outcome != "failed" && *outcome != "restored")) {
    return std::nullopt;
  }
  JournalEntry entry;
  entry.time = std::move(*time);
  entry.id = std::move(*id);
  entry.outcome = std::move(*outcome);
  entry.session = optional_string(object, "session");
  entry.session_time = optional_string(object, "session_time");
  entry.drive_id = string_or_empty(object, "drive_id");
  entry.drive_type = string_or_empty(object, "drive_type");
  entry.mode = string_or_empty(object, "mode");
  entry.name = string_or_empty(object, "name");
  entry.path = string_or_empty(object, "path");
  if (const auto* size = object.if_contains("size"); size != nullptr && size->is_number()) {
    if (size->is_uint64()) entry.size = size->as_uint64();
    if (size->is_int64() && size->as_int64() >= 0) entry.size = static_cast<std::uint64_t>(size->as_int64());
  }
  if (const auto* hashes = object.if_contains("hashes"); hashes != nullptr && hashes->is_object()) {
    entry.quick_xor_hash = optional_string(hashes->as_object(), "quickXorHash");
    entry.sha1_hash = optional_string(hashes->as_object(), "sha1Hash");
    entry.sha256_hash = optional_string(hashes->as_object(), "sha256Hash");
  }
  entry.etag = optional_string(object, "etag");
  entry.kept_id = optional_string(object, "kept_id");
  entry.reason = optional_string(object, "reason");
  return entry;
}

Journal::Journal(std::filesystem::path folder, std::size_t rotate_bytes)
    : folder_(std::move(folder)), rotate_bytes_(rotate_bytes) {}

Status Journal::ensure_folder() {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) return fail("Could not create " + folder_.string() + ": " + ec.message());
  // The folder holds what the user removed: theirs alone.
  fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace, ec);
  return success();
}

// Called with the journal's lock held. Lines are in the order they were written, so times rise:
// when the first line's file may still be in a recycle bin, so may every other's (a work drive's
// line, kept longer, is looked at by its own age).
Status Journal::rotate_if_due(std::size_t adding) {
  const fs::path path = folder_ / kJournalName;
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size + adding <= rotate_bytes_) return success();
  const auto now = std::chrono::system_clock::now();
  {
    // The first line is the oldest: younger than the shortest keep, no line is past it.
    std::ifstream in(path, std::ios::binary);
    std::string first;
    std::getline(in, first);
    auto entry = parse_entry(first);
    auto when = entry ? parse_time(entry->time) : std::nullopt;
    if (when && now - *when <= std::chrono::hours(24 * kPersonalBinDays)) return success();
  }
  // A journal already looked through at about this size had nothing to set aside.
  static boost::unordered_flat_map<std::string, std::uintmax_t> looked_at;
  if (auto found = looked_at.find(path.string());
      found != looked_at.end() && size < found->second + found->second / 8) {
    return success();
  }
  auto text = read_text(path);
  if (!text) return success();  // the next read says what is wrong with it
  std::string_view tail;
  const auto lines = complete_lines(*text, &tail);
  std::string keep;
  std::string expired;
  for (const auto line : lines) {
    auto entry = parse_entry(line);
    std::string& to = entry && past_recycle_bin(*entry, now) ? expired : keep;
    to.append(line).push_back('\n');
  }
  if (expired.empty()) {
    looked_at[path.string()] = size;
    return success();  // every record may still be needed: the journal grows
  }
  keep.append(tail);
  // The older file keeps its own records still needed, then takes the new expired ones.
  std::string older;
  if (auto previous = read_text(folder_ / kOlderJournalName)) {
    for (const auto line : complete_lines(*previous)) {
      auto entry = parse_entry(line);
      if (!entry || !past_recycle_bin(*entry, now)) older.append(line).push_back('\n');
    }
  }
  older.append(expired);
  if (auto status = replace_file(folder_ / kOlderJournalName, older); !status) return status;
  return replace_file(path, keep);
}

Status Journal::append(const std::vector<JournalEntry>& entries, bool sync) {
  if (entries.empty()) return success();
  std::string lines;
  for (const auto& entry : entries) {
    json::Writer out;
    write_json(out, entry);
    lines.append(out.take()).push_back('\n');
  }
  std::lock_guard lock(mutex_);
  if (auto status = ensure_folder(); !status) return status;
  auto held = runtime::FileLock::acquire(folder_ / kJournalLockName);
  if (!held) return fail(held.error());
  if (auto status = rotate_if_due(lines.size()); !status) return status;
  const fs::path path = folder_ / kJournalName;
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail("Could not write " + path.string() + ": " + errno_text(errno));
  ::fchmod(fd, 0600);
  // A line cut short by a crash while it was written holds nothing readable: it goes, so that the
  // next entry starts on a line of its own and the journal stays whole. Every writer holds the
  // lock while it writes, so this is never another writer's line in progress.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    off_t end = info.st_size;
    char c = '\n';
    while (end > 0 && ::pread(fd, &c, 1, end - 1) == 1 && c != '\n') --end;
    if (end != info.st_size && ::ftruncate(fd, end) == 0) {
      std::fputs("The removal journal's last line was cut short; it was dropped\n", stderr);
    }
  }
  std::size_t written = 0;
  while (written < lines.size()) {
    const auto n = ::write(fd, lines.data() + written, lines.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      return fail("Could not write " + path.string() + ": " + errno_text(error));
    }
    written += static_cast<std::size_t>(n);
  }
  const bool synced = !sync || ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!synced) return fail("Could not write " + path.string() + ": " + errno_text(error));
  return success();
}

Status Journal::sync() {
  const fs::path path = folder_ / kJournalName;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? success() : fail("Could not write " + path.string() + ": " + errno_text(errno));
  const bool synced = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!synced) return fail("Could not write " + path.string() + ": " + errno_text(error));
  return success();
}

// Called with the journal's lock held.
Result<std::vector<JournalEntry>> Journal::read_file(const fs::path& path, JournalRepair* repair) {
  std::vector<JournalEntry> entries;
  std::error_code ec;
  if (!fs::exists(path, ec)) return entries;
  std::optional<std::string> text;
  if (fs::is_regular_file(path, ec)) text = read_text(path);
  if (!text) {
    // Not a file we can read: aside whole, so that the next removal starts a journal again.
    const fs::path aside = aside_name(path);
    fs::rename(path, aside, ec);
    if (ec) {
      return fail("The removal journal " + path.string() +
                  " cannot be read and cannot be moved aside: " + ec.message());
    }
    const std::string message =
        "The removal journal " + path.string() + " could not be read; it was moved to " + aside.string() + "\n";
    std::fputs(message.c_str(), stderr);
    if (repair != nullptr) repair->aside.push_back(aside.string());
    return entries;
  }
  std::string_view tail;
  std::string good;
  std::string bad;
  std::size_t skipped = 0;
  for (const auto line : complete_lines(*text, &tail)) {
    if (blank(line)) continue;
    if (auto entry = parse_entry(line)) {
      entries.push_back(std::move(*entry));
      good.append(line).push_back('\n');
    } else {
      ++skipped;
      bad.append(line).push_back('\n');
    }
  }
  // The last line without its end is whole when it reads (a writer that added no end), else it was
  // cut short while being written: skipped, and dropped by the next append.
  if (!blank(tail)) {
    if (auto entry = parse_entry(tail)) entries.push_back(std::move(*entry));
  }
  if (skipped == 0) return entries;
  // The lines that are not entries go aside; every other line stays where it was.
  const fs::path aside = aside_name(path);
  if (auto status = replace_file(aside, bad); !status) return fail(status.error());
  good.append(tail);
  if (auto status = replace_file(path, good); !status) return fail(status.error());
  const std::string message = "The removal journal " + path.string() + " held " + std::to_string(skipped) +
                              " damaged line(s); they were set aside in " + aside.string() + "\n";
  std::fputs(message.c_str(), stderr);
  if (repair != nullptr) {
    repair->skipped += skipped;
    repair->aside.push_back(aside.string());
  }
  return entries;
}

Result<std::vector<JournalEntry>> Journal::read_all(JournalRepair* repair) {
  std::lock_guard lock(mutex_);
  std::error_code ec;
  if (!fs::is_directory(folder_, ec)) return std::vector<JournalEntry>{};
  auto held = runtime::FileLock::acquire(folder_ / kJournalLockName);
  if (!held) return fail(held.error());
  auto older = read_file(folder_ / kOlderJournalName, repair);
  if (!older) return older;
  auto newer = read_file(folder_ / kJournalName, repair);
  if (!newer) return newer;
  auto all = std::move(*older);
  all.insert(all.end(), std::make_move_iterator(newer->begin()), std::make_move_iterator(newer->end()));
  return all;
}

Result<std::vector<JournalEntry>> Journal::history(std::optional<std::size_t> limit, JournalRepair* repair) {
  auto all = read_all(repair);
  if (!all) return all;
  std::vector<JournalEntry> latest;
  boost::unordered_flat_set<std::string> seen;
  for (auto it = all->rbegin(); it != all->rend(); ++it) {
    if (limit && latest.size() >= *limit) break;
    if (!seen.insert(it->id).second) continue;
    latest.push_back(std::move(*it));
  }
  return latest;
}

}  // namespace dupewise::cleanup

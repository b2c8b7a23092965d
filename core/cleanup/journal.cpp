#include "cleanup/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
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

}  // namespace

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

Status Journal::rotate_if_large(std::size_t adding) {
  const fs::path path = folder_ / kJournalName;
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size + adding <= rotate_bytes_) return success();
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  const std::string text = content.str();
  // The line boundary nearest the middle: the lines before it are the older half.
  std::size_t cut = text.find('\n', text.size() / 2);
  cut = cut == std::string::npos ? text.size() : cut + 1;
  if (auto status = replace_file(folder_ / kOlderJournalName, std::string_view(text).substr(0, cut)); !status) {
    return status;
  }
  return replace_file(path, std::string_view(text).substr(cut));
}

Status Journal::append(const std::vector<JournalEntry>& entries) {
  if (entries.empty()) return success();
  std::string lines;
  for (const auto& entry : entries) {
    json::Writer out;
    write_json(out, entry);
    lines.append(out.take()).push_back('\n');
  }
  std::lock_guard lock(mutex_);
  if (auto status = ensure_folder(); !status) return status;
  if (auto status = rotate_if_large(lines.size()); !status) return status;
  const fs::path path = folder_ / kJournalName;
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail("Could not write " + path.string() + ": " + errno_text(errno));
  ::fchmod(fd, 0600);
  // A line cut short by a crash while it was written holds nothing readable: it goes, so that the
  // next entry starts on a line of its own and the journal stays whole.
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
  const bool synced = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!synced) return fail("Could not write " + path.string() + ": " + errno_text(error));
  return success();
}

Result<std::vector<JournalEntry>> Journal::read_file(const fs::path& path) {
  std::vector<JournalEntry> entries;
  std::error_code ec;
  if (!fs::exists(path, ec)) return entries;
  std::string text;
  bool readable = fs::is_regular_file(path, ec);
  if (readable) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    readable = static_cast<bool>(in) || in.eof();
    text = content.str();
  }
  bool corrupt = !readable;
  std::size_t start = 0;
  while (!corrupt && start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool complete = end != std::string::npos;
    if (!complete) end = text.size();
    const std::string_view line = std::string_view(text).substr(start, end - start);
    start = end + 1;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    if (auto entry = parse_entry(line)) {
      entries.push_back(std::move(*entry));
    } else if (complete) {
      corrupt = true;
    }
    // The last line without its end was cut short while being written: skipped.
  }
  if (!corrupt) return entries;
  std::string aside = path.string() + ".corrupt-" + utc_now();
  fs::rename(path, aside, ec);
  if (ec)
    return fail("The removal journal " + path.string() + " cannot be read and cannot be moved aside: " + ec.message());
  const std::string message =
      "The removal journal " + path.string() + " could not be read; it was moved to " + aside + "\n";
  std::fputs(message.c_str(), stderr);
  return std::vector<JournalEntry>{};
}

Result<std::vector<JournalEntry>> Journal::read_all() {
  std::lock_guard lock(mutex_);
  auto older = read_file(folder_ / kOlderJournalName);
  if (!older) return older;
  auto newer = read_file(folder_ / kJournalName);
  if (!newer) return newer;
  auto all = std::move(*older);
  all.insert(all.end(), std::make_move_iterator(newer->begin()), std::make_move_iterator(newer->end()));
  return all;
}

Result<std::vector<JournalEntry>> Journal::history(std::optional<std::size_t> limit) {
  auto all = read_all();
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

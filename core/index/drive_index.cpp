/*
 * Keeps one drive's items in a SQLite file per drive, fed page by page from the Graph delta feed,
 * and reads files back with full paths together with the last scan's stored result. open checks or
 * makes the file through open_checked and moves an unusable one aside; apply_page writes each page
 * in one transaction, and a full enumeration started by begin_full is swept when the page carrying
 * the delta link arrives. Ordinary folders have no stored path: Places builds each path from the
 * chain of parents, and missing_parents and place_looked_up fill in parents that were named but
 * never listed. A state counter in meta rises with each change, and save_result marks a result
 * current only when no change came between reading the files and saving.
 */
#include "index/drive_index.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <boost/json.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "graph/delta.hpp"
#include "index/content_hashes.hpp"
#include "index/result_pruning.hpp"
#include "index/stored_result.hpp"

namespace dupewise::index {

namespace {

// The parent path Graph gives to items in the drive's root; every folder path built here starts
// with it.
constexpr std::string_view kRootPath = "/drive/root:";

// What an item is, as its facets say.
enum Kind : int {
  // These numbers are stored in item.kind and also appear as literals in the SQL below (0 file, 1
  // folder, 2 package, 3 root, 5 placeholder), so the two must stay in step.
  kFile = 0,
  kFolder = 1,
  kPackage = 2,
  kRoot = 3,
  kOther = 4,    // neither file nor folder (a shared item's stand-in, for example)
  kUnknown = 5,  // named as a parent only, never listed
};

// The order of the tests decides overlaps: a root folder is kRoot rather than kFolder, a package
// that also has a folder facet counts as a folder, and an item with no facet becomes kOther.
int kind_of(const graph::GraphDriveItem& item) {
  if (item.root && item.folder) return kRoot;
  if (item.package && !item.folder) return kPackage;
  if (item.folder) return kFolder;
  if (item.file) return kFile;
  return kOther;
}

// Changes ASCII letters only; every other byte, including UTF-8 sequences, passes through
// unchanged.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Personal drives' ids come lower- or upper-cased and sometimes without their leading zeros.
std::string drive_key(std::string_view id) {
  std::string key = lower(id);
  const auto first = key.find_first_not_of('0');
  // Example: "000A1B" becomes "000a1b" and then "a1b". An id of zeros only gives an empty key.
  return first == std::string::npos ? std::string() : key.substr(first);
}

std::string sqlite_error(sqlite3* db, std::string_view what) {
  return std::string(what) + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
}

std::int64_t seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One prepared statement, reset after each use.
class Statement {
 public:
  Statement() = default;
  // SQLITE_PREPARE_PERSISTENT tells SQLite the statement will be reused many times; a failed
  // prepare leaves the object false.
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  // The moved-from object keeps no statement, so finalizing it later finalizes null, which SQLite
  // ignores.
  Statement(Statement&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}
  // Swapping hands the old statement to the source, which finalizes it when it dies; assigning
  // Statement() is how this file finalizes a statement before its scope ends.
  Statement& operator=(Statement&& other) noexcept {
    std::swap(db_, other.db_);
    std::swap(stmt_, other.stmt_);
    return *this;
  }

  explicit operator bool() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }

  Statement& bind(int i, std::int64_t value) {
    sqlite3_bind_int64(stmt_, i, value);
    return *this;
  }
  Statement& bind(int i, std::string_view text) {
    // SQLITE_TRANSIENT copies the bytes, so temporaries such as a file's name can be bound.
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(int i, const std::optional<std::string>& text) {
    if (text) return bind(i, std::string_view(*text));
    sqlite3_bind_null(stmt_, i);
    return *this;
  }
  // Text that outlives the statement's next reset: bound without a copy.
  Statement& bind_static(int i, std::string_view text) {
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    return *this;
  }
  Statement& bind_null(int i) {
    sqlite3_bind_null(stmt_, i);
    return *this;
  }
  // SQLITE_ROW or SQLITE_DONE, or an error code.
  int step() { return sqlite3_step(stmt_); }
  // Clearing the bindings as well as resetting means a parameter left unbound on the next use
  // reads as NULL, not as the last value.
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  bool is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  std::string text(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // NULL gives an empty string; use optional_text where NULL must stay distinct from an empty
    // value.
    return data == nullptr ? std::string()
                           : std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  std::optional<std::string> optional_text(int column) const {
    if (is_null(column)) return std::nullopt;
    return text(column);
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// Runs one or more SQL statements separated by semicolons. On failure the error starts with the
// SQL's first 40 characters, and the message SQLite allocated is freed.
Status exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string error = message != nullptr ? message : "unknown error";
    sqlite3_free(message);
    return fail(std::string(sql).substr(0, 40) + ": " + error);
  }
  return success();
}

// Ends a transaction that failed; what it wrote is undone.
void rollback(sqlite3* db) { sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr); }

// The first version's tables.
constexpr const char* kVersion1Schema = R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID;
CREATE TABLE item(
  no INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  parent INTEGER,
  name TEXT NOT NULL DEFAULT '',
  kind INTEGER NOT NULL,
  size INTEGER,
  mtime TEXT,
  mime TEXT,
  hash TEXT,
  sha1 TEXT,
  sha256 TEXT,
  etag TEXT,
  ctag TEXT,
  path TEXT,
  gen INTEGER NOT NULL);
CREATE INDEX item_parent ON item(parent);
CREATE INDEX item_file_size ON item(size) WHERE kind = 0;
)sql";

// What version 2 adds: the folders (and other items that are not files) apart, so that they are
// read without reading every file's row; the stored result's text in a row of its own, and the
// tags of its files.
constexpr const char* kVersion2Additions = R"sql(
CREATE INDEX item_container ON item(kind, no, parent, name, path) WHERE kind <> 0;
CREATE TABLE result_file(id TEXT PRIMARY KEY, sha1 TEXT, sha256 TEXT, etag TEXT, ctag TEXT) WITHOUT ROWID;
CREATE TABLE result(no INTEGER PRIMARY KEY, json BLOB NOT NULL);
)sql";

// Sets the modes of the folder (0700) and the database and its side files (0600).
void restrict_modes(const std::filesystem::path& folder, const std::filesystem::path& file) {
  ::chmod(folder.c_str(), 0700);
  // The side files may not exist yet; chmod then fails, and its result is ignored here as for the
  // folder.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const auto path = file.string() + suffix;
    ::chmod(path.c_str(), 0600);
  }
}

// Example: drive.sqlite becomes drive.sqlite.aside- followed by the current seconds since the
// epoch; forget_drive finds copies by this prefix.
std::string aside_name(const std::filesystem::path& file) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return file.string() + ".aside-" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

// Opens `file` and checks that it is a database of this schema (made anew when empty). Answers the
// connection, or the reason it cannot be used.
Result<sqlite3*> open_checked(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  // CREATE makes an empty file when none exists; such a file reads user_version 0 with no tables
  // and gets the full schema below.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    std::string error = sqlite_error(db, "cannot open");
    sqlite3_close(db);
    return fail(std::move(error));
  }
  // While another connection holds a lock, calls wait for it instead of failing at once with
  // SQLITE_BUSY.
  sqlite3_busy_timeout(db, 5000);
  // Closes the connection and answers the error, so each check below can give up in a single line.
  auto close_with = [db](std::string error) -> Result<sqlite3*> {
    sqlite3_close(db);
    return fail(std::move(error));
  };
  Statement version(db, "PRAGMA user_version");
  if (!version || version.step() != SQLITE_ROW) return close_with(sqlite_error(db, "not a database"));
  const auto found = version.integer(0);
  // Finalized here so that no statement on this connection is still open while the journal mode
  // and the schema change below.
  version = Statement();
  // Version 0 (a file with no schema yet), version 1 (upgraded below) and kSchemaVersion are
  // accepted. Any other number, such as one written by a newer build, fails, and open then moves
  // the file aside.
  if (found != 0 && found != 1 && found != kSchemaVersion) {
    return close_with("schema version " + std::to_string(found) + ", this build reads " +
                      std::to_string(kSchemaVersion));
  }
  if (auto wal = exec(db, "PRAGMA journal_mode=WAL"); !wal) return close_with(wal.error());
  for (const char* pragma : {"PRAGMA synchronous=NORMAL", "PRAGMA temp_store=MEMORY",
                             "PRAGMA journal_size_limit=67108864", "PRAGMA cache_size=-8192"}) {
    if (auto done = exec(db, pragma); !done) return close_with(done.error());
  }
  // Version 0 with no tables is a fresh file and gets the whole schema; version 0 with any table
  // belongs to some other program and is refused.
  if (found == 0) {
    Statement tables(db, "SELECT count(*) FROM sqlite_schema");
    if (!tables || tables.step() != SQLITE_ROW) return close_with(sqlite_error(db, "not a database"));
    if (tables.integer(0) != 0) return close_with("a database of no known schema");
    tables = Statement();
    const std::string schema = std::string(kVersion1Schema) + kVersion2Additions;
    if (auto made = exec(db, schema.c_str()); !made) return close_with(made.error());
    const std::string set_version = "PRAGMA user_version=" + std::to_string(kSchemaVersion);
    if (auto set = exec(db, set_version.c_str()); !set) return close_with(set.error());
  } else {
    // Cheap checks only (a full integrity check reads every page): the index's table is there and
    // the file holds every page the database counts. Damage found later is met by the reads.
    Statement item(db, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'item'");
    if (!item || item.step() != SQLITE_ROW || item.integer(0) != 1) {
      item = Statement();
      return close_with("a database of no known schema");
    }
    item = Statement();
    Statement pages(db, "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()");
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(file, ec);
    // Example: 100 pages of 4096 bytes need a file of at least 409600 bytes; a shorter file is
    // refused as cut short.
    if (!pages || pages.step() != SQLITE_ROW || ec || static_cast<std::uintmax_t>(pages.integer(0)) > bytes) {
      pages = Statement();
      return close_with("the database is cut short");
    }
    pages = Statement();
    if (found == 1) {
      // Brought up to this version in one transaction: the index and the version number together.
      // A result kept in the meta table, without its files' tags, goes.
      const std::string upgrade = std::string("BEGIN IMMEDIATE; ") + kVersion2Additions +
                                  "DELETE FROM meta WHERE key IN ('result', 'result_at', 'result_mode'); "
                                  "PRAGMA user_version=" +
                                  std::to_string(kSchemaVersion) + "; COMMIT";
      // ROLLBACK undoes whatever part of the upgrade ran before the failing statement, so the file
      // stays at version 1.
      if (auto upgraded = exec(db, upgrade.c_str()); !upgraded) {
        rollback(db);
        return close_with(upgraded.error());
      }
    }
  }
  // The content hashes kept beside the items (index/content_hashes.hpp), in any version.
  if (auto made = exec(db, kContentHashSchema); !made) return close_with(made.error());
  return db;
}

}  // namespace

// Makes the file name from the lower-cased drive id. It keeps a-z, 0-9, '!', '_', '-' and '.', and
// writes every other byte as % with two upper-case hex digits. Example: "B!1 x" gives
// "b!1%20x.sqlite".
std::filesystem::path database_file(const std::filesystem::path& folder, std::string_view drive_id) {
  std::string name;
  const std::string id = lower(drive_id);
  // A dot is escaped only when the id is "." or ".."; "..", for example, gives "%2E%2E.sqlite", so
  // the name never refers to a directory entry of that name.
  const bool dots_only = id.empty() || id == "." || id == "..";
  for (unsigned char c : id) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' || c == '_' || c == '-' ||
                      (c == '.' && !dots_only);
    if (kept) {
      name.push_back(static_cast<char>(c));
    } else {
      char escaped[4];
      // The byte is unsigned, so it always takes two hex digits: '%', two digits and the
      // terminator fill the four bytes exactly.
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      name.append(escaped);
    }
  }
  // An empty id produces no characters in the loop, so it is given a name of its own.
  if (id.empty()) name = "%";
  return folder / (name + ".sqlite");
}

// Prepared once for each index and reused for every item of every page; open refuses the index if
// any of them failed to prepare.
struct DriveIndex::Statements {
  Statement find;          // no, gen, kind by id
  Statement insert;        // a new item
  Statement update;        // an item told of again
  Statement placeholder;   // a parent named before it is listed
  Statement remove_tree;   // an item and everything below it
  Statement renew_parent;  // a parent of an earlier enumeration, named again: to be looked up
  Statement in_cycle;      // 1 when a folder lies below itself
  Statement get_meta;
  Statement set_meta;
  Statement raise_state;  // state() + 1
};

// Reads the generation left by the last begin_full, so numbering goes on above every gen already
// in item; with no such row, generation_ keeps its initial value.
DriveIndex::DriveIndex(sqlite3* db, std::string drive_id, std::filesystem::path file)
    : db_(db), drive_id_(std::move(drive_id)), drive_key_(drive_key(drive_id_)), file_(std::move(file)) {
  // Where each file of the stored result lies in its text (its group's offset), so that a removal
  // reads only the groups it changes. Made here, not by a schema version: it only speeds up.
  sqlite3_exec(db_, "CREATE TABLE IF NOT EXISTS result_place(id TEXT PRIMARY KEY, at INTEGER NOT NULL) WITHOUT ROWID",
               nullptr, nullptr, nullptr);
  statements_ = std::make_unique<Statements>();
  auto& s = *statements_;
  s.find = Statement(db_, "SELECT no, gen, kind FROM item WHERE id = ?1");
  s.insert = Statement(db_,
                       "INSERT INTO item(id, parent, name, kind, size, mtime, mime, hash, sha1, sha256, etag, ctag, "
                       "gen) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
  // Written only when it differs, so that an item told of again as it is changes nothing.
  s.update = Statement(db_,
                       "UPDATE item SET parent = ?2, name = ?3, kind = ?4, size = ?5, mtime = ?6, mime = ?7, "
                       "hash = ?8, sha1 = ?9, sha256 = ?10, etag = ?11, ctag = ?12, gen = ?13, path = NULL "
                       "WHERE no = ?1 AND (parent IS NOT ?2 OR name IS NOT ?3 OR kind IS NOT ?4 OR size IS NOT ?5 "
                       "OR mtime IS NOT ?6 OR mime IS NOT ?7 OR hash IS NOT ?8 OR sha1 IS NOT ?9 OR sha256 IS NOT ?10 "
                       "OR etag IS NOT ?11 OR ctag IS NOT ?12 OR gen IS NOT ?13 OR path IS NOT NULL)");
  // A placeholder has only an id, kind 5 and the generation. Its name takes the column default,
  // and its parent stays null until the feed lists the item.
  s.placeholder = Statement(db_, "INSERT INTO item(id, kind, gen) VALUES(?1, 5, ?2)");
  // UNION, not UNION ALL: a loop of parents ends where it meets a row already taken.
  s.remove_tree = Statement(db_,
                            "WITH RECURSIVE below(no) AS (SELECT ?1 UNION SELECT item.no FROM item "
                            "JOIN below ON item.parent = below.no) DELETE FROM item WHERE no IN below");
  // Turns a row from an earlier generation back into a placeholder and clears its path. The new
  // gen keeps it from the sweep, and missing_parents asks for it again unless the feed lists it.
  s.renew_parent = Statement(db_, "UPDATE item SET kind = 5, path = NULL, gen = ?2 WHERE no = ?1");
  // Walks up from the row's parent; reaching the row itself means the row lies below itself. UNION
  // stops the walk at the first repeated row, so a loop that does not pass through this row still
  // ends.
  s.in_cycle = Statement(db_,
                         "WITH RECURSIVE above(no) AS (SELECT parent FROM item WHERE no = ?1 UNION "
                         "SELECT item.parent FROM item JOIN above ON item.no = above.no WHERE item.parent IS NOT NULL) "
                         "SELECT 1 FROM above WHERE no = ?1");
  s.get_meta = Statement(db_, "SELECT value FROM meta WHERE key = ?1");
  s.set_meta = Statement(db_, "INSERT OR REPLACE INTO meta(key, value) VALUES(?1, ?2)");
  // The first change inserts state 1; each later change adds one. The same key is read by state().
  s.raise_state = Statement(db_,
                            "INSERT INTO meta(key, value) VALUES('state', 1) "
                            "ON CONFLICT(key) DO UPDATE SET value = value + 1");
  // The shared get_meta statement is reset after the read, so later reads can bind it again.
  s.get_meta.bind(1, std::string_view("generation"));
  if (s.get_meta.step() == SQLITE_ROW) generation_ = s.get_meta.integer(0);
  s.get_meta.reset();
}

// Finalized first so that the checkpoint and the close run with no statement pending.
DriveIndex::~DriveIndex() {
  statements_.reset();
  // What the WAL holds goes into the database, and the WAL file back to nothing.
  if (!damaged_) sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  sqlite3_close(db_);
  if (damaged_) {
    // Found damaged while in use: kept aside, and the next scan makes the index anew.
    std::error_code ec;
    std::filesystem::rename(file_, aside_name(file_), ec);
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(file_.string() + suffix, ec);
  }
}

// With a flag set, SQLite calls the handler roughly every thousand virtual-machine steps, and a
// raised flag stops the running statement with SQLITE_INTERRUPT. A null flag removes the handler.
// SQLite keeps the pointer, so the flag must live until the handler is removed or the index is
// closed.
void DriveIndex::interrupt_when(const std::atomic<bool>* flag) {
  if (flag == nullptr) {
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    return;
  }
  sqlite3_progress_handler(
      db_, 1000,
      [](void* raised) -> int {
        return static_cast<const std::atomic<bool>*>(raised)->load(std::memory_order_relaxed) ? 1 : 0;
      },
      const_cast<std::atomic<bool>*>(flag));
}

// Also marks the index damaged on SQLITE_CORRUPT or SQLITE_NOTADB, which makes the destructor move
// the file aside instead of checkpointing it. Call it right after the failing call, before another
// call changes the connection's error code.
std::string DriveIndex::error(std::string_view what) {
  const int code = sqlite3_errcode(db_);
  if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) damaged_ = true;
  return sqlite_error(db_, what);
}

Result<std::unique_ptr<DriveIndex>> DriveIndex::open(const std::filesystem::path& folder, std::string drive_id,
                                                     const std::function<void(const std::string&)>& notice) {
  std::error_code ec;
  // Creating folders that already exist is not an error, so this runs on every open.
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("cannot make " + folder.string() + ": " + ec.message());
  const auto file = database_file(folder, drive_id);
  auto db = open_checked(file);
  if (!db) {
    // Never trusted, never lost: the file is kept aside for a look, and the index made anew.
    const std::string aside = aside_name(file);
    std::filesystem::rename(file, aside, ec);
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(file.string() + suffix, ec);
    if (notice) notice("Drive index " + file.string() + " moved aside as " + aside + " (" + db.error() + ")");
    // With the old file moved aside, this attempt meets no file and makes a fresh one; failing
    // again means the file cannot be made at all.
    db = open_checked(file);
    if (!db) return fail("cannot make " + file.string() + ": " + db.error());
  }
  // Applied on every open, so side files made since the last open get the same modes.
  restrict_modes(folder, file);
  auto index = std::unique_ptr<DriveIndex>(new DriveIndex(*db, std::move(drive_id), file));
  auto& s = *index->statements_;
  // A statement that failed to prepare would make every later call on it fail, so the index is
  // refused whole.
  if (!s.find || !s.insert || !s.update || !s.placeholder || !s.remove_tree || !s.renew_parent || !s.in_cycle ||
      !s.get_meta || !s.set_meta || !s.raise_state) {
    return fail(sqlite_error(*db, "cannot prepare the index's statements"));
  }
  return index;
}

Result<std::unique_ptr<DriveIndex>> DriveIndex::open_existing(const std::filesystem::path& folder, std::string drive_id,
                                                              const std::function<void(const std::string&)>& notice) {
  std::error_code ec;
  // No file means no index: the answer is a null pointer instead of a freshly made database.
  if (!std::filesystem::exists(database_file(folder, drive_id), ec)) return std::unique_ptr<DriveIndex>{};
  return open(folder, std::move(drive_id), notice);
}

namespace {

// A stored file's eTag, cTag and stronger hashes, packed in one text: a byte of which are there,
// then each present one, preceded by its length.
std::string pack_tags(const std::array<std::optional<std::string_view>, 4>& values) {
  // Example: with sha1 absent and only sha256 "ab" present, the first byte is 0b10, followed by
  // the length 2 as four bytes in the machine's byte order, then "ab". With four values, the flags
  // fit in the one byte.
  std::string packed(1, '\0');
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!values[i]) continue;
    packed[0] = static_cast<char>(packed[0] | (1 << i));
    const auto length = static_cast<std::uint32_t>(values[i]->size());
    packed.append(reinterpret_cast<const char*>(&length), sizeof length).append(*values[i]);
  }
  return packed;
}

void unpack_tags(std::string_view packed, graph::OneDriveFile& file) {
  // This order must match the column order read_back packs (sha1, sha256, etag, ctag), because bit
  // i fills field i.
  std::optional<std::string>* fields[] = {&file.sha1_hash, &file.sha256_hash, &file.etag, &file.ctag};
  std::size_t at = 1;
  for (std::size_t i = 0; i < 4; ++i) {
    // A field whose bit is clear is not touched and keeps the value group_files gave it.
    if ((static_cast<unsigned char>(packed[0]) & (1u << i)) == 0) continue;
    std::uint32_t length = 0;
    // memcpy is used because the length can sit at any byte offset, which a direct read of a
    // uint32 would need aligned.
    std::memcpy(&length, packed.data() + at, sizeof length);
    at += sizeof length;
    *fields[i] = std::string(packed.substr(at, length));
    at += length;
  }
}

}  // namespace

// Splits the stored result into groups, joins each group's files with the tags kept in
// result_file, and hands each group to `each`. Nothing is handed over unless every group parses
// and every file has tags kept, so a caller never gets only part of a broken result. Without
// `each` it only checks and counts.
Result<StoredCounts> DriveIndex::read_back(std::string_view result_json,
                                           const std::function<void(StoredGroup&&)>& each) {
  auto parts = split_result(result_json);
  if (!parts) return fail(parts.error());
  // The tags of the result's files, by id.
  boost::unordered_flat_map<std::string, std::string> tags;
  {
    Statement select(db_, "SELECT id, sha1, sha256, etag, ctag FROM result_file");
    if (!select) return fail(error("cannot read the drive index"));
    int rc;
    while ((rc = select.step()) == SQLITE_ROW) {
      std::array<std::optional<std::string_view>, 4> values;
      for (int i = 0; i < 4; ++i) {
        if (select.is_null(i + 1)) continue;
        // These views point into the column's bytes, which stay valid only until the next step, so
        // pack_tags copies them before the loop moves on.
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), i + 1));
        values[static_cast<std::size_t>(i)] =
            std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(select.get(), i + 1)));
      }
      tags.insert_or_assign(select.text(0), pack_tags(values));
    }
    if (rc != SQLITE_DONE) return fail(error("cannot read the drive index"));
  }
  StoredCounts counts{parts->files, parts->groups.size()};
  // All of it is checked before any group is handed over.
  for (const auto& [offset, length] : parts->groups) {
    auto files = group_files(result_json.substr(offset, length));
    if (!files) return fail(files.error());
    for (const auto& file : *files) {
      if (!tags.contains(file.id)) return fail("the stored result names a file whose tags were not kept");
    }
  }
  if (!each) return counts;
  for (const auto& [offset, length] : parts->groups) {
    StoredGroup group{result_json.substr(offset, length),
                      std::move(group_files(result_json.substr(offset, length))).value()};
    for (auto& file : group.files) unpack_tags(tags.at(file.id), file);
    each(std::move(group));
  }
  return counts;
}

// A missing or null link gives none. saved_at is read only when there is a link, and it keeps
// StoredLink's initial value when absent.
std::optional<StoredLink> DriveIndex::delta_link() const {
  auto& get = statements_->get_meta;
  StoredLink link;
  get.bind(1, std::string_view("delta_link"));
  const bool found = get.step() == SQLITE_ROW && !get.is_null(0);
  if (found) link.url = get.text(0);
  get.reset();
  if (!found) return std::nullopt;
  get.bind(1, std::string_view("delta_saved_at"));
  if (get.step() == SQLITE_ROW) link.saved_at = get.integer(0);
  get.reset();
  return link;
}

Status DriveIndex::forget_link() { return exec(db_, "DELETE FROM meta WHERE key IN ('delta_link', 'delta_saved_at')"); }

// Starts an enumeration from scratch: each item listed from here on gets the new generation, and
// the page that brings the delta link deletes rows still below it. The old link is forgotten, so
// delta_link answers none until that page arrives.
Status DriveIndex::begin_full() {
  full_ = true;
  ++generation_;
  auto& set = statements_->set_meta;
  set.bind(1, std::string_view("generation")).bind(2, generation_);
  const int rc = set.step();
  set.reset();
  if (rc != SQLITE_DONE || !raise_state()) return fail(error("cannot start an enumeration"));
  return forget_link();
}

bool DriveIndex::raise_state() {
  auto& raise = statements_->raise_state;
  const bool ok = raise.step() == SQLITE_DONE;
  raise.reset();
  return ok;
}

// Answers 0 while no change has been counted yet.
std::int64_t DriveIndex::state() const {
  auto& get = statements_->get_meta;
  get.bind(1, std::string_view("state"));
  const std::int64_t value = get.step() == SQLITE_ROW ? get.integer(0) : 0;
  get.reset();
  return value;
}

Result<Applied> DriveIndex::apply_page(std::vector<graph::GraphDriveItem>& items,
                                       const std::optional<std::string>& link, std::int64_t now) {
  // Checked before the transaction begins, so a page that names another drive is refused whole
  // with nothing written. drive_key makes ids match when they differ only in case or leading
  // zeros.
  for (const auto& item : items) {
    if (item.parentReference && item.parentReference->driveId &&
        drive_key(*item.parentReference->driveId) != drive_key_) {
      return fail("the change list names another drive");
    }
  }
  // IMMEDIATE takes the write lock at once, so a second writer waits here instead of failing
  // partway through the page.
  if (auto begun = exec(db_, "BEGIN IMMEDIATE"); !begun) return fail(begun.error());
  auto& s = *statements_;
  Applied applied;
  bool ok = true;
  // The row of an id: its number, or 0 when the index has none.
  auto find = [&](const std::string& id, std::int64_t* gen = nullptr, int* kind = nullptr) -> std::int64_t {
    s.find.bind(1, std::string_view(id));
    std::int64_t no = 0;
    if (s.find.step() == SQLITE_ROW) {
      no = s.find.integer(0);
      if (gen != nullptr) *gen = s.find.integer(1);
      if (kind != nullptr) *kind = static_cast<int>(s.find.integer(2));
    }
    s.find.reset();
    return no;
  };
  // Answers the parent's row number and makes a placeholder when the index has none. The new row's
  // number is the last inserted rowid, which is only right directly after that insert.
  auto parent_no = [&](const std::string& id) -> std::int64_t {
    std::int64_t gen = 0;
    if (std::int64_t no = find(id, &gen)) {
      // Named by an item of this enumeration, a folder not seen in it yet stays (the sweep would
      // take it), but only as a name to look up again unless the feed lists it later on.
      if (gen != generation_) {
        s.renew_parent.bind(1, no).bind(2, generation_);
        ok = s.renew_parent.step() == SQLITE_DONE && ok;
        s.renew_parent.reset();
        ++applied.changes;
      }
      return no;
    }
    s.placeholder.bind(1, std::string_view(id)).bind(2, generation_);
    ok = s.placeholder.step() == SQLITE_DONE && ok;
    s.placeholder.reset();
    ++applied.changes;
    return sqlite3_last_insert_rowid(db_);
  };
  for (auto& item : items) {
    if (!ok) break;
    if (!item.id || item.id->empty()) continue;  // nothing could name it again
    std::int64_t gen = 0;
    int kind = kUnknown;
    const std::int64_t no = find(*item.id, &gen, &kind);
    // A deletion removes the row and everything below it; an id the index never had changes
    // nothing and counts nothing.
    if (item.deleted) {
      if (no != 0) {
        s.remove_tree.bind(1, no);
        ok = s.remove_tree.step() == SQLITE_DONE;
        s.remove_tree.reset();
        ++applied.changes;
      }
      continue;
    }
    // Counted as new to this enumeration when it was never seen, was seen only in an earlier
    // generation, or was known so far only as a placeholder.
    if (no == 0 || gen != generation_ || kind == kUnknown) ++applied.news;
    const int item_kind = kind_of(item);
    std::int64_t parent = 0;
    // The root gets no parent, and neither does an item without a parent id; Places then treats
    // that item's chain as broken unless the item is the root.
    if (item_kind != kRoot && item.parentReference && item.parentReference->id && !item.parentReference->id->empty()) {
      parent = parent_no(*item.parentReference->id);
    }
    // An existing row is updated by its number and a new one is inserted by id. The parent was
    // looked up or made first, so the row it points at already exists.
    Statement& write = no == 0 ? s.insert : s.update;
    if (no == 0) {
      write.bind(1, std::string_view(*item.id));
    } else {
      write.bind(1, no);
    }
    if (parent != 0) {
      write.bind(2, parent);
    } else {
      write.bind_null(2);
    }
    write.bind(3, std::string_view(item.name ? *item.name : std::string()));
    write.bind(4, static_cast<std::int64_t>(item_kind));
    if (item_kind == kFile) {
      graph::OneDriveFile file = graph::make_file(item);
      write.bind(5, static_cast<std::int64_t>(file.size));
      write.bind(6, item.lastModifiedDateTime);
      write.bind(7, std::string_view(file.mime_type));
      write.bind(8, file.hash).bind(9, file.sha1_hash).bind(10, file.sha256_hash);
      write.bind(11, file.etag).bind(12, file.ctag);
    } else {
      // Folders, packages and other non-files keep no file columns, so all of these are null.
      for (int i = 5; i <= 12; ++i) write.bind_null(i);
    }
    write.bind(13, generation_);
    ok = write.step() == SQLITE_DONE;
    write.reset();
    // The update matches no row when nothing differs, so an item repeated unchanged counts no
    // change and skips the cycle check.
    if (!ok || sqlite3_changes(db_) == 0) continue;
    ++applied.changes;
    if (item_kind != kFile && parent != 0) {
      // A folder placed below itself: the feed's page cannot be right, and nothing of it is kept.
      s.in_cycle.bind(1, no != 0 ? no : sqlite3_last_insert_rowid(db_));
      const int rc = s.in_cycle.step();
      s.in_cycle.reset();
      if (rc == SQLITE_ROW) {
        // Rolling back undoes the whole page, including the items written before this one.
        rollback(db_);
        return fail("the change list puts a folder inside itself");
      }
      ok = rc == SQLITE_DONE;
    }
  }
  // The state rises once for a page with changes, not once for each change.
  if (ok && applied.changes > 0) ok = raise_state();
  // A link comes with the page that ends a round; only then does the full enumeration's sweep run
  // and the link get saved, in the same transaction as the page.
  if (ok && link) {
    if (full_) {
      // Rows of an earlier generation were neither listed in this enumeration nor named as a
      // parent in it, so they are taken as gone from the drive.
      Statement sweep(db_, "DELETE FROM item WHERE gen < ?1");
      ok = static_cast<bool>(sweep) && sweep.bind(1, generation_).step() == SQLITE_DONE;
      full_ = false;
    }
    s.set_meta.bind(1, std::string_view("delta_link")).bind(2, std::string_view(*link));
    ok = ok && s.set_meta.step() == SQLITE_DONE;
    s.set_meta.reset();
    // A now of 0 means the clock's current time is used.
    s.set_meta.bind(1, std::string_view("delta_saved_at")).bind(2, now != 0 ? now : seconds_now());
    ok = ok && s.set_meta.step() == SQLITE_DONE;
    s.set_meta.reset();
  }
  // The message is read before the rollback, because the rollback can change the connection's
  // error.
  if (!ok) {
    std::string message = error("cannot write the drive index");
    rollback(db_);
    return fail(std::move(message));
  }
  if (auto committed = exec(db_, "COMMIT"); !committed) {
    rollback(db_);
    return fail(committed.error());
  }
  // Checkpointed only at the end of a round, which keeps the WAL short between rounds without the
  // cost of a checkpoint on every page.
  if (link) sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  return applied;
}

// Placeholders with no path that some row still names as its parent: the folders the caller has to
// look up by id, in id order. The kind <> 0 term repeats item_container's condition, which SQLite
// needs to find in the query before it uses that partial index.
std::vector<std::string> DriveIndex::missing_parents() const {
  std::vector<std::string> ids;
  Statement select(db_,
                   "SELECT p.id FROM item p WHERE p.kind <> 0 AND p.kind = 5 AND p.path IS NULL "
                   "AND EXISTS (SELECT 1 FROM item c WHERE c.parent = p.no) ORDER BY p.id");
  while (select && select.step() == SQLITE_ROW) ids.push_back(select.text(0));
  return ids;
}

// Only a row that is still a placeholder changes, so a folder listed in the meantime keeps what
// the feed said. A package or the root gets no path; a folder gets its parent's path plus "/" and
// encode_path_name of its own name.
Status DriveIndex::place_looked_up(const std::string& id, const graph::GraphDriveItem& item) {
  // A folder read by id carries its own path; it stands in the index as a folder placed there.
  Statement update(db_, "UPDATE item SET kind = ?2, name = ?3, path = ?4 WHERE id = ?1 AND kind = 5");
  if (!update) return fail(error("cannot place a folder"));
  update.bind(1, std::string_view(id));
  const std::string name = item.name.value_or(std::string());
  update.bind(3, std::string_view(name));
  if (item.package && !item.folder) {
    update.bind(2, static_cast<std::int64_t>(kPackage)).bind_null(4);
  } else if (item.folder && item.root) {
    update.bind(2, static_cast<std::int64_t>(kRoot)).bind_null(4);
  } else if (item.folder && item.parentReference && item.parentReference->path &&
             item.parentReference->path->starts_with(kRootPath)) {
    update.bind(2, static_cast<std::int64_t>(kFolder))
        .bind(4, std::string_view(*item.parentReference->path + "/" + graph::encode_path_name(name)));
  } else {
    // Anything else, such as a folder whose parent path does not start at the drive's root, stays
    // a placeholder, and this still counts as success.
    return success();
  }
  if (update.step() != SQLITE_DONE) return fail(error("cannot place a folder"));
  // The state rises only when a row actually changed.
  if (sqlite3_changes(db_) > 0 && !raise_state()) return fail(error("cannot place a folder"));
  return success();
}

namespace {

// Where a folder lies: placed (at `path`), inside a package, or unknown (its chain of parents
// breaks at `top`).
struct Place {
  enum class Kind : std::uint8_t { placed, in_package, unknown };
  Kind kind = Kind::unknown;
  std::string path;
  // The row number where the chain broke, or 0 when it did not; read_files_in_batches counts
  // distinct tops as broken chains.
  std::int64_t top = 0;
};

struct Folder {
  // 0 means no parent, which is never a row number since row numbers start at 1.
  std::int64_t parent = 0;
  int kind = kUnknown;
  std::string name;
  std::optional<std::string> path;  // a folder read by id: where it lies
};

// Works out the places of folders from non-file rows loaded once, and caches every folder it
// passes, so each chain is walked only once across all calls.
class Places {
 public:
  explicit Places(boost::unordered_flat_map<std::int64_t, Folder> folders) : folders_(std::move(folders)) {}

  // Walks up from `start` until it reaches a folder whose place is cached or can be decided: a
  // package, the root, or a folder read by id with a path. A row not loaded, a row met twice on
  // this walk, a placeholder or other kind, or a folder without a parent breaks the chain. Each
  // folder passed then takes its place, starting from the top.
  const Place& of(std::int64_t start) {
    if (auto known = places_.find(start); known != places_.end()) return known->second;
    std::vector<std::int64_t> chain;  // folders below the one that decides, lowest first
    boost::unordered_flat_set<std::int64_t> on_chain;
    Place above;
    std::int64_t no = start;
    for (;;) {
      if (auto known = places_.find(no); known != places_.end()) {
        above = known->second;
        break;
      }
      auto folder = folders_.find(no);
      if (folder == folders_.end() || !on_chain.insert(no).second) {
        // top is the row where the walk stopped, so every file below the same break belongs to one
        // broken chain.
        above = Place{Place::Kind::unknown, {}, no};
        break;
      }
      const Folder& f = folder->second;
      if (f.kind == kPackage) {
        // Files inside a package are not placed; the readers skip them instead of counting them as
        // unplaced.
        above = Place{Place::Kind::in_package, {}, 0};
        places_.insert_or_assign(no, above);
        break;
      }
      if (f.kind == kRoot) {
        above = Place{Place::Kind::placed, std::string(kRootPath), 0};
        places_.insert_or_assign(no, above);
        break;
      }
      if (f.path) {
        above = Place{Place::Kind::placed, *f.path, 0};
        places_.insert_or_assign(no, above);
        break;
      }
      // Reached for a placeholder (kind 5), a kOther item, or a folder whose parent is null.
      if (f.kind != kFolder || f.parent == 0) {
        above = Place{Place::Kind::unknown, {}, no};
        break;
      }
      chain.push_back(no);
      no = f.parent;
    }
    // Example: root R, folder A named "a" in R, and B named "b" in A. of(B) walks B, then A, then
    // R, so chain is [B, A]; from the top down A gets "/drive/root:/a" and B "/drive/root:/a/b"
    // (names as encode_path_name writes them). An unknown or in-package place is copied unchanged
    // to every folder passed.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      if (above.kind == Place::Kind::placed)
        above.path.append("/").append(graph::encode_path_name(folders_.at(*it).name));
      places_.insert_or_assign(*it, above);
    }
    // start is cached by now unless the walk broke at start itself; in that case the break is
    // cached under start.
    if (auto known = places_.find(start); known != places_.end()) return known->second;
    return places_.insert_or_assign(start, std::move(above)).first->second;
  }

 private:
  boost::unordered_flat_map<std::int64_t, Folder> folders_;
  boost::unordered_flat_map<std::int64_t, Place> places_;
};

}  // namespace

namespace {

// kind <> 0 is item_container's condition, so this read can use that index and skip the file rows.
Result<Places> load_places(sqlite3* db) {
  boost::unordered_flat_map<std::int64_t, Folder> folders;
  Statement select(db, "SELECT no, parent, kind, name, path FROM item WHERE kind <> 0");
  if (!select) return fail(sqlite_error(db, "cannot read the drive index"));
  int rc;
  while ((rc = select.step()) == SQLITE_ROW) {
    folders.emplace(select.integer(0),
                    Folder{select.is_null(1) ? 0 : select.integer(1), static_cast<int>(select.integer(2)),
                           select.text(3), select.optional_text(4)});
  }
  if (rc != SQLITE_DONE) return fail(sqlite_error(db, "cannot read the drive index"));
  return Places(std::move(folders));
}

// file_of and parent_of read these columns by position, so this order fixes their numbers;
// read_files_under adds no after them as column 11.
constexpr std::string_view kFileColumns = "id, name, size, parent, mtime, mime, hash, sha1, sha256, etag, ctag";

// The file of a row of kFileColumns, in its folder's place.
graph::OneDriveFile file_of(const Statement& row, const Place& place) {
  graph::OneDriveFile file;
  file.id = row.text(0);
  file.name = row.text(1);
  file.size = static_cast<std::uint64_t>(row.integer(2));
  file.path.reserve(place.path.size() + 1 + file.name.size());
  file.path.append(place.path).append("/").append(file.name);
  file.last_modified = row.text(4);
  file.mime_type = row.text(5);
  file.hash = row.optional_text(6);
  file.sha1_hash = row.optional_text(7);
  file.sha256_hash = row.optional_text(8);
  file.etag = row.optional_text(9);
  file.ctag = row.optional_text(10);
  return file;
}

// A null parent gives 0, which Places never finds and so reports as unknown.
std::int64_t parent_of(const Statement& row) { return row.is_null(3) ? 0 : row.integer(3); }

}  // namespace

// Holds the open file statement between calls to next, together with the places; index is used
// only to describe errors.
struct DriveIndex::FileReader::Impl {
  Places places;
  Statement files;
  ReadOut counts;
  bool ended = false;
  DriveIndex* index = nullptr;
};

DriveIndex::FileReader::FileReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DriveIndex::FileReader::~FileReader() = default;

const ReadOut& DriveIndex::FileReader::counts() const { return impl_->counts; }

// Reads rows until `count` placed files are collected or the rows run out. Unplaced files are
// skipped without filling the batch, so one call may step many more rows than `count`; an empty
// batch means the end.
Result<std::vector<graph::OneDriveFile>> DriveIndex::FileReader::next(std::size_t count) {
  std::vector<graph::OneDriveFile> batch;
  auto& r = *impl_;
  while (!r.ended && batch.size() < count) {
    const int rc = r.files.step();
    if (rc == SQLITE_DONE) {
      r.ended = true;
    } else if (rc != SQLITE_ROW) {
      return fail(r.index->error("cannot read the drive index"));
    } else if (const Place& place = r.places.of(parent_of(r.files)); place.kind == Place::Kind::placed) {
      batch.push_back(file_of(r.files, place));
    }
  }
  return batch;
}

// Counts the files by place first, using a grouped query, then opens the file query that the
// reader steps through.
Result<std::unique_ptr<DriveIndex::FileReader>> DriveIndex::read_files_in_batches(bool candidates_only) {
  auto places = load_places(db_);
  if (!places) return fail(places.error());
  ReadOut out;
  {
    // Every file counts, by folder.
    Statement counts(db_, "SELECT parent, count(*) FROM item WHERE kind = 0 GROUP BY parent");
    if (!counts) return fail(error("cannot read the drive index"));
    boost::unordered_flat_set<std::int64_t> broken;
    int rc;
    while ((rc = counts.step()) == SQLITE_ROW) {
      const auto n = static_cast<std::uint64_t>(counts.integer(1));
      // Files in packages are counted in neither total.
      const Place& place = places->of(counts.is_null(0) ? 0 : counts.integer(0));
      if (place.kind == Place::Kind::placed) {
        out.files += n;
      } else if (place.kind == Place::Kind::unknown) {
        out.unplaced_files += n;
        broken.insert(place.top);
      }
    }
    if (rc != SQLITE_DONE) return fail(error("cannot read the drive index"));
    out.broken_chains = broken.size();
  }
  std::string sql = "SELECT " + std::string(kFileColumns) + " FROM item WHERE kind = 0 ";
  // A size counts as a candidate when another file row has it, placed or not, so a file may be
  // read whose only match is unplaced.
  if (candidates_only) sql += "AND size IN (SELECT size FROM item WHERE kind = 0 GROUP BY size HAVING count(*) > 1) ";
  // ORDER BY no gives a fixed order, the same one read_files_under sorts by.
  sql += "ORDER BY no";
  Statement files(db_, sql.c_str());
  if (!files) return fail(error("cannot read the drive index"));
  auto impl =
      std::make_unique<FileReader::Impl>(FileReader::Impl{std::move(*places), std::move(files), out, false, this});
  return std::unique_ptr<FileReader>(new FileReader(std::move(impl)));
}

Result<ReadOut> DriveIndex::read_files(const std::function<void(graph::OneDriveFile&&)>& deliver,
                                       bool candidates_only) {
  auto reader = read_files_in_batches(candidates_only);
  if (!reader) return fail(reader.error());
  for (;;) {
    // Batches of 1024. A failure midway answers the error after some files have already been
    // delivered.
    auto batch = (*reader)->next(1024);
    if (!batch) return fail(batch.error());
    if (batch->empty()) break;
    for (auto& file : *batch) deliver(std::move(file));
  }
  return (*reader)->counts();
}

// Gathers each chosen folder with every folder below it, plus files chosen by id. It then delivers
// each file found there once, in row order, and only when another file in the chosen set has the
// same size. out.files counts every placed file found, delivered or not.
Result<ReadOut> DriveIndex::read_files_under(const std::vector<std::string>& ids,
                                             const std::function<void(graph::OneDriveFile&&)>& deliver) {
  boost::unordered_flat_map<std::int64_t, std::vector<std::int64_t>> children;  // folders below each folder
  {
    // Only folders and the root are followed, so packages and placeholders below a chosen folder
    // are never entered.
    Statement select(db_, "SELECT no, parent FROM item WHERE kind <> 0 AND kind IN (1, 3) AND parent IS NOT NULL");
    if (!select) return fail(error("cannot read the drive index"));
    while (select.step() == SQLITE_ROW) children[select.integer(1)].push_back(select.integer(0));
  }
  auto places = load_places(db_);
  if (!places) return fail(places.error());
  // The folders of the choice, and the files chosen themselves.
  boost::unordered_flat_set<std::int64_t> folders;
  std::vector<std::int64_t> chosen_files;
  Statement find(db_, "SELECT no, kind FROM item WHERE id = ?1");
  Statement root(db_, "SELECT no FROM item WHERE kind = 3 LIMIT 1");
  if (!find || !root) return fail(error("cannot read the drive index"));
  for (const auto& id : ids) {
    std::int64_t no = 0;
    int kind = kUnknown;
    // "root" names the drive's root row, whatever id the root has.
    if (id == "root") {
      if (root.step() == SQLITE_ROW) {
        no = root.integer(0);
        kind = kRoot;
      }
      root.reset();
    } else {
      find.bind(1, std::string_view(id));
      if (find.step() == SQLITE_ROW) {
        no = find.integer(0);
        kind = static_cast<int>(find.integer(1));
      }
      find.reset();
    }
    // An id that is not found, or is a package, placeholder or other kind, fails the whole call.
    if (no == 0 || (kind != kFolder && kind != kRoot && kind != kFile)) return fail("not in the index: " + id);
    if (kind == kFile) {
      chosen_files.push_back(no);
      continue;
    }
    // A folder whose own chain is broken is refused instead of being read with no path.
    if (places->of(no).kind != Place::Kind::placed) return fail("not placed in the index: " + id);
    std::vector<std::int64_t> stack{no};
    while (!stack.empty()) {
      const std::int64_t folder = stack.back();
      stack.pop_back();
      // The set keeps a loop of folders, or a folder reached from two chosen ids, from being
      // walked twice.
      if (!folders.insert(folder).second) continue;
      if (auto below = children.find(folder); below != children.end()) {
        stack.insert(stack.end(), below->second.begin(), below->second.end());
      }
    }
  }
  // Every file of the choice, once, in the feed's order.
  std::vector<std::pair<std::int64_t, graph::OneDriveFile>> found;
  boost::unordered_flat_set<std::int64_t> taken;
  // A file met twice, once in a chosen folder and once by id, is taken only once. A file in a
  // package is skipped, and one whose chain breaks fails the call.
  auto take = [&](Statement& row) -> Status {
    const std::int64_t no = row.integer(11);
    if (!taken.insert(no).second) return success();
    const Place& place = places->of(parent_of(row));
    if (place.kind == Place::Kind::unknown) return fail("a chosen file lies where the index cannot place it");
    if (place.kind == Place::Kind::placed) found.emplace_back(no, file_of(row, place));
    return success();
  };
  const std::string columns = std::string(kFileColumns) + ", no";
  Statement by_parent(db_, ("SELECT " + columns + " FROM item WHERE kind = 0 AND parent = ?1").c_str());
  Statement by_no(db_, ("SELECT " + columns + " FROM item WHERE kind = 0 AND no = ?1").c_str());
  if (!by_parent || !by_no) return fail(error("cannot read the drive index"));
  for (const std::int64_t folder : folders) {
    by_parent.bind(1, folder);
    while (by_parent.step() == SQLITE_ROW) {
      if (auto taken_row = take(by_parent); !taken_row) return fail(taken_row.error());
    }
    by_parent.reset();
  }
  for (const std::int64_t no : chosen_files) {
    by_no.bind(1, no);
    if (by_no.step() == SQLITE_ROW) {
      if (auto taken_row = take(by_no); !taken_row) return fail(taken_row.error());
    }
    by_no.reset();
  }
  // Sorted by row number so the order does not depend on the order the hash set is walked in.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  boost::unordered_flat_map<std::uint64_t, std::uint32_t> sizes;
  for (const auto& [no, file] : found) ++sizes[file.size];
  ReadOut out;
  out.files = found.size();
  for (auto& [no, file] : found) {
    // Example: files of sizes 10, 10 and 7 deliver only the two of size 10.
    if (sizes[file.size] > 1) deliver(std::move(file));
  }
  return out;
}

// Ids not in the index, not files, or not placed are left out without error, so the answer can be
// shorter than ids; its order follows ids.
Result<std::vector<graph::OneDriveFile>> DriveIndex::files_by_id(const std::vector<std::string>& ids) {
  auto places = load_places(db_);
  if (!places) return fail(places.error());
  const std::string sql = "SELECT " + std::string(kFileColumns) + " FROM item WHERE kind = 0 AND id = ?1";
  Statement select(db_, sql.c_str());
  if (!select) return fail(error("cannot read the drive index"));
  std::vector<graph::OneDriveFile> files;
  for (const auto& id : ids) {
    select.bind(1, std::string_view(id));
    if (select.step() == SQLITE_ROW) {
      const Place& place = places->of(parent_of(select));
      if (place.kind == Place::Kind::placed) files.push_back(file_of(select, place));
    }
    select.reset();
  }
  return files;
}

// In one transaction, removes the items and everything below them, their tags in result_file, and
// their entries in the stored result.
Status DriveIndex::drop(const std::vector<std::string>& ids) {
  if (auto begun = exec(db_, "BEGIN IMMEDIATE"); !begun) return begun;
  auto& s = *statements_;
  bool ok = true;
  for (const auto& id : ids) {
    s.find.bind(1, std::string_view(id));
    const std::int64_t no = s.find.step() == SQLITE_ROW ? s.find.integer(0) : 0;
    s.find.reset();
    if (no == 0) continue;
    s.remove_tree.bind(1, no);
    ok = s.remove_tree.step() == SQLITE_DONE && ok;
    s.remove_tree.reset();
  }
  if (ok) {
    Statement forget(db_, "DELETE FROM result_file WHERE id = ?1");
    ok = static_cast<bool>(forget);
    for (const auto& id : ids) {
      if (!ok) break;
      ok = forget.bind(1, std::string_view(id)).step() == SQLITE_DONE;
      forget.reset();
    }
  }
  std::string failure;
  if (!ok) failure = error("cannot write the drive index");
  if (ok) {
    // The state moves on: a scan that read its files before this drop must not store its result
    // as current. The stored result, pruned here with the items, stays current if it was.
    const std::int64_t before = state();
    auto& get = s.get_meta;
    get.bind(1, std::string_view("result_state"));
    const bool current =
        get.step() == SQLITE_ROW && sqlite3_column_type(get.get(), 0) == SQLITE_INTEGER && get.integer(0) == before;
    get.reset();
    ok = raise_state();
    if (ok && current) {
      // The result moves to the new state together with the index, because the pruning below makes
      // it match the index again.
      s.set_meta.bind(1, std::string_view("result_state")).bind(2, state());
      ok = s.set_meta.step() == SQLITE_DONE;
      s.set_meta.reset();
    }
    if (!ok) failure = error("cannot write the drive index");
  }
  if (ok) {
    if (auto pruned = prune_result(ids); !pruned) {
      ok = false;
      failure = pruned.error();
    }
  }
  if (!ok) {
    std::string message = std::move(failure);
    rollback(db_);
    return fail(std::move(message));
  }
  return exec(db_, "COMMIT");
}

// Counts every file row, placed or not; a failed query also gives 0.
std::uint64_t DriveIndex::file_count() const {
  Statement count(db_, "SELECT count(*) FROM item WHERE kind = 0");
  if (!count || count.step() != SQLITE_ROW) return 0;
  return static_cast<std::uint64_t>(count.integer(0));
}

// In one transaction, replaces the stored result: its text, time, mode and state, its files' tags,
// and each file's group offset. The first failure is kept, the steps after it add nothing, and
// everything is rolled back.
Status DriveIndex::save_result(std::string_view json, std::string_view scanned_at, std::string_view mode,
                               std::optional<std::int64_t> state, const EachMember& members) {
  if (auto begun = exec(db_, "BEGIN IMMEDIATE"); !begun) return begun;
  auto& s = *statements_;
  std::string failure;
  // Notes the first failure at once: a statement's reset forgets the error.
  auto check = [&](bool done) {
    if (!done && failure.empty()) failure = error("cannot store the scan's result");
    return failure.empty();
  };
  if (auto written = write_result_text(json); !written) failure = written.error();
  for (const auto& [key, value] :
       {std::pair<std::string_view, std::string_view>{"result_at", scanned_at}, {"result_mode", mode}}) {
    // bind_static is enough here because scanned_at and mode live until this call returns, and the
    // statement is reset right after its step.
    s.set_meta.bind(1, key).bind_static(2, value);
    check(s.set_meta.step() == SQLITE_DONE);
    s.set_meta.reset();
  }
  // The files' state is the result's only while nothing changed the index since they were read.
  s.set_meta.bind(1, std::string_view("result_state"));
  // Example: files read at state 7 and saved while state() is still 7 keep 7. Any change in
  // between, or no state given, stores null, which last_result reads as no state.
  if (state && *state == this->state()) {
    s.set_meta.bind(2, *state);
  } else {
    s.set_meta.bind_null(2);
  }
  check(s.set_meta.step() == SQLITE_DONE);
  s.set_meta.reset();
  if (auto cleared = exec(db_, "DELETE FROM result_file"); !cleared && failure.empty()) failure = cleared.error();
  Statement insert(db_, "INSERT OR REPLACE INTO result_file(id, sha1, sha256, etag, ctag) VALUES(?1, ?2, ?3, ?4, ?5)");
  if (check(static_cast<bool>(insert)) && members) {
    members([&](const graph::OneDriveFile& file) {
      // After a failure the rest of the members are skipped, though members still runs to the end.
      if (!failure.empty()) return;
      insert.bind(1, std::string_view(file.id)).bind(2, file.sha1_hash).bind(3, file.sha256_hash);
      insert.bind(4, file.etag).bind(5, file.ctag);
      check(insert.step() == SQLITE_DONE);
      insert.reset();
    });
  }
  if (failure.empty()) {
    if (auto cleared = exec(db_, "DELETE FROM result_place"); !cleared) failure = cleared.error();
  }
  Statement place(db_, "INSERT OR REPLACE INTO result_place(id, at) VALUES(?1, ?2)");
  if (check(static_cast<bool>(place))) {
    // Offsets come from the original text; write_result_text keeps every byte position when it
    // blanks addresses, so they stay right for the stored text.
    for_each_group_place(json, [&](std::string_view id, std::size_t group) {
      if (!failure.empty()) return;
      place.bind(1, id).bind(2, static_cast<std::int64_t>(group));
      check(place.step() == SQLITE_DONE);
      place.reset();
    });
  }
  if (!failure.empty()) {
    rollback(db_);
    return fail(std::move(failure));
  }
  return exec(db_, "COMMIT");
}

Status DriveIndex::write_result_text(std::string_view json) {
  // The text goes in rows of kResultChunk bytes, each made as a blob of its length and then
  // written into: bound whole, SQLite would build a copy of the record first, and one row of it
  // all would have to be walked page by page to reach its end.
  if (json.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return fail("the scan's result is too large to keep");
  if (auto cleared = exec(db_, "DELETE FROM result"); !cleared) return cleared;
  // zeroblob makes the row at its final length without sending any bytes; the piece is then
  // written into it through a blob handle.
  Statement insert(db_, "INSERT INTO result(no, json) VALUES(?1, zeroblob(?2))");
  if (!insert) return fail(error("cannot store the scan's result"));
  // A file's download address is pre-authenticated (a bearer of the user's rights until it
  // expires): none is kept on disk, not even for a moment. Each becomes null in the piece that
  // carries it, padded with spaces.
  const std::string_view download_key = "\"download_url\":\"";
  // Answers the span of the next address value, from its opening quote to one past its closing
  // quote, or [size, size) when none follows. Escapes are skipped two bytes at a time, so an
  // escaped quote does not end the value.
  auto next_address = [json, download_key](std::size_t from) -> std::pair<std::size_t, std::size_t> {  // [value, end)
    const auto key = json.find(download_key, from);
    if (key == std::string_view::npos) return {json.size(), json.size()};
    const std::size_t value = key + download_key.size() - 1;
    std::size_t end = value + 1;
    while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
    return {value, std::min(end + 1, json.size())};
  };
  auto address = next_address(0);
  std::string piece;
  std::int64_t row = 1;
  // Runs at least once, so an empty text still makes row 1 with length 0 and reads back as an
  // empty text, not as none.
  for (std::size_t at = 0; at < json.size() || row == 1; at += kResultChunk, ++row) {
    const auto n = std::min(kResultChunk, json.size() - at);
    piece.assign(json.substr(at, n));
    // An address can cross the end of a chunk: its part inside this piece is replaced, and when it
    // goes on, the same span is kept for the next piece. Example: a 30-byte value with its quotes
    // becomes null followed by 26 spaces, so the length does not change.
    while (address.first < at + n) {
      for (std::size_t p = std::max(address.first, at); p < std::min(address.second, at + n); ++p) {
        piece[p - at] = p - address.first < 4 ? "null"[p - address.first] : ' ';
      }
      if (address.second > at + n) break;
      address = next_address(address.second);
    }
    const bool made = insert.bind(1, row).bind(2, static_cast<std::int64_t>(n)).step() == SQLITE_DONE;
    insert.reset();
    if (!made) return fail(error("cannot store the scan's result"));
    // n is 0 only for an empty text, whose single row needs no bytes written.
    if (n == 0) break;
    sqlite3_blob* blob = nullptr;
    // Opened for writing (flag 1) on the row just inserted, whose rowid is the chunk number.
    const bool written = sqlite3_blob_open(db_, "main", "result", "json", row, 1, &blob) == SQLITE_OK &&
                         sqlite3_blob_write(blob, piece.data(), static_cast<int>(n), 0) == SQLITE_OK;
    std::string message = written ? std::string() : error("cannot store the scan's result");
    // The close's own error replaces only a success; after a write failure, the first message
    // stays.
    if (sqlite3_blob_close(blob) != SQLITE_OK && written) message = error("cannot store the scan's result");
    if (!message.empty()) return fail(std::move(message));
  }
  return success();
}

Status DriveIndex::prune_result(const std::vector<std::string>& ids) {
  // The groups to change, when the result's places are kept (else the whole text is searched).
  std::optional<std::vector<std::size_t>> groups;
  {
    Statement any(db_, "SELECT 1 FROM result_place LIMIT 1");
    Statement find(db_, "SELECT at FROM result_place WHERE id = ?1");
    // An empty result_place means the places were never kept or have been forgotten, and
    // prune_in_place is then told to search the whole text.
    if (any && find && any.step() == SQLITE_ROW) {
      groups.emplace();
      for (const auto& id : ids) {
        find.bind(1, std::string_view(id));
        // An id that lies in no group is not looked up.
        if (find.step() == SQLITE_ROW) groups->push_back(static_cast<std::size_t>(find.integer(0)));
        find.reset();
      }
    }
  }
  const PruneOutcome outcome = prune_in_place(db_, ids, std::move(groups));
  if (outcome == PruneOutcome::failed) return fail(error("cannot update the stored result"));
  if (outcome == PruneOutcome::done) {
    Statement forget(db_, "DELETE FROM result_place WHERE id = ?1");
    if (!forget) return fail(error("cannot update the stored result"));
    for (const auto& id : ids) {
      if (forget.bind(1, std::string_view(id)).step() != SQLITE_DONE)
        return fail(error("cannot update the stored result"));
      forget.reset();
    }
    return success();
  }
  // Text in another form (written by hand, or by another version): rewritten whole, and its places
  // forgotten (the next removal searches it).
  if (auto cleared = exec(db_, "DELETE FROM result_place"); !cleared) return cleared;
  // With no text stored there is nothing to prune, and that counts as success.
  auto text = read_result_text();
  if (!text) return success();
  return write_result_text(without_files(*text, ids));
}

// Answers none when there are no rows, when the row numbers are not 1, 2, 3 and so on without
// gaps, or when a blob cannot be read. One blob handle is moved from row to row with reopen.
std::optional<std::string> DriveIndex::read_result_text() const {
  // Its rows in order, each read straight into the text (a column read would first copy it).
  Statement rows(db_, "SELECT no, length(json) FROM result ORDER BY no");
  if (!rows) return std::nullopt;
  std::vector<std::pair<std::int64_t, std::size_t>> parts;
  std::size_t size = 0;
  while (rows.step() == SQLITE_ROW) {
    if (rows.integer(0) != static_cast<std::int64_t>(parts.size()) + 1) return std::nullopt;  // a row missing
    parts.emplace_back(rows.integer(0), static_cast<std::size_t>(rows.integer(1)));
    size += parts.back().second;
  }
  if (parts.empty()) return std::nullopt;
  std::string text(size, '\0');
  std::size_t at = 0;
  sqlite3_blob* blob = nullptr;
  for (const auto& [no, length] : parts) {
    const int opened = blob == nullptr ? sqlite3_blob_open(db_, "main", "result", "json", no, 0, &blob)
                                       : sqlite3_blob_reopen(blob, no);
    if (opened != SQLITE_OK ||
        (length > 0 && sqlite3_blob_read(blob, text.data() + at, static_cast<int>(length), 0) != SQLITE_OK)) {
      sqlite3_blob_close(blob);
      return std::nullopt;
    }
    at += length;
  }
  sqlite3_blob_close(blob);
  return text;
}

std::optional<StoredResult> DriveIndex::last_result() const {
  auto& get = statements_->get_meta;
  auto read = [&](std::string_view key) -> std::optional<std::string> {
    get.bind(1, key);
    std::optional<std::string> value;
    if (get.step() == SQLITE_ROW && !get.is_null(0)) value = get.text(0);
    get.reset();
    return value;
  };
  auto json = read_result_text();
  if (!json) return std::nullopt;
  StoredResult stored{std::move(*json), read("result_at").value_or(std::string()),
                      read("result_mode").value_or(std::string()), std::nullopt};
  get.bind(1, std::string_view("result_state"));
  // A null or non-integer result_state leaves state as none, which means the result may not match
  // the index.
  if (get.step() == SQLITE_ROW && sqlite3_column_type(get.get(), 0) == SQLITE_INTEGER) stored.state = get.integer(0);
  get.reset();
  return stored;
}

// Removes the given file ids from every duplicate group and drops groups left with fewer than two
// files. It recomputes total_duplicates and wasted_space, counting every file after a group's
// first as wasted. Any unexpected shape returns the text unchanged. Example: a group of three
// 100-byte files that loses one keeps two, adding 1 duplicate and 100 wasted bytes.
std::string without_files(std::string_view result_json, const std::vector<std::string>& ids) {
  boost::system::error_code ec;
  auto parsed = boost::json::parse(result_json, ec);
  if (ec || !parsed.is_object()) return std::string(result_json);
  auto& result = parsed.as_object();
  auto* groups = result.if_contains("duplicate_groups");
  if (groups == nullptr || !groups->is_array()) return std::string(result_json);
  const boost::unordered_flat_set<std::string_view> gone(ids.begin(), ids.end());
  boost::json::array kept;
  std::uint64_t duplicates = 0;
  std::uint64_t wasted = 0;
  std::uint64_t taken_out = 0;
  for (auto& group : groups->as_array()) {
    auto* files = group.is_object() ? group.as_object().if_contains("files") : nullptr;
    if (files == nullptr || !files->is_array()) return std::string(result_json);
    boost::json::array left;
    for (auto& f : files->as_array()) {
      const auto* id = f.is_object() ? f.as_object().if_contains("id") : nullptr;
      if (id != nullptr && id->is_string() && gone.contains(std::string_view(id->as_string()))) {
        ++taken_out;
        continue;
      }
      left.push_back(std::move(f));
    }
    if (left.size() < 2) continue;
    for (std::size_t i = 1; i < left.size(); ++i) {
      const auto* size = left[i].as_object().if_contains("size");
      wasted += size != nullptr && size->is_uint64()  ? size->as_uint64()
                : size != nullptr && size->is_int64() ? static_cast<std::uint64_t>(size->as_int64())
                                                      : 0;
    }
    duplicates += left.size() - 1;
    group.as_object()["files"] = std::move(left);
    kept.push_back(std::move(group));
  }
  result["duplicate_groups"] = std::move(kept);
  result["total_duplicates"] = duplicates;
  result["wasted_space"] = wasted;
  if (auto* files = result.if_contains("total_files_scanned"); files != nullptr && files->is_number()) {
    const auto before = files->to_number<std::uint64_t>(ec);
    // total_files_scanned drops by the number of files taken out, but never below 0.
    if (!ec) *files = before >= taken_out ? before - taken_out : 0;
  }
  return boost::json::serialize(parsed);
}

// Deletes the drive's database, its side files and every copy moved aside; a file that is not
// there counts as already removed.
Status forget_drive(const std::filesystem::path& folder, std::string_view drive_id) {
  const auto file = database_file(folder, drive_id);
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(file.string() + suffix, ec);
    if (ec) return fail("cannot delete " + file.string() + suffix + ": " + ec.message());
  }
  // Copies of a damaged index, kept aside, hold the drive's names too.
  const std::string aside = file.filename().string() + ".aside-";
  std::vector<std::filesystem::path> copies;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(aside)) copies.push_back(it->path());
  }
  // A folder that does not exist leaves nothing to delete, so it is not an error.
  if (ec && ec != std::errc::no_such_file_or_directory)
    return fail("cannot read " + folder.string() + ": " + ec.message());
  for (const auto& copy : copies) {
    std::filesystem::remove(copy, ec);
    if (ec) return fail("cannot delete " + copy.string() + ": " + ec.message());
  }
  return success();
}

}  // namespace dupewise::index

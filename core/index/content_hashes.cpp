/*
 * Keeps content hashes per item id in the content_hash table of a drive's index database, using a
 * second SQLite connection to the file that DriveIndex::open has already checked and prepared.
 * open builds the DriveIndex first, then opens its file and prepares the three statements held in
 * Statements. find, put and forget each take mutex_, bind their values, step once, then reset and
 * clear bindings so the next call starts clean. The store owns the DriveIndex for its whole life,
 * and the destructor finalizes the statements before it closes its own connection.
 */
#include "index/content_hashes.hpp"

#include <sqlite3.h>

#include <utility>

#include "index/drive_index.hpp"

namespace dupewise::index {

// Keyed by item id alone, so each id holds at most one hash; a hash for a newer cTag replaces the
// older one instead of sitting beside it.
const char* const kContentHashSchema =
    "CREATE TABLE IF NOT EXISTS content_hash(id TEXT PRIMARY KEY, ctag TEXT NOT NULL, size INTEGER NOT NULL, "
    "sha256 TEXT NOT NULL, quick_xor TEXT NOT NULL) WITHOUT ROWID;";

namespace {

// A null connection means sqlite3_open_v2 could not even allocate a handle, so there is none to
// ask for a message and out of memory is reported.
std::string error_of(sqlite3* db, std::string_view what) {
  std::string text(what);
  text.append(": ").append(db != nullptr ? sqlite3_errmsg(db) : "out of memory");
  return text;
}

struct Stmt {
  sqlite3_stmt* stmt = nullptr;
  Stmt() = default;
  // When the prepare fails, stmt stays null; Statements::ready checks all three before the store
  // is handed out.
  Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }
  ~Stmt() { sqlite3_finalize(stmt); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  void text(int i, std::string_view value) const {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string_view only has to live until this
    // call returns.
    sqlite3_bind_text(stmt, i, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }
  std::string column(int i) const {
    const auto* data = sqlite3_column_text(stmt, i);
    // A NULL column gives an empty string; the byte count is used so that embedded zero bytes are
    // kept.
    return data != nullptr ? std::string(reinterpret_cast<const char*>(data), sqlite3_column_bytes(stmt, i))
                           : std::string();
  }
  void done() const {
    // Resetting lets the statement run again, and clearing the bindings keeps one call's values
    // out of the next call.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

}  // namespace

struct ContentHashes::Statements {
  explicit Statements(sqlite3* db)
      : find(db, "SELECT size, sha256, quick_xor FROM content_hash WHERE id = ?1 AND ctag = ?2"),
        put(db, "INSERT OR REPLACE INTO content_hash(id, ctag, size, sha256, quick_xor) VALUES(?1, ?2, ?3, ?4, ?5)"),
        forget(db, "DELETE FROM content_hash WHERE id = ?1") {}
  bool ready() const { return find.stmt != nullptr && put.stmt != nullptr && forget.stmt != nullptr; }
  Stmt find;
  Stmt put;
  Stmt forget;
};

// Private: only open builds a store, once the connection has opened.
ContentHashes::ContentHashes(std::unique_ptr<DriveIndex> index, sqlite3* db)
    : index_(std::move(index)), db_(db), statements_(std::make_unique<Statements>(db)) {}

// The statements are finalized first because sqlite3_close leaves a connection open while it still
// has unfinalized statements; index_ is destroyed after this body and closes its own connection.
ContentHashes::~ContentHashes() {
  statements_.reset();
  sqlite3_close(db_);
}

Result<std::unique_ptr<ContentHashes>> ContentHashes::open(const std::filesystem::path& folder,
                                                           const std::string& drive_id) {
  // The index is opened first: it checks the file, makes it or moves a damaged one aside, and makes
  // the table. The store then has a connection of its own to the same file.
  auto index = DriveIndex::open(folder, drive_id);
  if (!index) return fail(index.error());
  sqlite3* db = nullptr;
  // Opened without SQLITE_OPEN_CREATE because DriveIndex::open has just made the file; NOMUTEX
  // leaves serialization to mutex_.
  if (sqlite3_open_v2((*index)->file().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    std::string error = error_of(db, "cannot open the content hashes");
    sqlite3_close(db);
    return fail(std::move(error));
  }
  // While the index's own connection holds the write lock, calls wait for it instead of failing at
  // once with SQLITE_BUSY.
  sqlite3_busy_timeout(db, 5000);
  std::unique_ptr<ContentHashes> store(new ContentHashes(std::move(*index), db));
  // On failure the message is built first, and then the store is dropped on return; its destructor
  // finalizes the statements and closes db.
  if (!store->statements_->ready()) return fail(error_of(db, "cannot read the content hashes"));
  return store;
}

std::optional<ContentHash> ContentHashes::find(std::string_view id, std::string_view ctag) {
  std::lock_guard lock(mutex_);
  const Stmt& find = statements_->find;
  find.text(1, id);
  find.text(2, ctag);
  std::optional<ContentHash> found;
  // Only the first row is read, and the primary key allows at most one. A row whose ctag differs
  // from the one asked for is not matched, so a hash for an older cTag counts as none.
  if (sqlite3_step(find.stmt) == SQLITE_ROW) {
    found = ContentHash{std::string(id), std::string(ctag),
                        static_cast<std::uint64_t>(sqlite3_column_int64(find.stmt, 0)), find.column(1), find.column(2)};
  }
  find.done();
  return found;
}

Status ContentHashes::put(const ContentHash& hash) {
  std::lock_guard lock(mutex_);
  const Stmt& put = statements_->put;
  put.text(1, hash.id);
  put.text(2, hash.ctag);
  // The size is stored as a signed 64-bit value and find casts it back, so every uint64 value
  // comes back as the same bits.
  sqlite3_bind_int64(put.stmt, 3, static_cast<sqlite3_int64>(hash.size));
  put.text(4, hash.sha256);
  put.text(5, hash.quick_xor);
  // INSERT OR REPLACE replaces the id's row whatever cTag that row had.
  const int step = sqlite3_step(put.stmt);
  put.done();
  if (step != SQLITE_DONE) return fail(error_of(db_, "cannot keep a content hash"));
  return success();
}

Status ContentHashes::forget(const std::string& id) {
  std::lock_guard lock(mutex_);
  const Stmt& forget = statements_->forget;
  forget.text(1, id);
  // Deleting an id that has no row still ends in SQLITE_DONE, so forgetting an unknown id
  // succeeds.
  const int step = sqlite3_step(forget.stmt);
  forget.done();
  if (step != SQLITE_DONE) return fail(error_of(db_, "cannot forget a content hash"));
  return success();
}

}  // namespace dupewise::index

// A local index of one drive: every item the delta feed has told of, the feed's delta link, and
// the last whole-drive scan's result, in one SQLite database per drive. A rescan asks the feed
// only for what changed since the stored link; the index is a cache, never the truth a removal
// relies on (removals read the drive again).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/records.hpp"
#include "runtime/result.hpp"

struct sqlite3;

namespace dupewise::index {

// The schema this build writes. A database of version 1 gains what it lacks on opening; one of any
// other version is moved aside and made anew.
inline constexpr int kSchemaVersion = 2;

// The database of a drive in `folder`: the drive id lower-cased, every byte outside [a-z0-9!._-]
// written as "%XX" (so that no id can name another path), ".sqlite". An empty id, "." and ".."
// are encoded too.
std::filesystem::path database_file(const std::filesystem::path& folder, std::string_view drive_id);

// What a read-out found besides the files it handed over.
struct ReadOut {
  std::uint64_t files = 0;           // files whose folder is placed (not inside a package)
  std::uint64_t unplaced_files = 0;  // files whose chain of folders breaks
  std::uint64_t broken_chains = 0;   // the distinct folders where those chains break
};

struct StoredResult {
  std::string json;        // the ScanResult as the scan answered it
  std::string scanned_at;  // UTC, ISO 8601
  std::string mode;        // "quick" or "deep"
  // The index's state() its files were read at; absent when they were not read from the index.
  std::optional<std::int64_t> state;
};

// One group of a stored result: its text as the scan sent it, and its files as they were listed
// (with the eTag, cTag and stronger hashes kept beside the result; those hashes in the form the
// scan compares them, hex in lower case).
struct StoredGroup {
  std::string_view text;
  std::vector<graph::OneDriveFile> files;
};

// What a stored result holds: its total_files_scanned and its count of groups.
struct StoredCounts {
  std::uint64_t files = 0;
  std::size_t groups = 0;
};

// What a page of the feed did to the index.
struct Applied {
  std::size_t news = 0;     // items new to this enumeration
  std::size_t changes = 0;  // items added, changed in what the index keeps, or removed
};

// Calls `each` with every file of a scan's groups (the scan's way of handing them over).
using EachMember = std::function<void(const std::function<void(const graph::OneDriveFile&)>& each)>;

struct StoredLink {
  std::string url;
  std::int64_t saved_at = 0;  // seconds since the epoch
};

class DriveIndex {
 public:
  // Opens the drive's database in `folder` (made with mode 0700; the file 0600), or makes it. A
  // database that cannot be read, is corrupt, or was written by a newer schema version is moved
  // aside as "<name>.aside-<time>" (told through `notice`) and a new one made. The error: the
  // folder or a new database cannot be made.
  static Result<std::unique_ptr<DriveIndex>> open(const std::filesystem::path& folder, std::string drive_id,
                                                  const std::function<void(const std::string&)>& notice = {});
  ~DriveIndex();
  DriveIndex(const DriveIndex&) = delete;
  DriveIndex& operator=(const DriveIndex&) = delete;

  const std::string& drive_id() const { return drive_id_; }
  const std::filesystem::path& file() const { return file_; }

  // While `flag` is raised, every statement of this index stops soon with an error (SQLite's
  // interrupt): a cancelled scan never waits on long work of the database. nullptr: never.
  void interrupt_when(const std::atomic<bool>* flag);

  std::optional<StoredLink> delta_link() const;
  // Drops the stored link (the next scan reads the whole drive).
  Status forget_link();

  // A whole enumeration of the feed starts: items not seen again before finish() are dropped then.
  Status begin_full();
  // One page of the feed, in one transaction; the page's last occurrence of an id is its state,
  // a `deleted` one removes the item and what lies below it. `link`, on the feed's last page, is
  // stored in the same transaction (and, after a whole enumeration, the items not seen are
  // dropped first). Answers how many items were new to this enumeration and how many changed the
  // index (an item told of again as it is, or a removal of one it no longer has, changes nothing).
  // Fails, changing nothing, when an item names another drive.
  Result<Applied> apply_page(std::vector<graph::GraphDriveItem>& items,
                             const std::optional<std::string>& link = std::nullopt, std::int64_t now = 0);

  // Ids that items name as their folder and the feed never listed, in id order.
  std::vector<std::string> missing_parents() const;
  // A folder the feed never listed, read by id. An unreadable one stays unknown.
  Status place_looked_up(const std::string& id, const graph::GraphDriveItem& item);

  // Reads out the files whose folders are placed (not inside a package), each with its path in
  // the form of Graph's parentReference.path + "/" + name, in the order the feed first told of
  // them. Every placed file counts in the answer; with `candidates_only` only the files whose size
  // another file of the index also has (no other can be a copy) are handed to `deliver`.
  Result<ReadOut> read_files(const std::function<void(graph::OneDriveFile&&)>& deliver, bool candidates_only = true);

  // The files read_files hands over, taken a batch at a time; the index must not change meanwhile.
  class FileReader {
   public:
    struct Impl;
    explicit FileReader(std::unique_ptr<Impl> impl);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    // Up to `count` more files; none once all were taken.
    Result<std::vector<graph::OneDriveFile>> next(std::size_t count);
    // What read_files answers (known from the start).
    const ReadOut& counts() const;

   private:
    std::unique_ptr<Impl> impl_;
  };
  Result<std::unique_ptr<FileReader>> read_files_in_batches(bool candidates_only = true);

  // The files in the subtrees of the chosen items (folders, "root" for the drive's root, or files
  // themselves), each once, in the order the feed first told of them, with the rules of
  // read_files (only candidates: files whose size another file of the choice shares). Fails when a
  // chosen id is not a folder or file of the index, or lies where the index cannot place it: the
  // choice is then listed from Graph.
  Result<ReadOut> read_files_under(const std::vector<std::string>& ids,
                                   const std::function<void(graph::OneDriveFile&&)>& deliver);

  // After a removal: the items are gone from the drive, and from the stored result (a group left
  // with one file is no group; the totals follow; the text is changed where it lies, the removed
  // parts becoming spaces). The state() moves on, so that a result read out before is not kept as
  // current; the stored result moves with it when it was current.
  Status drop(const std::vector<std::string>& ids);

  // Opens the drive's database only when there is one already: nullptr when there is none.
  static Result<std::unique_ptr<DriveIndex>> open_existing(const std::filesystem::path& folder, std::string drive_id,
                                                           const std::function<void(const std::string&)>& notice = {});

  // Reads a stored result (the text of a ScanResult) group by group, in its order, after checking
  // all of it: when the text is no ScanResult, or a file of it has no tags kept beside the result,
  // it fails and `each` is called for no group. Without `each`, only the check.
  Result<StoredCounts> read_back(std::string_view result_json, const std::function<void(StoredGroup&&)>& each = {});

  // The files with these ids as the index holds them (with their hashes, eTag and cTag), with the
  // paths they have now; ids of no file are left out.
  Result<std::vector<graph::OneDriveFile>> files_by_id(const std::vector<std::string>& ids);

  // A number raised by every change to the index's items: a result made from the index at another
  // state may no longer be what a scan of it would find.
  std::int64_t state() const;

  std::uint64_t file_count() const;

  // Keeps a scan's result (its JSON is not copied on the way: a large drive's result is tens of MB)
  // and, beside it, the eTag, cTag and stronger hashes of its files as `members` hands them over.
  // `state`: the state() at which the scan read its files from the index (absent when it did not);
  // kept only while the index is still at that state.
  Status save_result(std::string_view json, std::string_view scanned_at, std::string_view mode,
                     std::optional<std::int64_t> state, const EachMember& members);
  std::optional<StoredResult> last_result() const;

 private:
  DriveIndex(sqlite3* db, std::string drive_id, std::filesystem::path file);
  struct Statements;
  // The error text of the last failed call; a damaged database is noted, to be moved aside.
  std::string error(std::string_view what);
  bool raise_state();
  // The stored result's text, in its own table (a row of its own, written and read in pieces).
  Status write_result_text(std::string_view json);
  std::optional<std::string> read_result_text() const;
  // The stored result without the files of `ids` (drop's part).
  Status prune_result(const std::vector<std::string>& ids);

  sqlite3* db_;
  std::string drive_id_;
  std::string drive_key_;
  std::filesystem::path file_;
  std::int64_t generation_ = 0;
  bool full_ = false;
  bool damaged_ = false;
  std::unique_ptr<Statements> statements_;
};

// A ScanResult's JSON without the files of `ids`: groups left with fewer than two files go,
// total_files_scanned loses the files taken out, and total_duplicates and wasted_space are counted
// again. Text that is no ScanResult comes back as
// it was.
std::string without_files(std::string_view result_json, const std::vector<std::string>& ids);

// Deletes the drive's database (and its WAL files, and the copies of a damaged one kept aside). Not
// there is no error.
Status forget_drive(const std::filesystem::path& folder, std::string_view drive_id);

}  // namespace dupewise::index

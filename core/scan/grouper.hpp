// Groups the files of one scan by their key as they arrive, numbers the groups in order of
// discovery and tells the listeners about them.
//
// Quick scan: the key is the lower-cased name and the size.
//
// Files of 0 bytes are never grouped. In both scans the hashes Graph gave are checked: files whose
// hashes of one kind (quickXorHash, sha1Hash, sha256Hash) both exist and differ are never in one
// group, by the rule below.
//
// Deep scan: the key is the size and `hash` (quickXorHash wherever Graph gives one; a hash of 40 or
// 64 hex digits, a sha1Hash or sha256Hash standing in for it, is lower-cased in the key). Equal
// quickXorHash is evidence, not proof: files that differ only by 160-byte blocks trading places
// share it. So one key may hold several sub-groups, and no sub-group ever holds two files whose
// sha1Hash values differ, or whose sha256Hash values differ (hex compared without regard to letter
// case), or whose quickXorHash values differ (compared exactly; in a quick scan the key holds no
// hash, so this is what splits equal names and sizes of different content). A sub-group knows
// the stronger hashes its files brought (in a quick scan, quickXorHash counts among them). A file whose key is already
// known goes to:
//   1. the oldest of the key's sub-groups that has one of its stronger hashes and contradicts
//      neither of them, where there is one;
//   2. else the oldest sub-group that contradicts neither of them; so a file without any stronger
//      hash always joins the key's oldest sub-group, the one holding the key's first file;
//   3. else a sub-group of its own, which groups the later files that agree with it.
// Which sub-group a file without stronger hashes belongs with cannot be known from what Graph
// reports; the oldest is where it would go had the contradicting files not come yet, so where it
// lands does not depend on whether they arrive before or after it.
// Files never move between sub-groups, so no event ever shows two contradicting files together and
// each event shows a group as the result holds it (up to the files received later). A sub-group
// becomes a `DuplicateGroup` when it gets its second file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "graph/records.hpp"
#include "json/writer.hpp"
#include "scan/casefold.hpp"
#include "scan/file_store.hpp"
#include "scan/records.hpp"

namespace dupewise::scan {

class Grouper {
 public:
  // Receives "duplicate-found" / "duplicate-updated" and the serialized group.
  using Emit = std::function<void(std::string_view event, std::string payload)>;
  // Told of every file that joins a group (a new group's two files first), with the group's index
  // (its number minus 1), before the group's event goes out.
  using OnMember = std::function<void(std::uint32_t group, const graph::OneDriveFile& file)>;

  explicit Grouper(Mode mode, Emit emit, OnMember on_member = {});

  // Takes one file. A file with an id already received under its key is skipped (it would be its
  // own duplicate); in a deep scan, so is a file without a hash. A (sub-)group's second file makes a
  // group and announces it at once; later files mark the group as grown.
  void add(const graph::OneDriveFile& file);

  // Announces every group that grew since it was last announced, in the order they first grew,
  // each once, with all its files so far.
  void announce_grown();
  bool has_grown() const { return !grown_.empty(); }

  std::uint32_t total_duplicates() const { return total_duplicates_; }
  std::uint64_t wasted_space() const { return wasted_space_; }
  std::size_t group_count() const { return groups_.size(); }
  std::size_t files_held() const { return store_.size(); }

  // The groups in order of discovery, each with its complete file list.
  void write_groups(json::Writer& out) const;
  // About the bytes write_groups writes (escapes aside): room to reserve for it.
  std::size_t groups_json_size() const;
  // Every file of the groups, in the order write_groups writes them (stronger hashes as the store
  // keeps them: hex in lower case).
  void for_each_member(const std::function<void(const graph::OneDriveFile&)>& each) const;
  // Bytes held for the received files beyond their text (records, key table, groups).
  std::size_t bytes_held_beyond_text() const;
  const FileStore& store() const { return store_; }

 private:
  static constexpr std::uint32_t kNoGroup = 0xFFFFFFFFu;

  static constexpr FileStore::Index kNoFile = 0xFFFFFFFFu;

  // One sub-group of a key: its first file until it has two, then its group.
  struct KeyEntry {
    FileStore::Index first;
    std::uint32_t group;
  };
  struct Group {
    std::string key;
    std::vector<FileStore::Index> files;
    std::unique_ptr<boost::unordered_flat_map<std::string_view, bool>> ids;  // once the group is large
    // The files that brought the group its stronger hashes.
    FileStore::Index sha1_from = kNoFile;
    FileStore::Index sha256_from = kNoFile;
    FileStore::Index quick_xor_from = kNoFile;
    bool grown = false;
  };

  void make_key(const graph::OneDriveFile& file, std::string& key);
  void make_key(FileStore::Index index, std::string& key);
  KeyEntry* find_entry(std::uint64_t hash, const std::string& key);
  bool seen_in(const KeyEntry& entry, std::string_view id);
  StrongHashes known_hashes(const KeyEntry& entry) const;
  KeyEntry* choose_sub_group(KeyEntry& first, std::vector<KeyEntry>* later, const StrongHashes& hashes);
  void join(KeyEntry& entry, const graph::OneDriveFile& file, const StrongHashes& hashes);
  void write_group(json::Writer& out, std::uint32_t group, std::size_t files) const;
  void emit_group(std::string_view event, std::uint32_t group, std::size_t files);

  Mode mode_;
  Emit emit_;
  OnMember on_member_;
  LowerCaser lower_;
  FileStore store_;
  boost::unordered_flat_map<std::uint64_t, KeyEntry> keys_;   // by the hash of the key
  std::unordered_map<std::string, KeyEntry> colliding_keys_;  // keys whose hash is taken
  // The sub-groups after the first of the keys that have several, oldest first.
  std::unordered_map<std::string, std::vector<KeyEntry>> later_sub_groups_;
  std::vector<Group> groups_;
  std::vector<std::uint32_t> grown_;
  std::uint32_t total_duplicates_ = 0;
  std::uint64_t wasted_space_ = 0;
  std::string key_buffer_;
  std::string other_key_buffer_;
  std::string strong_buffer_;
};

}  // namespace dupewise::scan

// The groups of the scan in progress or last made, with each member as the listing gave it (size,
// hashes, eTag, cTag, time of change), for the removal's checks: it keeps one copy of each group
// and removes nothing that changed since it was listed. Thread-safe.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "graph/records.hpp"
#include "scan/file_store.hpp"

namespace dupewise::scan {

class ScanRecords {
 public:
  // A scan starts: the groups of the one before are forgotten, as the page forgets them.
  void start();
  // A file joins group `group` (the group's number minus 1); members keep their order of arrival,
  // so a group's first member is the copy the page keeps by default. Members are kept compactly
  // and come back without their download address, stronger hashes in the form the scan compares
  // them (hex in lower case).
  void add(std::uint32_t group, const graph::OneDriveFile& file);

  // One group that ids of a removal belong to.
  struct Involved {
    std::vector<graph::OneDriveFile> members;  // in order of arrival
    // Per member: held by another removal that has not ended, or removed by one since the scan.
    std::vector<bool> taken_elsewhere;
  };
  // Claims `ids` for a removal (each id is claimed by one removal at a time) and answers the groups
  // they belong to, each once, in order of first mention. Ids of no group are answered nowhere.
  // Ids claimed by another removal, or removed since the scan started, are not claimed again and
  // are answered in `busy`.
  struct Claim {
    std::vector<Involved> groups;
    std::vector<std::string> busy;
  };
  Claim claim(const std::vector<std::string>& ids);
  // A removal ended: its removed ids count as gone until the next scan starts, the others are
  // given back.
  void finish(const std::vector<std::string>& removed, const std::vector<std::string>& not_removed);
  // Ids brought back from the recycle bin: they may be removed, and count as copies, again.
  void restored(const std::vector<std::string>& ids);

  std::size_t group_count() const;

  // A group as it stands: its id ("group-N", or the id a split gave it) and its members in order.
  struct Group {
    std::string id;
    std::vector<graph::OneDriveFile> members;
  };
  // The groups holding any of `ids`, each once, in order of first mention.
  std::vector<Group> groups_of(const std::vector<std::string>& ids) const;
  // A check found group `group_id` to hold different contents: `sets` are the ids of equal content
  // (in order). The first set keeps the group's id, with the group's members in no set; each
  // further set of two or more becomes group "{group_id}-{k+1}" (k counting from 0); the members of
  // a set of one leave the group and are no copy of anything the scan found (left_group). False
  // when there is no such group.
  bool split(const std::string& group_id, const std::vector<std::vector<std::string>>& sets);
  // The id of the group an id left because its content differs; none for an id that did not.
  std::optional<std::string> left_group(const std::string& id) const;

 private:
  mutable std::mutex mutex_;
  FileStore store_;
  std::vector<std::vector<FileStore::Index>> groups_;
  boost::unordered_flat_map<std::string_view, std::uint32_t> group_of_;  // views into store_
  // Ids held by removals that have not ended (kept across scans: a file being removed is never
  // counted as a copy that stays), and ids removed since the scan started.
  boost::unordered_flat_set<std::string> claimed_;
  boost::unordered_flat_set<std::string> removed_;
  // Ids given to groups by split() (by group number; the others are "group-N"), and the ids that
  // left their group, with the group's id.
  std::vector<std::string> names_;
  boost::unordered_flat_map<std::string, std::string> left_;

  std::string name_of(std::uint32_t group) const;
};

}  // namespace dupewise::scan

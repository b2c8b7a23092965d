/*
 * Keeps the scan's duplicate groups as lists of indexes into a FileStore, with a map from each
 * member's id to its group number, and tracks the ids that removals hold or have removed. A scan
 * calls start() and then add() for each member. A removal calls claim() with its ids, later
 * finish() with the outcome, and restored() for files brought back. split() divides a group after
 * a content check. Every public method takes mutex_; name_of() does not, and relies on its callers
 * holding it.
 */
#include "scan/scan_records.hpp"

namespace dupewise::scan {

void ScanRecords::start() {
  std::lock_guard lock(mutex_);
  // claimed_ is not cleared here, so ids held by removals that are still running stay claimed
  // across a new scan.
  groups_ = {};
  group_of_ = {};
  store_ = FileStore();
  removed_.clear();
  names_.clear();
  left_.clear();
}

void ScanRecords::add(std::uint32_t group, const graph::OneDriveFile& file) {
  std::lock_guard lock(mutex_);
  // Groups are sized by the highest number seen: add(4, f) on empty records makes five groups, the
  // first four empty, and group_count() counts all five.
  if (group >= groups_.size()) groups_.resize(std::size_t{group} + 1);
  std::string extras;
  encode_extras(file, extras);
  FileStore::Index index;
  if (file.download_url) {
    graph::OneDriveFile member = file;
    member.download_url.reset();  // an address that expires; not needed to check the file
    index = store_.add(member, extras);
  } else {
    index = store_.add(file, extras);
  }
  groups_[group].push_back(index);
  // The key is the store's copy of the id, so it lives as long as store_. An id already mapped
  // keeps its first group, and a member with an empty id can never be found by claim() or
  // groups_of().
  if (!file.id.empty()) group_of_.try_emplace(store_.id(index), group);
}

ScanRecords::Claim ScanRecords::claim(const std::vector<std::string>& ids) {
  std::lock_guard lock(mutex_);
  Claim claim;
  // Which ids of this request are in which group, before anything is claimed, so that the request's
  // own ids are not mistaken for ids held elsewhere.
  boost::unordered_flat_set<std::string> mine;
  for (const auto& id : ids) {
    if (claimed_.contains(id) || removed_.contains(id)) {
      claim.busy.push_back(id);
    } else {
      mine.insert(id);
    }
  }
  boost::unordered_flat_map<std::uint32_t, std::size_t> answered;
  for (const auto& id : ids) {
    if (!mine.contains(id)) continue;
    auto found = group_of_.find(id);
    // Ids in no group are skipped, and so is a group already answered through an earlier id.
    if (found == group_of_.end() || answered.contains(found->second)) continue;
    answered.emplace(found->second, claim.groups.size());
    Involved involved;
    for (const auto member : groups_[found->second]) involved.members.push_back(store_.get(member));
    for (const auto& member : involved.members) {
      involved.taken_elsewhere.push_back(!mine.contains(member.id) &&
                                         (claimed_.contains(member.id) || removed_.contains(member.id)));
    }
    claim.groups.push_back(std::move(involved));
  }
  for (const auto& id : mine) claimed_.insert(id);
  return claim;
}

void ScanRecords::finish(const std::vector<std::string>& removed, const std::vector<std::string>& not_removed) {
  std::lock_guard lock(mutex_);
  // An id that appears in both lists ends released from claimed_ but still in removed_.
  for (const auto& id : removed) {
    claimed_.erase(id);
    removed_.insert(id);
  }
  for (const auto& id : not_removed) claimed_.erase(id);
}

void ScanRecords::restored(const std::vector<std::string>& ids) {
  std::lock_guard lock(mutex_);
  for (const auto& id : ids) removed_.erase(id);
}

std::size_t ScanRecords::group_count() const {
  std::lock_guard lock(mutex_);
  return groups_.size();
}

std::string ScanRecords::name_of(std::uint32_t group) const {
  // Names count from 1, so group 0 is "group-1". Widening to 64 bits keeps the largest number from
  // wrapping to "group-0".
  if (group < names_.size() && !names_[group].empty()) return names_[group];
  return "group-" + std::to_string(std::uint64_t{group} + 1);
}

std::vector<ScanRecords::Group> ScanRecords::groups_of(const std::vector<std::string>& ids) const {
  std::lock_guard lock(mutex_);
  std::vector<Group> groups;
  boost::unordered_flat_set<std::uint32_t> answered;
  for (const auto& id : ids) {
    auto found = group_of_.find(id);
    if (found == group_of_.end() || !answered.insert(found->second).second) continue;
    Group group{name_of(found->second), {}};
    for (const auto member : groups_[found->second]) group.members.push_back(store_.get(member));
    groups.push_back(std::move(group));
  }
  return groups;
}

bool ScanRecords::split(const std::string& group_id, const std::vector<std::vector<std::string>>& sets) {
  std::lock_guard lock(mutex_);
  std::optional<std::uint32_t> number;
  for (std::uint32_t g = 0; g < groups_.size(); ++g) {
    if (name_of(g) == group_id) {
      number = g;
      break;
    }
  }
  if (!number) return false;
  // Padding names_ to the size of groups_ makes each push_back below land at the index of the
  // group it names.
  if (names_.size() < groups_.size()) names_.resize(groups_.size());
  // Each member's set; members in no set stay in the group.
  boost::unordered_flat_map<std::string_view, std::size_t> set_of;
  for (std::size_t k = 0; k < sets.size(); ++k) {
    for (const auto& id : sets[k]) set_of.emplace(id, k);
  }
  // There is always at least one part, so parts[0] exists; with no sets, every member stays in the
  // group.
  std::vector<std::vector<FileStore::Index>> parts(std::max<std::size_t>(sets.size(), 1));
  for (const auto member : groups_[*number]) {
    auto found = set_of.find(store_.id(member));
    const std::size_t k = found == set_of.end() ? 0 : found->second;
    // Example: sets {a,b}, {c,d}, {e} on group-3 keep a and b in group-3, make c and d the new
    // group group-3-2, and send e out of the group.
    if (k != 0 && sets[k].size() == 1) {
      const std::string id(store_.id(member));
      group_of_.erase(store_.id(member));
      left_.insert_or_assign(id, group_id);
      continue;
    }
    parts[k].push_back(member);
  }
  groups_[*number] = std::move(parts[0]);
  for (std::size_t k = 1; k < parts.size(); ++k) {
    // An empty further set makes no group, but suffixes still follow set positions, so later names
    // may skip a number.
    if (parts[k].empty()) continue;
    const auto g = static_cast<std::uint32_t>(groups_.size());
    for (const auto member : parts[k]) group_of_.insert_or_assign(store_.id(member), g);
    groups_.push_back(std::move(parts[k]));
    names_.push_back(group_id + "-" + std::to_string(k + 1));
  }
  // The first set alone: it leaves too when nothing else stays with it.
  if (groups_[*number].size() == 1 && !sets.empty() && sets[0].size() == 1) {
    const auto member = groups_[*number].front();
    left_.insert_or_assign(std::string(store_.id(member)), group_id);
    group_of_.erase(store_.id(member));
    groups_[*number].clear();
  }
  return true;
}

std::optional<std::string> ScanRecords::left_group(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto found = left_.find(id);
  if (found == left_.end()) return std::nullopt;
  return found->second;
}

}  // namespace dupewise::scan
